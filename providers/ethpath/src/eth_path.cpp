/*
 * Carries the channel operations over one TCP connection, one request and one reply at a time. An
 * operation writes its request into frame_, exchange() sends it, and the reply overwrites it in
 * the same buffer, so it must be evaluated before the next request is built. Local failures leave
 * a status-only frame there, which callers evaluate just like a server's answer. The transfers
 * need a channel opened by openChannel and split long data into pieces that fit the server's
 * largest frame.
 */
#include "eth_path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"

namespace zym::ethpath {

namespace {

constexpr size_t kProgramNameMax = 128;

// Takes what follows the last slash, or the whole path without one. The cut at 128 bytes keeps the
// open request within 4 + 4 + 128 = 136 bytes.
std::string programFileName() {
  std::string path = fs::programPath();
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > kProgramNameMax) name.resize(kProgramNameMax);
  return name;
}

}  // namespace

RequestWriter& RequestWriter::bytes(const uint8_t* data, size_t n) {
  // An empty block may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buf_ + pos_, data, n);
  pos_ += n;
  return *this;
}

EthPathConfig defaultConfig() {
  EthPathConfig c{};
  c.Size = ETH_PATH_CONFIG_SIZE;
  c.HostAddress[0] = 127;
  c.HostAddress[3] = 1;
  c.RemotePath = 0;
  c.TcpDelay = 5;
  c.Latency = 250;
  c.KeepAlive = 10000;
  c.Port = 7412;
  return c;
}

// The 64 KiB buffer lives on the heap to keep the object small. frame_ refers into it, so
// frameStore_ has to stay declared before frame_.
EthPath::EthPath()
    : config(defaultConfig()),
      frameStore_(std::make_unique<std::array<uint8_t, kFrameBufferSize>>()),
      frame_(*frameStore_) {}

EthPath::~EthPath() { PathDisconnect(); }

// The first two bytes of the block give its size, which is checked before the whole block is
// copied. An open channel refuses a new configuration, since its link was made with the old one.
ProviderResult EthPath::setConfig(const PathConfigBlock* block) {
  if (ChannelOpen) return PR_OPEN_FAILED;
  uint16_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (size != ETH_PATH_CONFIG_SIZE) return PR_CONFIG;
  std::memcpy(&config, block, ETH_PATH_CONFIG_SIZE);
  return PR_OK;
}

// ---- link ----

ProviderResult EthPath::PathConnect() {
  const uint32_t host = uint32_t{config.HostAddress[0]} << 24 | uint32_t{config.HostAddress[1]} << 16 |
                        uint32_t{config.HostAddress[2]} << 8 | config.HostAddress[3];
  net::SocketError error;
  // Set before the attempt, because PathDisconnect closes the socket only when LinkUp is set and
  // the failure paths below rely on that.
  LinkUp = 1;
  // A refused or failed connect counts like no answer in time: no server there.
  if (!socket_.connect(host, config.Port, Millis(config.Latency), &error)) {
    debug::output("ethpath: no link to " + net::formatIPv4(host) + ":" + std::to_string(config.Port) + ": " +
                  error.message);
    PathDisconnect();
    return PR_NO_HARDWARE;
  }
  // Keep the system's coalescing of small segments; TcpDelay spaces requests.
  if (!socket_.setNoDelay(false)) {
    PathDisconnect();
    return PR_SYSTEM;
  }
  alive_ = std::make_unique<AliveThread>(socket_, lock_);
  return PR_OK;
}

// Stops the keep-alive thread before closing the socket it shares. Each part is skipped when there
// is nothing to do, so repeated calls and the destructor's call are harmless.
void EthPath::PathDisconnect() {
  if (alive_) {
    alive_->stop();
    alive_.reset();
  }
  if (LinkUp) {
    socket_.close();
    LinkUp = 0;
  }
}

// Writes a frame of length 4 that reads like a reply without payload.
void EthPath::setStatusOnly(uint16_t status) {
  putBe16(frame_.data(), kHeaderSize);
  putBe16(frame_.data() + 2, status);
}

