// The serial boot frames of a module's boot code, on top of the boot loader
// and RAM loader of sim::BootCode: the identify byte 0x04 answered with the
// module ids, "START_FW_DL" answered with the boot version once the device
// has been reset (or at once when its boot code already runs), the RAM-loader
// frame 05 00 00 FB, the brand query 09 04 00 04 EF, and the ready byte 0xAA
// when a stage's download ends. Every reply carries a check byte that makes
// its 8-bit sum 0.
//
// The boot loader sends its sync byte 0xAA a little after its module-id
// reply (not when the line opens), so that the reply stands alone on the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bootcode.h"
#include "sim/faults.h"

namespace zym::sim {

struct SerialBootIds {
  uint16_t moduleType = 0x0701;
  uint16_t networkType = 0x0005;
  uint16_t hwFuncId = 0x0001;
};

struct SerialBootOptions {
  bool alreadyRunning = false;   // answers the first identify byte at once
  unsigned startsBeforeReset = 3;  // "START_FW_DL" frames until the simulated reset
  uint8_t version[3] = {1, 2, 3};  // major, minor, build
  SerialBootIds ids;
  // Ids the RAM loader reports once it runs (the second identification).
  std::optional<SerialBootIds> ramLoaderIds;
  uint16_t brand = 0x1234;
  uint8_t brandStatus = 0;
  uint8_t ramLoaderAnswer = 0;  // anything but 0 refuses the RAM-loader frame
  // The n-th download that ends (1-based; GO_TO_RAMLOADER accepted or an end
  // packet taken) is followed by the ready byte 0xAA; 0: never.
  unsigned readyAfterDownload = 0;
  // How long after that download's last answer the ready byte goes out (0:
  // right behind it, as a RAM loader that reports at once).
  std::chrono::milliseconds readyDelay{0};
  std::vector<uint8_t> extraBytes;  // sent after every module-id reply
  bool silentIds = false;    // the identify byte goes unanswered even when running
  bool badIdCheck = false;   // module-id replies carry a wrong check byte
  std::chrono::milliseconds syncDelay{150};
  // Applied to each serial-boot reply: drop = silence, corrupt = a bad byte.
  Faults replyFaults;
};

// "running,starts=3,ids=0x0701/5/1,ram-ids=0x0801/5/1,brand=0x1234,
// brand-status=1,ram-refuse,ready=1,extra=0x55,silent-ids,bad-id-check,
// silent-at=2,corrupt-at=1"
bool parseSerialBootOptions(std::string_view spec, SerialBootOptions& options, std::string* error = nullptr);

class SerialBootCode {
 public:
  // Installs the serial boot frames into `code`, which must outlive this.
  // Its handlers run inside `code`'s lock and never call back into it.
  SerialBootCode(BootCode& code, SerialBootOptions options);
  SerialBootCode(const SerialBootCode&) = delete;
  SerialBootCode& operator=(const SerialBootCode&) = delete;

  bool running() const;
  // The serial-boot frames taken, in order: "identify", "start", "ram-loader",
  // "brand", and "ready" for each ready byte sent.
  std::vector<std::string> events() const;

 private:
  void reply(std::vector<uint8_t>& out, std::vector<uint8_t> bytes);

  BootCode& code_;
  mutable std::mutex mutex_;
  SerialBootOptions options_;
  bool running_;
  unsigned downloadsEnded_ = 0;
  uint8_t syncByte_ = 0xAA;
  std::optional<uint8_t> strayAfterSync_;
  unsigned starts_ = 0;
  std::vector<std::string> events_;
};

}  // namespace zym::sim
