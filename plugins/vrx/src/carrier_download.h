// The carrier-board download of an X-family gateway: one state step per host
// Run call, through KRQCOM while the gateway's firmware answers, through the
// boot monitor's XMODEM transfer of the boot loader when it does not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "carrier_package.h"
#include "zym/fwdl.h"

namespace zym::vrx {

// The KRQCOM entry points the download calls, so tests can stand a fake in
// for krqcom.so. Results: 0 success; SerialNegotiation 1 = busy; kRefused
// a refusal.
class Krqcom {
 public:
  static constexpr size_t kVersionSize = 50;
  // The gateway answered with a refusal (its "no"); every other non-zero
  // result leaves open what the gateway did.
  static constexpr int32_t kRefused = 5;
  virtual ~Krqcom() = default;
  virtual int32_t SerialNegotiation(uint8_t protocol, const char* portName, uint8_t flags) = 0;
  virtual int32_t Format() = 0;
  virtual int32_t Reboot() = 0;
  virtual int32_t JavaVersion(uint8_t* version) = 0;
  virtual int32_t VRVersion(uint8_t* version) = 0;
  virtual int32_t YModem(const char* fullPath, const char* fileName) = 0;
  virtual int32_t FwDownload(const char* fullPath) = 0;
  virtual int32_t MkDir(const char* name, uint8_t length) = 0;
  virtual int32_t ChangeDir(const char* name, uint8_t length) = 0;
  virtual int32_t Disconnect() = 0;
};

// The plain COM port to the gateway's boot monitor (the fallback).
class BootMonitor {
 public:
  virtual ~BootMonitor() = default;
  // Releases a port left from an earlier attempt, then opens portName.
  virtual bool Open(const std::string& portName) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Release() = 0;
  virtual void DiscardInput() = 0;
  // State 10: 30 after a confirmed transfer (the port is released then), 15
  // when the monitor shows its prompt, -1 on failure.
  virtual int MenuStep(const std::string& bootFile) = 0;
  // State 15: 30 after a confirmed transfer (port released), -1 on failure.
  virtual int PromptStep(const std::string& bootFile) = 0;
};

// Carrier-board states (reported to the host as progress).
enum CarrierStateNumber : int32_t {
  kCarrierConnect = 0,
  kCarrierMonitorMenu = 10,
  kCarrierMonitorPrompt = 15,
  kCarrierBoot = 20,
  kCarrierAppl = 30,
  kCarrierCheckConnect = 40,
  kCarrierCheckVersion = 50,
  kCarrierFormat = 60,
  kCarrierFileSystem = 70,
  kCarrierReboot = 80,
  kCarrierRebootWait = 85,
  kCarrierReconnect = 90,
  kCarrierComplete = 99,
  kCarrierDone = 100,
  kCarrierFailed = -1,
};

// What one step works with.
struct CarrierLink {
  Krqcom* krqcom = nullptr;
  BootMonitor* monitor = nullptr;
  FwdlStatusCallback status = nullptr;
  std::string portName;
  const CarrierPackage* package = nullptr;
};

class CarrierDownload {
 public:
  static constexpr uint8_t kProtocol = 6;
  static constexpr uint8_t kFlags = 0;
  static constexpr uint32_t kBusyPauseMs = 500;
  static constexpr uint32_t kRebootWaitMs = 1000;
  static constexpr uint8_t kRebootWaits = 15;
  static constexpr size_t kMaxFolderName = 101;

  // One step of the current state: the new state number, 100 when done, -1
  // after a failure (its box shown). Every end returns to state 0.
  int32_t Step(const CarrierLink& link);

  int32_t state() const { return state_; }
  bool underWay() const { return state_ != kCarrierConnect; }
  void Reset() { state_ = kCarrierConnect; }
  const std::array<uint8_t, Krqcom::kVersionSize>& gatewayVersion() const { return gatewayVersion_; }
  const std::string& currentFile() const { return currentFile_; }

 private:
  int32_t stepConnect(const CarrierLink& link);
  int32_t stepFileSystem(const CarrierLink& link);
  // Lost: a step left the gateway's current folder unknown.
  enum class FolderWalk { Entered, TooLong, Lost, Failed };
  FolderWalk walkFolders(const CarrierLink& link, const std::vector<std::string>& dirs);
  FolderWalk walkOnce(const CarrierLink& link, const std::vector<std::string>& dirs);
  bool NegotiateSerial(const CarrierLink& link, int tries);
  bool ProbeOrNegotiate(const CarrierLink& link);
  bool probe(const CarrierLink& link, bool* renewed);
  int32_t moveTo(int32_t next);
  int32_t fail(const char* text);
  void status(const CarrierLink& link, const std::string& text) const;

  int32_t state_ = kCarrierConnect;
  std::array<uint8_t, Krqcom::kVersionSize> gatewayVersion_{};
  std::string currentFile_;
  uint8_t rebootWaits_ = 0;
};

// Gateway folder names named by a CONFIG file's module options: the names
// between backslashes after the first one, up to a space or the end; what
// follows the last backslash names no folder.
std::vector<std::string> ConfigFolderNames(std::string_view moduleOptions);

}  // namespace zym::vrx