// The limit is one budget for the whole exchange: the delay, the wait for the lock, the write and
// both reads all draw on it. With 250 ms and 5 ms slept, 245 ms are left for the rest. The length
// word must already be in the frame.
void EthPath::PathTransact(uint32_t waitLimitMs) {
  if (!LinkUp) return setStatusOnly(PR_NO_HARDWARE);
  Clock& clk = clock();
  const uint32_t start = clk.tickCount();
  if (config.TcpDelay) {
    // Keeps the starts of two requests apart. With a TcpDelay of 5 and the last start 2 ms ago, it
    // sleeps 3 ms. The start is taken again after the sleep so that the next gap counts from the
    // real one, and delayOwed_ begins at 0, so the first request goes out at once.
    const uint32_t since = ticksSince(previousStart_, start);
    if (since < delayOwed_) clk.sleepMs(delayOwed_ - since);
    previousStart_ = clk.tickCount();
    delayOwed_ = config.TcpDelay;
  }
  // Signed, so that an overrun budget shows as a value below zero and not as a huge one.
  auto remaining = [&]() -> int64_t { return int64_t{waitLimitMs} - ticksSince(start, clk.tickCount()); };
  if (remaining() <= 0) return setStatusOnly(PR_NO_HARDWARE);
  if (!lock_.try_lock_for(std::chrono::milliseconds(remaining()))) return setStatusOnly(PR_SYSTEM);
  // Every reply before this request was read in full, so bytes waiting now
  // were sent unasked: taking them as this request's reply would put every
  // later read one reply out of step. End the link, as for a late reply.
  if (const size_t unasked = socket_.available()) {
    // Released before PathDisconnect, which stops the thread that shares this lock.
    lock_.unlock();
    debug::output("ethpath: " + std::to_string(unasked) + " bytes from the server before a request: link ended");
    PathDisconnect();
    return setStatusOnly(PR_NO_HARDWARE);
  }
  const uint16_t length = getBe16(frame_.data());
  // The budget may have run out while waiting for the lock, so the write gets at least 1 ms.
  auto sent = socket_.write(std::span<const uint8_t>(frame_.data(), length),
                            Millis(std::max<int64_t>(remaining(), 1)));
  // After a partial write the server would take the next request for the rest of this one, so the
  // link cannot be used again.
  if (sent.count != length) {
    lock_.unlock();
    debug::output("ethpath: request not sent: " + sent.text);
    PathDisconnect();
    return setStatusOnly(PR_NO_HARDWARE);
  }
  if (alive_) alive_->rearm();
  lock_.unlock();

  // From here a request is out: whatever goes wrong takes the link down, so
  // that a late reply can never be taken for the answer to a later request.
  auto receive = [&](uint8_t* into, size_t n) {
    const int64_t left = remaining();
    if (left <= 0) return false;
    auto r = socket_.read(std::span<uint8_t>(into, n), Millis(left));
    if (!r.ok()) debug::output("ethpath: " + r.text);
    return r.ok() && r.count == n;
  };
  // The header is read alone, because only its length word tells how much follows.
  if (!receive(frame_.data(), kHeaderSize)) {
    PathDisconnect();
    return setStatusOnly(PR_NO_HARDWARE);
  }
  const auto body = replyBodySize(std::span<const uint8_t, kHeaderSize>(frame_.data(), kHeaderSize));
  if (!body) {
    debug::output("ethpath: reply length " + std::to_string(replyLength()) + " below the header");
    PathDisconnect();
    return setStatusOnly(PR_FAILED);
  }
  // The length has 16 bits, so a frame of at most 65535 bytes fits the 65536-byte buffer. A reply
  // without payload needs no second read.
  if (*body && !receive(frame_.data() + kHeaderSize, *body)) {
    PathDisconnect();
    return setStatusOnly(PR_NO_HARDWARE);
  }
}

void EthPath::exchange(RequestWriter& w, uint32_t waitLimitMs) {
  // PathTransact takes the number of bytes to send from the length word, so finish() must come
  // first. The writer must have been set up on frame_.
  w.finish();
  PathTransact(waitLimitMs);
}

// ---- channels ----

ProviderResult EthPath::openChannel(const uint8_t* request, uint16_t requestLength) {
  // Opening takes three exchanges in fixed order: open the remote path, send the keep-alive time
  // and learn the largest frame, then send the caller's own open request. If one fails,
  // ChannelOpen stays 0; a link still up is taken down by the next attempt.
  if (ChannelOpen) return PR_OPEN_FAILED;
  // One path object never holds two links or two keep-alive threads.
  if (LinkUp) PathDisconnect();
  if (ProviderResult r = PathConnect()) return r;
  alive_->setPeriod(keepAlivePeriod(config.KeepAlive, config.Latency));

  const std::string name = programFileName();
  RequestWriter open(frame_.data(), kOpenRemotePath);
  open.u32(config.RemotePath).bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  exchange(open, latency());
  if (ProviderResult r = statusOnlyResult(reply())) return r;

  RequestWriter keepAlive(frame_.data(), kKeepAliveTime);
  keepAlive.u16(config.KeepAlive);
  exchange(keepAlive, latency());
  if (ProviderResult r = takeMaxFrame(reply(), &MaxFrame_)) return r;
  // A verified write spends 10 bytes of each frame on header and parameters, so 11 is the least
  // that leaves room for a data byte. With 10 the piece would be 0 and the loop in parallelWrite
  // would not end.
  if (MaxFrame_ < kLeastMaxFrame) {
    debug::output("ethpath: the server's largest frame " + std::to_string(MaxFrame_) + " is too small");
    return PR_FAILED;
  }

  // The caller built this request in an array of its own because the two exchanges above overwrite
  // frame_. It is already finished, so it goes straight to PathTransact.
  std::memcpy(frame_.data(), request, requestLength);
  PathTransact(latency());
  const ProviderResult r = statusOnlyResult(reply());
  if (r == PR_OK) ChannelOpen = 1;
  return r;
}

