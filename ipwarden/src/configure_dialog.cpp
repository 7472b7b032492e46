/*
 * Carries one module's settings from its scan record into editable dialog state, then into a
 * ConfigureRequest. Fill sets the present flags that later decide whether the builder sends an
 * address or the leave-out value. The builder checks all texts before copying any, so a refused
 * request holds no password. Password strings are overwritten on each Fill and on destruction.
 */
#include "configure_dialog.h"

#include <algorithm>
#include <cstring>

namespace ipwarden {

const char* const kIllegalHostNameText = "Illegal hostname! Configuration was NOT downloaded!";
const char* const kIllegalPasswordText =
    "Illegal password! A password may hold printable characters except ';'. Configuration was NOT downloaded!";

void wipeMemory(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

void wipeString(std::string& s) {
  // Must come before clear(), which only resets the length and leaves the old characters in the
  // buffer.
  wipeMemory(s.data(), s.size());
  s.clear();
  s.shrink_to_fit();
}

ConfigureDialog::~ConfigureDialog() { WipePasswords(); }

void ConfigureDialog::WipePasswords() {
  wipeString(password);
  wipeString(newPassword);
}

void ConfigureDialog::Fill(const ModuleRecord& r, std::string captionText) {
  caption = std::move(captionText);
  addresses[kAddrIp] = {r.Ip, r.IpPresent != 0};
  addresses[kAddrSubnetMask] = {r.SubnetMask, r.SubnetMaskPresent != 0};
  addresses[kAddrGateway] = {r.Gateway, r.GatewayPresent != 0};
  addresses[kAddrDns1] = {r.Dns1, r.Dns1Present != 0};
  addresses[kAddrDns2] = {r.Dns2, r.Dns2Present != 0};
  // A missing address still holds its 0xFF bytes, which would read as 255.255.255.255.
  for (auto& a : addresses)
    if (!a.present) a.value = 0;
  hostNamePresent = r.HostNamePresent != 0;
  // The bound matters when the field has no NUL: the name then takes all 128 bytes.
  hostName = hostNamePresent ? std::string(r.HostName, strnlen(r.HostName, sizeof r.HostName)) : std::string();
  // A DHCP text the module sent that is neither on nor off gives no choice,
  // so Set never switches DHCP unasked.
  if (!r.DhcpPresent || (r.Dhcp != 0 && r.Dhcp != 1))
    dhcp = DhcpChoice::None;
  else
    dhcp = r.Dhcp == 0 ? DhcpChoice::Off : DhcpChoice::On;
  // A value of 0xFF (neither on nor off) counts as protected, so the password stays editable.
  passwordProtected = r.PasswordProtectedPresent && r.PasswordProtected != 0;
  changePassword = false;
  WipePasswords();
}

bool hostNameAllowed(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool passwordAllowed(std::string_view password) {
  // Bytes above 0x7F fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
  for (char c : password)
    if (c < 0x20 || c > 0x7E || c == ';') return false;
  return true;
}

namespace {
void copyText(char* field, size_t fieldSize, std::string_view text) {
  // Leaves room for the NUL: 127 characters in the 128-byte password fields, and also 127 in the
  // 131-byte HostName because of kMaxEditText.
  const size_t n = std::min({text.size(), kMaxEditText, fieldSize - 1});
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}
}  // namespace

RequestCheck BuildConfigureRequest(const ConfigureDialog& d, const MacBytes& mac, ConfigureRequest& out) {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.Mac, mac.data(), 6);
  auto address = [&](int i) {
    const auto& a = d.addresses[static_cast<size_t>(i)];
    return a.present ? a.value : 0xFFFFFFFFu;
  };
  out.Ip = address(kAddrIp);
  out.SubnetMask = address(kAddrSubnetMask);
  out.Gateway = address(kAddrGateway);
  out.Dns1 = address(kAddrDns1);
  out.Dns2 = address(kAddrDns2);
  switch (d.dhcp) {
    case DhcpChoice::On: out.Dhcp = 1; break;
    case DhcpChoice::Off: out.Dhcp = 0; break;
    case DhcpChoice::None: out.Dhcp = 0xFF; break;
  }
  // Cutting comes before checking, so only what would be sent can cause a refusal: a space as
  // character 129 is dropped, not reported.
  const std::string_view host = std::string_view(d.hostName).substr(0, kMaxEditText);
  const std::string_view pass = std::string_view(d.password).substr(0, kMaxEditText);
  const std::string_view next = std::string_view(d.newPassword).substr(0, kMaxEditText);
  if (!hostNameAllowed(host)) return RequestCheck::IllegalHostName;
  // A leftover new password is neither checked nor sent while the change flag is off.
  if (!passwordAllowed(pass) || (d.changePassword && !passwordAllowed(next))) return RequestCheck::IllegalPassword;
  copyText(out.Password, sizeof out.Password, pass);
  if (d.changePassword) {
    out.ChangePassword = 1;
    copyText(out.NewPassword, sizeof out.NewPassword, next);
  }
  copyText(out.HostName, sizeof out.HostName, host);
  return RequestCheck::Ok;
}

}  // namespace ipwarden
