// MBM: builds the mails of the mailbox flash sequence for the direct route,
// one per download state, from the loaded image.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "image_window.h"
#include "support/s19.h"
#include "zym/vrs.h"

namespace trelvo {

// Download states: the mail due next.
enum DownloadState : int32_t {
  kPrepare1 = 0,
  kPrepare2 = 1,
  kErase = 2,
  kProgramStart = 3,
  kProgramBlocks = 4,
  kChecksum = 5,
  kDone = 6,
};

class MBM {
 public:
  // The image must outlive the builder.
  MBM(const zym::S19& image, const ImageWindow& window);

  // The mail of this state, or nothing for a program block of erased bytes
  // that need not go out. Every build takes a message id, a skipped one too.
  std::optional<Mail> Build(int32_t state);
  const Mail& LastMail() const { return mail_; }

  uint16_t blockCount() const { return blockCount_; }
  uint16_t blockNumber() const { return k_; }
  uint32_t flashAddress() const { return address_; }
  uint32_t bytesSent() const { return bytesSent_; }
  void ResetCounters() { bytesSent_ = 0; }
  bool lastBlock() const { return k_ == blockCount_; }

  // The message id of the next mail; runs for the program's life.
  static uint16_t& MessageCounter();
  // Local time of the checksum mail's stamp; the clock when empty.
  static std::function<std::tm()>& LocalTime();

 private:
  Mail Header(uint16_t msgInfo, uint16_t command, uint16_t dataSize, uint16_t frameCount = 1,
              uint16_t frameNumber = 1, uint32_t offset = 0);

  const zym::S19& image_;
  ImageWindow window_;
  Mail mail_{};
  uint32_t address_ = 0;
  uint16_t blockCount_ = 0;
  uint16_t k_ = 0;
  uint32_t bytesSent_ = 0;
};

// "Updated: " and the date and time as the module shows them.
std::string TimeStampText(const std::tm& local);

}  // namespace trelvo
