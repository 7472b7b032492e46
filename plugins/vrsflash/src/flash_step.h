// The host-driven step machine of the mailbox flash protocol: one exchange
// per call, for the two data sources (an image cut into 256-byte blocks, the
// records of a package file read through a file handler).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "firmware_image.h"
#include "module_access.h"
#include "zym/fwdl.h"
#include "zym/handler.h"

namespace vrsflash {

// Results of one step.
enum FlashStepResult : int { kFlashStepDone = 0, kFlashComplete = 1, kFlashFailed = 2 };

// Step states.
enum FlashState : int32_t {
  kStatePrepare1 = 0,
  kStatePrepare2 = 1,
  kStateErase = 2,
  kStateProgramStart = 3,
  kStateBlocks = 4,
  kStateChecksum = 5,
  kStateDone = 6,
};

// What a step needs from its caller.
struct FlashLink {
  ModuleAccess* vrs = nullptr;
  VrsHandle* handle = nullptr;
  FwdlStatusCallback status = nullptr;
  uint32_t eraseDelayMs = 10000;
  // Local time for the checksum mail's time stamp; the clock when empty.
  std::function<std::tm()> localTime;
};

// Reads mails from the module and drops them for the erase delay, pumping
// window messages after every poll.
void EraseWait(ModuleAccess& vrs, VrsHandle* handle, uint32_t eraseDelayMs);

// State shared by both sources.
struct FlashProgress {
  int32_t state = kStatePrepare1;
  uint16_t blockNumber = 0;
  uint16_t blockCount = 0;
  uint32_t nextAddress = 0;
  uint32_t bytesSent = 0;
};

class ImageFlash {
 public:
  // msgId is the source's counter, which outlives downloads.
  explicit ImageFlash(uint16_t& msgId) : msgId_(msgId) {}

  // Ready for a new run of image over its window.
  void Start(const FirmwareImage& image);
  // One exchange (a skipped block is a call without one).
  int Step(FlashLink& link);

  const FlashProgress& progress() const { return p_; }

 private:
  bool WriteChecksumMail(FlashLink& link, const Mail& mail);
  int Fail(const std::string& text);

  uint16_t& msgId_;
  const FirmwareImage* image_ = nullptr;
  FlashProgress p_;
};

class RecordFlash {
 public:
  explicit RecordFlash(uint16_t& msgId) : msgId_(msgId) {}

  // Ready for a new run over recordCount data records that next delivers.
  void Start(uint16_t recordCount, FwRecordCallback next);
  int Step(FlashLink& link);

  const FlashProgress& progress() const { return p_; }

 private:
  uint16_t& msgId_;
  FwRecordCallback next_ = nullptr;
  FlashProgress p_;
};

}  // namespace vrsflash