ProviderResult EthPath::parallelOpen(uint16_t dpmSize) {
  uint8_t request[6];
  RequestWriter w(request, kParallelOpen);
  w.u16(dpmSize);
  return openChannel(request, w.finish());
}

ProviderResult EthPath::serialOpen(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  // Header 4, baud rate 4 and three single bytes make 11. The writer does not check for room, so
  // another field needs a larger array.
  uint8_t request[11];
  RequestWriter w(request, kSerialOpen);
  w.u32(baud).u8(dataBits).u8(parity).u8(stopBits);
  return openChannel(request, w.finish());
}

// ChannelOpen is cleared only when the server confirms; after a failure the channel still counts
// as open. A successful close leaves the link up.
ProviderResult EthPath::closeChannel(uint16_t command) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), command);
  exchange(w, latency());
  const ProviderResult r = statusOnlyResult(reply());
  if (r == PR_OK) ChannelOpen = 0;
  return r;
}

void EthPath::closeRemotePath() {
  RequestWriter w(frame_.data(), kCloseRemotePath);
  exchange(w, latency());  // not evaluated: the link goes down anyway
  PathDisconnect();
}

// ---- parallel transfers ----

ProviderResult EthPath::readPiece(uint16_t address, uint8_t* buffer, uint16_t count, uint16_t tries, bool verify) {
  RequestWriter w(frame_.data(), verify ? kParallelVerifyRead : kParallelRead);
  w.u16(address).u16(count);
  if (verify) w.u16(tries);
  exchange(w, latency());
  return takeData(reply(), buffer, count);
}

// The bytes before the data are 4 of header, 2 of address and 2 of count, plus 2 for tries when
// verifying. parallelWrite subtracts the same 8 or 10, so the two must change together.
ProviderResult EthPath::writePiece(uint16_t address, const uint8_t* buffer, uint16_t count, uint16_t tries,
                                   bool verify) {
  RequestWriter w(frame_.data(), verify ? kParallelVerifyWrite : kParallelWrite);
  w.u16(address).u16(count);
  if (verify) w.u16(tries);
  w.bytes(buffer, count);
  exchange(w, latency());
  return statusOnlyResult(reply());
}

// Here the reply has to fit, and it carries only the header before the data. With a largest frame
// of 1000, 2500 bytes are read as 996, 996 and 508. The first error ends the read, with the
// earlier pieces already in the buffer.
ProviderResult EthPath::parallelRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries,
                                     bool verify) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  const uint16_t piece = static_cast<uint16_t>(MaxFrame_ - kHeaderSize);
  while (length > piece) {
    if (ProviderResult r = readPiece(address, buffer, piece, tries, verify)) return r;
    address = static_cast<uint16_t>(address + piece);
    buffer += piece;
    length = static_cast<uint16_t>(length - piece);
  }
  // Runs for a length of 0 too, so an empty read still makes one exchange.
  return readPiece(address, buffer, length, tries, verify);
}

// Here the request has to fit. If a later piece fails, the earlier ones have already been sent and
// confirmed, so the write is not undone as a whole.
ProviderResult EthPath::parallelWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries,
                                      bool verify) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  const uint16_t piece = static_cast<uint16_t>(MaxFrame_ - (verify ? 10 : 8));
  while (length > piece) {
    if (ProviderResult r = writePiece(address, buffer, piece, tries, verify)) return r;
    address = static_cast<uint16_t>(address + piece);
    buffer += piece;
    length = static_cast<uint16_t>(length - piece);
  }
  return writePiece(address, buffer, length, tries, verify);
}

// ---- serial transfers ----

