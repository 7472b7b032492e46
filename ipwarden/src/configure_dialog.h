// The configure dialog (its logic): a module's current settings, what the
// engineer changes, and the request built from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "module_list.h"
#include "platform/ui.h"
#include "zym/zicp.h"

namespace ipwarden {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr size_t kMaxEditText = 127;

enum class DhcpChoice { None = -1, On = 0, Off = 1 };
enum AddressIndex { kAddrIp = 0, kAddrSubnetMask, kAddrGateway, kAddrDns1, kAddrDns2, kAddressCount };

class ConfigureDialog : public zym::ui::DialogLogic {
 public:
  ~ConfigureDialog() override;
  std::string dialogName() const override { return "CConfigureDialog"; }

  // From a module record; the change-password flag starts cleared.
  void Fill(const ModuleRecord& record, std::string caption);

  // Control states the view applies.
  bool hostNameEnabled() const { return hostNamePresent; }
  bool addressEnabled(int i) const { return addresses[static_cast<size_t>(i)].present; }
  bool passwordReadOnly() const { return !passwordProtected; }
  bool newPasswordReadOnly() const { return !changePassword; }
  bool dhcpEnabled() const { return dhcp != DhcpChoice::None; }

  void ChangePasswordClick(bool checked) { changePassword = checked; }
  // Forgets every password text.
  void WipePasswords();

  struct Address {
    uint32_t value = 0;
    bool present = false;
  };
  std::string caption;
  std::array<Address, kAddressCount> addresses{};
  bool hostNamePresent = false;
  bool passwordProtected = false;
  DhcpChoice dhcp = DhcpChoice::None;
  bool changePassword = false;
  std::string hostName;
  std::string password;
  std::string newPassword;
};

// Letters a-z and A-Z, digits and '_'; an empty name passes.
bool hostNameAllowed(std::string_view name);
// Printable ASCII without ';', which would end the wire piece early.
bool passwordAllowed(std::string_view password);

enum class RequestCheck { Ok, IllegalHostName, IllegalPassword };
extern const char* const kIllegalHostNameText;
extern const char* const kIllegalPasswordText;

// Builds the request from the dialog's values. Addresses and DHCP the module
// did not report are left out, never sent as 0.0.0.0 or "off".
RequestCheck BuildConfigureRequest(const ConfigureDialog& dialog, const MacBytes& mac, ConfigureRequest& out);

// Overwrites memory that held a password, in a way the compiler keeps.
void wipeMemory(void* data, size_t size);
void wipeString(std::string& s);

}  // namespace ipwarden
