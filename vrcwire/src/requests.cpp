/*
 * Turns library requests into telegram exchanges and their outcomes into int16_t states. Each
 * request function sends through SendTelegram, blocks in ReceiveTelegram and, where the content
 * matters, reads lib.reply(), the one record every reply overwrites, so a reply must be used
 * before the next receive. Single exchanges stop there, pass-through sends ask for the answer with
 * a second telegram, and the image transfers repeat the exchange for 65 packets and end at the
 * first failure.
 */
#include "requests.h"

#include <algorithm>
#include <cstring>

namespace zym::vrcwire {
namespace {
constexpr uint32_t kOneSecondMs = 1000;
// 65 packets of 255 bytes cover at most 16575 bytes, the upper limit for an image that is to
// travel whole.
constexpr int kConfigPackets = 65;
constexpr size_t kConfigPacketBytes = 255;
constexpr uint8_t kUploadCommand = 0x20;
constexpr uint8_t kDownloadCommand = 0x21;
constexpr int kExtendedAttempts = 5;
}  // namespace

// The receive result alone decides the state; the reply's command and data are not looked at here.
int16_t runSimpleRequest(Library& lib, uint8_t command, const std::vector<uint8_t>& data, uint8_t tries,
                         uint8_t firstTimeoutS) {
  lib.SendTelegram(command, data, tries, firstTimeoutS);
  return stateOfReceive(lib.ReceiveTelegram());
}

int16_t runPoll(Library& lib) {
  lib.SendTelegram(0x00, {}, 3, 1);
  const int r = lib.ReceiveTelegram();
  if (r != kReceived) return stateOfReceive(r);
  const ReplyRecord& reply = lib.reply();
  if (reply.length != 1) return 3;
  const uint8_t status = reply.data[0];
  // Bit 0x80 is tested first and wins: a status of 0xC0 ends with 7, not 8.
  if (status & 0x80) return 7;
  if (status & 0x40) return 8;
  return 0;
}

// Converts in place, so it may run only once per reply: 0x25 becomes 25 (0x19), and a second pass
// would turn that 0x19 into 19. The length bound keeps a short reply's stale bytes untouched.
void convertInformationBcd(ReplyRecord& reply) {
  for (size_t i = 18; i <= 23 && i < reply.length; ++i) {
    const uint8_t b = reply.data[i];
    const uint8_t high = b >> 4, low = b & 0x0F;
    if (high > 9 || low > 9) continue;
    reply.data[i] = static_cast<uint8_t>(high * 10 + low);
  }
}

int16_t runReadInformation(Library& lib, uint8_t command) {
  lib.SendTelegram(command, {}, 5, 1);
  const int r = lib.ReceiveTelegram();
  if (r != kReceived) return stateOfReceive(r);
  ReplyRecord& reply = lib.reply();
  // The error bit is tested before the conversion, so an error reply's bytes stay as they arrived.
  if (reply.command & 0x80) return 6;
  if (command == 0x36) convertInformationBcd(reply);
  return 0;
}

int16_t runStartListen(Library& lib, uint8_t value, uint16_t count) {
  // The product travels high byte first: a count of 10 gives 50, sent as 0x00 0x32. 13107 is the
  // largest count whose product (65535) still fits the 16 bits.
  const uint16_t value2 = static_cast<uint16_t>(count * 5u);
  const std::array<uint8_t, 3> data{value, static_cast<uint8_t>(value2 >> 8), static_cast<uint8_t>(value2 & 0xFF)};
  lib.SendTelegram(0x37, data, 5, 1);
  const int r = lib.ReceiveTelegram();
  if (r != kReceived) return stateOfReceive(r);
  const ReplyRecord& reply = lib.reply();
  // Only a first data byte of 2 gives state 9; an empty reply counts as success, and the length
  // test keeps an old byte from being read.
  return reply.length >= 1 && reply.data[0] == 2 ? 9 : 0;
}

int16_t runTelegramSend(Library& lib, const std::vector<uint8_t>& data) {
  lib.SendTelegram(0x31, data, 1, 1);
  const int first = lib.ReceiveTelegram();
  if (first != kReceived) return stateOfReceive(first);
  // The answer is looked for only after a pause of a second, which the
  // module may take.
  lib.SendTelegram(0x32, {}, 5, 1, kOneSecondMs);
  Library::sleepMs(kOneSecondMs);
  return stateOfReceive(lib.ReceiveTelegram());
}

int16_t runTelegramExtendedSend(Library& lib, const std::vector<uint8_t>& data) {
  lib.SendTelegram(0x71, data, 1, 1);
  const int first = lib.ReceiveTelegram();
  if (first != kReceived) return stateOfReceive(first);
  // Sent once; each attempt only looks at what has arrived by then, so the
  // module may take the attempts' time.
  lib.SendTelegram(0x72, {}, 0, 1, kExtendedAttempts * kOneSecondMs);
  // Each failed attempt replaces this value, so after about five seconds of pauses the state is
  // that of the last attempt, while the first reply received ends the loop with 0.
  int last = kReceiveTimeout;
  for (int attempt = 0; attempt < kExtendedAttempts; ++attempt) {
    Library::sleepMs(kOneSecondMs);
    last = lib.ReceiveTelegram();
    if (last == kReceived) return 0;
  }
  return stateOfReceive(last);
}

int16_t runConfigUpload(Library& lib) {
  // The local shared_ptr keeps the object alive for the whole transfer. Packets are written
  // straight into its image, so a failure midway leaves a mix of new and old bytes, which is why
  // configValid is set to 0 then.
  std::shared_ptr<CONFIG> config = lib.config();
  lib.postBusy(true);
  lib.postProgressOpen(config, "Upload", kConfigPackets);
  lib.trace("CONFIG: Uploading file...");
  auto& image = config->image();
  size_t offset = 0;
  int16_t final = 0;
  for (int i = 0; i < kConfigPackets; ++i) {
    lib.tracef("CONFIG: Package request #%d", i);
    const uint8_t packet = static_cast<uint8_t>(i);
    lib.SendTelegram(kUploadCommand, {&packet, 1}, 5, 1);
    lib.trace("CONFIG: Message sent");
    // Every packet but the last is a full one, and the last holds at least
    // the rest of the image: a reply of another length answers some other
    // packet.
    const size_t rest = image.size() - std::min(image.size(), static_cast<size_t>(i) * kConfigPacketBytes);
    const uint8_t least = static_cast<uint8_t>(std::min(rest, kConfigPacketBytes));
    const uint8_t most = i + 1 < kConfigPackets ? least : static_cast<uint8_t>(kConfigPacketBytes);
    const int r = lib.ReceiveTelegram(ReplyLength{least, most});
    lib.trace("CONFIG: Message received");
    if (r == kReceiveTimeout) {
      lib.trace("CONFIG: Response timeout");
      final = 2;
      break;
    }
    if (r == kReceiveCommError) {
      lib.trace("CONFIG: Response com error");
      final = lib.hasPort() ? 3 : 4;
      break;
    }
    if (r != kReceived) {
      final = 6;
      break;
    }
    lib.trace("CONFIG: Response correct");
    const ReplyRecord& reply = lib.reply();
    if (reply.command != kUploadCommand) {
      lib.tracef("CONFIG: Wrong response: 0x%x", reply.command);
      final = 3;
      break;
    }
    // Bytes beyond the image are dropped.
    const size_t take = std::min<size_t>(reply.length, image.size() - offset);
    std::memcpy(image.data() + offset, reply.data, take);
    offset += take;
    lib.postProgressStep(config);
  }
  // Reached on success and on every failure, since the loop leaves by break: the window is closed
  // and the busy state taken back in either case.
  lib.configValid = final == 0 ? 1 : 0;
  lib.postProgressClose(config);
  lib.postBusy(false);
  return final;
}

int16_t runConfigDownload(Library& lib, const std::shared_ptr<CONFIG>& config) {
  lib.trace("CONFIG: Downloading...");
  lib.postProgressOpen(config, "Download", kConfigPackets);
  const auto& image = config->image();
  for (int i = 0; i < kConfigPackets; ++i) {
    const size_t offset = static_cast<size_t>(i) * kConfigPacketBytes;
    // The last packet is shorter when the image ends inside it. The subtraction needs offset to be
    // no larger than the image, so the image must have at least 64 * 255 = 16320 bytes.
    const size_t n = std::min(kConfigPacketBytes, image.size() - offset);
    lib.SendTelegram(kDownloadCommand, {image.data() + offset, n}, 5, 1);
    const int r = lib.ReceiveTelegram();
    // Stays -1 while the packet is accepted; the error states are all positive, so the test below
    // the branches can tell them apart.
    int16_t failed = -1;
    if (r == kReceiveTimeout) {
      failed = 2;
    } else if (r == kReceiveCommError) {
      lib.trace("CONFIG: Error receiving packet");
      failed = 3;
    } else if (r != kReceived) {
      failed = 6;
    } else {
      const ReplyRecord& reply = lib.reply();
      if (reply.command == kDownloadCommand) {
        // The packet sent carries no number of its own; the acknowledgement's first byte must
        // repeat the loop index, or it belongs to another packet.
        if (reply.length < 1 || reply.data[0] != i) {
          lib.tracef("CONFIG: ACK on wrong packet (%d)", reply.length < 1 ? -1 : reply.data[0]);
          failed = 3;
        } else {
          lib.postProgressStep(config);
        }
      } else if ((reply.command & 0x50) == 0x50 || (reply.command & 0x80)) {
        // The module refused the packet.
        lib.trace("CONFIG: Error Packet");
        failed = 5;
      } else {
        // Neither an acknowledgement nor a refusal: the image did not arrive
        // as sent, so the download cannot count as done.
        lib.tracef("CONFIG: Wrong response: 0x%x", reply.command);
        failed = 3;
      }
    }
    if (failed >= 0) {
      lib.postProgressClose(config);
      return failed;
    }
  }
  lib.trace("CONFIG: Download completed!");
  lib.postProgressClose(config);
  return 0;
}

// Reads at most six characters and stops at the terminator: "ab" gives 0x61 0x62 and four zero
// bytes, and longer text is cut.
PasswordBytes::PasswordBytes(const char* text) {
  for (size_t i = 0; i < bytes_.size() && text[i] != '\0'; ++i) bytes_[i] = static_cast<uint8_t>(text[i]);
}

// Every copy has its own array and wipes it here.
PasswordBytes::~PasswordBytes() { wipe(bytes_.data(), bytes_.size()); }

}  // namespace zym::vrcwire
