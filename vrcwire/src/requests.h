// The worker bodies of the requests: each sends its telegrams, reads the
// replies and returns the request's final state (the worker stores it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library.h"

namespace zym::vrcwire {

// One telegram, the usual mapping of its receive result.
int16_t runSimpleRequest(Library& lib, uint8_t command, const std::vector<uint8_t>& data, uint8_t tries,
                         uint8_t firstTimeoutS);
int16_t runPoll(Library& lib);
// 0x36 (with the BCD conversion) and 0x70: an error reply ends with 6.
int16_t runReadInformation(Library& lib, uint8_t command);
int16_t runStartListen(Library& lib, uint8_t value, uint16_t count);
int16_t runTelegramSend(Library& lib, const std::vector<uint8_t>& data);
int16_t runTelegramExtendedSend(Library& lib, const std::vector<uint8_t>& data);

// Configuration image transfers. The download leaves an open progress
// window as it is and closes it at its end.
int16_t runConfigUpload(Library& lib);
int16_t runConfigDownload(Library& lib, const std::shared_ptr<CONFIG>& config);

// Module information bytes 18..23 arrive in BCD and are handed out as
// plain numbers; a byte with a digit above 9 has no decimal reading and is
// left as it came.
void convertInformationBcd(ReplyRecord& reply);

// The six password bytes of telegram 0x22, wiped when dropped.
class PasswordBytes {
 public:
  explicit PasswordBytes(const char* text);
  PasswordBytes(const PasswordBytes& other) : bytes_(other.bytes_) {}
  PasswordBytes& operator=(const PasswordBytes&) = delete;
  ~PasswordBytes();
  const std::array<uint8_t, 6>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 6> bytes_{};
};

}  // namespace zym::vrcwire