ProviderResult EthPath::serialReadPiece(uint8_t* buffer, uint16_t ask, uint16_t timeoutMs, uint16_t* got) {
  *got = 0;
  RequestWriter w(frame_.data(), kSerialRead);
  w.u16(ask).u16(timeoutMs);
  // The server waits up to the caller's time-out before it answers.
  exchange(w, latency() + timeoutMs);
  const Reply r = reply();
  const ProviderResult result = takeSerialRead(r, ask, buffer, got);
  // The reply is already refused at this point; this only finds the reason for the log. With 10
  // bytes asked, a reply announcing 12 matches when its length is 4 + 2 + 12 = 18.
  if (result == PR_FAILED && r.length() >= kHeaderSize + 2) {
    const uint16_t m = getBe16(r.payload());
    if (m > ask && r.length() == kHeaderSize + 2 + m)
      debug::output("ethpath: serial read reply brings " + std::to_string(m) + " bytes, " + std::to_string(ask) +
                    " asked");
  }
  return result;
}

// On entry count holds the bytes wanted, on return the bytes read, even when a later piece fails.
// A reply spends 6 bytes on header and count, so with a largest frame of 1000 a read of 1500 asks
// for 994 and then 506. The time-out applies to each piece separately.
ProviderResult EthPath::serialRead(uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  const uint16_t piece = static_cast<uint16_t>(MaxFrame_ - 6);
  uint16_t left = *count;
  uint16_t total = 0;
  uint16_t got = 0;
  while (left > piece) {
    ProviderResult r = serialReadPiece(buffer + total, piece, timeoutMs, &got);
    if (r) {
      *count = total;
      return r;
    }
    total = static_cast<uint16_t>(total + got);
    // A short piece ends the read with success, since asking again could wait for another full
    // time-out.
    if (got < piece) {
      *count = total;
      return PR_OK;
    }
    left = static_cast<uint16_t>(left - piece);
  }
  ProviderResult r = serialReadPiece(buffer + total, left, timeoutMs, &got);
  *count = static_cast<uint16_t>(total + got);
  return r;
}

ProviderResult EthPath::serialWritePiece(const uint8_t* buffer, uint16_t count, uint16_t timeoutMs,
                                         uint16_t* accepted, bool* statusOnly) {
  RequestWriter w(frame_.data(), kSerialWrite);
  w.u16(count).u16(timeoutMs).bytes(buffer, count);
  exchange(w, latency() + timeoutMs);
  return takeSerialWrite(reply(), count, accepted, statusOnly);
}

ProviderResult EthPath::serialWrite(const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  const uint16_t piece = static_cast<uint16_t>(MaxFrame_ - 8);
  uint16_t left = *count;
  uint16_t total = 0;
  uint16_t accepted = 0;
  bool statusOnly = false;
  while (left > piece) {
    ProviderResult r = serialWritePiece(buffer + total, piece, timeoutMs, &accepted, &statusOnly);
    if (r) {
      *count = static_cast<uint16_t>(total + accepted);
      return r;
    }
    total = static_cast<uint16_t>(total + accepted);
    if (accepted < piece) {
      *count = total;
      return PR_OK;
    }
    // Only a fully accepted piece gets here, so total and left move by the same amount and the
    // next piece starts right behind the last accepted byte.
    left = static_cast<uint16_t>(left - piece);
  }
  ProviderResult r = serialWritePiece(buffer + total, left, timeoutMs, &accepted, &statusOnly);
  // A bare status leaves the count as the caller gave it.
  if (!statusOnly && replyLength() == kHeaderSize + 2) *count = static_cast<uint16_t>(total + accepted);
  return r;
}

// Serves commands that have no payload and are answered with a single amount; the command selects
// which one.
ProviderResult EthPath::serialAmount(uint16_t command, uint16_t* amount) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), command);
  exchange(w, latency());
  return takeAmount(reply(), amount);
}

// ---- provider-specific commands ----

ProviderResult EthPath::providerCommand(PscBlock* block) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), kProviderCommand);
  w.u32(block->Code).u8(block->Length).bytes(block->Data, block->Length);
  // The time asked lies in Data with the low byte first, unlike the numbers in the frame: the
  // bytes E8 03 in hex mean 1000 ms, so a latency of 250 gives a limit of 1250.
  uint32_t waitLimit = latency();
  // Waiting for the module register is done by the server, up to the time asked.
  if (block->Code == PSC_WAIT_INDICATION && block->Length == 2)
    waitLimit += uint32_t{block->Data[0]} | uint32_t{block->Data[1]} << 8;
  exchange(w, waitLimit);
  return takeProviderAnswer(reply(), block);
}

}  // namespace zym::ethpath
