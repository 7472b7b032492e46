#include "loader_frame.h"

#include <cstring>

#include "platform/clock.h"

namespace zym::loader {

uint8_t packetChecksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return static_cast<uint8_t>(-sum);
}

namespace {
std::vector<uint8_t> closed(std::vector<uint8_t> packet) {
  packet.push_back(packetChecksum(packet));
  return packet;
}
}  // namespace

std::vector<uint8_t> dataPacket(const FwRecord& record) {
  std::vector<uint8_t> p{0x02,
                         record.Length,
                         static_cast<uint8_t>(record.Address >> 24),
                         static_cast<uint8_t>(record.Address >> 16),
                         static_cast<uint8_t>(record.Address >> 8),
                         static_cast<uint8_t>(record.Address)};
  p.insert(p.end(), record.Data, record.Data + record.Length);
  return closed(std::move(p));
}

std::vector<uint8_t> goToRamLoaderPacket(uint32_t packets) {
  return closed({0x05, static_cast<uint8_t>(packets >> 8), static_cast<uint8_t>(packets)});
}

std::vector<uint8_t> endPacket(uint32_t packets) {
  return closed({0x01, static_cast<uint8_t>(packets >> 8), static_cast<uint8_t>(packets)});
}

uint32_t drainCeilingMs(size_t packetBytes) {
  return static_cast<uint32_t>((packetBytes * 10 * 1000 + 9599) / 9600) + kDrainMarginMs;
}

void HandlerFrame::initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path) {
  // A download left unfinished (the caller stopped calling DoDownload) still
  // holds its binding; without this release the next bind would answer 7.
  releaseRouter();
  next_ = next;
  message_ = message;
  path_ = path;
  std::memset(&record_, 0, sizeof record_);
  packets_ = 0;
  bytes_ = 0;
}

void HandlerFrame::report(const char* text) const {
  if (message_ != nullptr) message_(text);
}

bool HandlerFrame::bindRouter() {
  if (moduleRouterBinder().LoadRouterLibrary(kRouterLibraryName) != ROUTER_BIND_DONE) {
    report(text::kRouterFailed);
    return false;
  }
  report(text::kRouterLoaded);
  return true;
}

void HandlerFrame::releaseRouter() { moduleRouterBinder().UnloadRouterLibrary(); }

bool HandlerFrame::nextRecord() {
  if (next_ == nullptr || next_(&record_) == 0) {
    report(text::kNoRecord);
    return false;
  }
  return true;
}

bool HandlerFrame::send(std::span<const uint8_t> packet, uint16_t writeTimeoutMs) {
  const RouterApi& tp = moduleRouterBinder().api();
  uint16_t count = static_cast<uint16_t>(packet.size());
  // A write that moved only part of the packet failed too: the loader would
  // take the next bytes as the rest of this packet.
  if (tp.SerialWrite(path_, packet.data(), &count, writeTimeoutMs) != 0 || count < packet.size()) {
    report(text::kWriteFailed);
    return false;
  }
  Clock& clk = clock();
  const uint64_t deadline = clk.nowMs() + drainCeilingMs(packet.size());
  for (;;) {
    uint16_t amount = 0;
    if (tp.SerialGetOutAmount(path_, &amount) != 0) {
      report(text::kOutAmountFailed);
      return false;
    }
    if (amount == 0) return true;
    // A line that never drains (flow control held, a stuck driver) would
    // otherwise hold the caller here for good.
    if (clk.nowMs() >= deadline) {
      report(text::kOutAmountFailed);
      return false;
    }
    clk.sleepMs(1);
  }
}

HandlerFrame::Read HandlerFrame::readByte(uint8_t* byte, uint16_t timeoutMs) {
  uint16_t count = 1;
  if (moduleRouterBinder().api().SerialRead(path_, byte, &count, timeoutMs) != 0) {
    report(text::kReadFailed);
    return Read::Failed;
  }
  return count >= 1 ? Read::Byte : Read::Nothing;
}

bool HandlerFrame::dropWaiting() {
  // A line that keeps sending is not waited out: what arrives after this
  // bound meets the answer check and ends the download there.
  if (dropSerialInput(moduleRouterBinder().api(), path_, kDropRounds, kDropReadTimeoutMs) == 0) return true;
  report(text::kReadFailed);
  return false;
}

bool HandlerFrame::readBehind(std::vector<uint8_t>* bytes, uint16_t timeoutMs) {
  uint8_t buffer[64];
  uint16_t count = sizeof buffer;
  if (moduleRouterBinder().api().SerialRead(path_, buffer, &count, timeoutMs) != 0) {
    report(text::kReadFailed);
    return false;
  }
  bytes->insert(bytes->end(), buffer, buffer + count);
  return true;
}

}  // namespace zym::loader
