/*
 * Plays a module on a pseudo-terminal: run() reads bytes, cuts them into frames, checks the CRC
 * and answers from state held in memory. In telegram mode a request passes the fault checks,
 * answer() changes the state and gives the data, telegram() frames it and sendReply() writes it.
 * Command 0x12 switches to the flash loader, where 290-byte mails go to flash_ until an accepted
 * checksum mail switches back. mutex_ guards state that setters and getters share with run() and
 * is released before sleeping or writing, so those calls do not wait for the line.
 */
#include "sim/cmodule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/modbus_crc.h"
#include "sim/peers.h"

namespace zym::sim {
namespace {

constexpr Millis kPollSlice{10};
constexpr Millis kWriteTimeout{2000};
constexpr size_t kMailFrame = 290;
constexpr std::chrono::milliseconds kFrameGap{50};
constexpr size_t kPacketBytes = 255;
// Packets are numbered 0 to 64, and a download's counter goes back to 0 after 64.
constexpr int kPackets = 65;
constexpr uint32_t kBridgeFlashSize = 0x400000;
// A 256-byte block travels in two halves, 0x16 and then 0x17, as it does not fit into one telegram
// of at most 255 data bytes.
constexpr size_t kHalfBlock = 128;

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}


std::vector<uint8_t> defaultInformation() {
  std::vector<uint8_t> info(32, 0);
  info[16] = 0x00;  // network id 0x0005
  info[17] = 0x05;
  // Bytes 18..23 in BCD: version 1.25, the boot loader 2.3 of the S-family
  // module behind it (what a "VRS" header with boot loader 2.3 asks for), 20 24.
  const uint8_t bcd[6] = {0x01, 0x25, 0x02, 0x03, 0x20, 0x24};
  std::memcpy(info.data() + 18, bcd, 6);
  info[24] = 0x00;  // module id 0x0001
  info[25] = 0x01;
  return info;
}

// The line carries the header as sixteen words, high byte first, so 12 34 becomes 0x1234 on any
// host. bytes must hold at least 288 bytes; the CRC after them is the caller's to check.
Mail decode(const uint8_t* bytes) {
  Mail m{};
  uint16_t* words = reinterpret_cast<uint16_t*>(&m.Header);
  for (size_t i = 0; i < 16; ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  std::memcpy(m.Data, bytes + 32, 256);
  return m;
}

// The reverse of decode(), with the CRC over the first 288 bytes added high byte first. telegram()
// sends its CRC low byte first, so the two are not interchangeable.
std::vector<uint8_t> encode(const Mail& m) {
  std::vector<uint8_t> out(kMailFrame, 0);
  const uint16_t* words = reinterpret_cast<const uint16_t*>(&m.Header);
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
  }
  std::memcpy(out.data() + 32, m.Data, 256);
  const uint16_t crc = modbusCrc(out.data(), 288);
  out[288] = static_cast<uint8_t>(crc >> 8);
  out[289] = static_cast<uint8_t>(crc & 0xFF);
  return out;
}

}  // namespace

// Frames data as 02, command, length, data, CRC, five bytes more than the data; the CRC leaves out
// the leading 02. The length is cut to one byte, so data may hold at most 255 bytes.
std::vector<uint8_t> CModule::telegram(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> t(data.size() + 3);
  t[0] = 0x02;
  t[1] = command;
  t[2] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), t.begin() + 3);
  const uint16_t crc = modbusCrc(t.data() + 1, t.size() - 1);
  t.push_back(static_cast<uint8_t>(crc & 0xFF));
  t.push_back(static_cast<uint8_t>(crc >> 8));
  return t;
}

// Starts each packet with its number and fills the rest with packet * 31 + position, low 8 bits:
// byte 513 is packet 2, position 3, and holds 65.
std::vector<uint8_t> CModule::numberedImage() {
  std::vector<uint8_t> image(kImageSize);
  for (size_t i = 0; i < image.size(); ++i) {
    const size_t packet = i / kPacketBytes, at = i % kPacketBytes;
    image[i] = static_cast<uint8_t>(at == 0 ? packet : packet * 31 + at);
  }
  return image;
}

bool CModule::answersAfterResend(uint8_t command, const std::vector<uint8_t>& data) const {
  for (const auto& a : faults_.answerAfterResend)
    if (a.command == command && (!a.firstByte || (!data.empty() && data[0] == *a.firstByte))) return true;
  return false;
}

CModule::CModule()
    : image_(kImageSize, 0),
      status_(16, 0),
      info_(defaultInformation()),
      extInfo_(40, 0x5A),
      fieldbus_(0x10000, 0),
      bridgeFlash_(kBridgeFlashSize, 0xFF) {
  for (size_t i = 0; i < status_.size(); ++i) status_[i] = static_cast<uint8_t>(i);
}

bool CModule::start(std::string_view comName, std::string* error) {
  if (!pty_.start([this](PtyPeer::Context& ctx) { run(ctx); }, error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

// Cuts or zero-fills to kImageSize, because 0x20 and 0x21 subtract packet offsets from the image
// size, and too short an image would make that difference wrap.
void CModule::setImage(const std::vector<uint8_t>& image) {
  std::lock_guard lock(mutex_);
  image_.assign(kImageSize, 0);
  std::copy_n(image.begin(), std::min(image.size(), kImageSize), image_.begin());
}
std::vector<uint8_t> CModule::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}
// Keeps at most six characters and fills up with zeros; answer() takes six zeros to mean that no
// password is set.
void CModule::setPassword(std::string password) {
  std::lock_guard lock(mutex_);
  password_.fill(0);
  std::copy_n(password.begin(), std::min<size_t>(password.size(), 6), password_.begin());
}
std::string CModule::password() const {
  std::lock_guard lock(mutex_);
  return std::string(reinterpret_cast<const char*>(password_.data()), strnlen(reinterpret_cast<const char*>(password_.data()), 6));
}
void CModule::setPollStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  pollStatus_ = status;
}
void CModule::setPollReplyLength(uint8_t length) {
  std::lock_guard lock(mutex_);
  pollLength_ = length;
}
void CModule::setStatus(std::vector<uint8_t> status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}
void CModule::setInformation(std::vector<uint8_t> info) {
  std::lock_guard lock(mutex_);
  info_ = std::move(info);
}
void CModule::setExtendedInformation(std::vector<uint8_t> info) {
  std::lock_guard lock(mutex_);
  extInfo_ = std::move(info);
}
void CModule::setListenReply(uint8_t firstByte) {
  std::lock_guard lock(mutex_);
  listenReply_ = firstByte;
}
void CModule::setPassThroughAnswer(std::optional<std::vector<uint8_t>> answer) {
  std::lock_guard lock(mutex_);
  passAnswer_ = std::move(answer);
}
// Starts the silent count and the loss generator afresh, so the same seed gives the same draws
// again. The request number used by lateAt is not reset and keeps counting from construction.
void CModule::setFaults(const CModuleFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  silentSoFar_ = 0;
  loseState_ = faults.loseSeed;
}

bool CModule::loseFrame() { return loseOneIn(loseState_, faults_.loseOneIn); }
// Takes a ticket and waits until run() has made an empty read that began after it. If a read with
// ticket 2 is in progress when this call gets 3, its end sets quietSeen_ to 2 at most, and the
// wait goes on to the next read. Returns false on timeout, for instance while a reply is held
// back.
bool CModule::waitQuiet(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = ++quietAsked_;
  return quiet_.wait_for(lock, timeout, [&] { return quietSeen_ >= ticket; });
}
void CModule::setLineFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  lineFaults_ = faults;
}
void CModule::setInLoader(bool inLoader) {
  std::lock_guard lock(mutex_);
  inLoader_ = inLoader;
}

void CModule::setBridgeEraseDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  bridgeEraseDelay_ = delay;
}
void CModule::setBridgeCrcStart(std::optional<uint32_t> start) {
  std::lock_guard lock(mutex_);
  bridgeCrcStart_ = start;
}
void CModule::setPacing(unsigned bytesPerSecond) {
  std::lock_guard lock(mutex_);
  pacing_ = bytesPerSecond;
}
std::vector<uint8_t> CModule::bridgeFlash(uint32_t address, uint32_t length) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out(length, 0xFF);
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<uint64_t>(address) + i < bridgeFlash_.size()) out[i] = bridgeFlash_[address + i];
  return out;
}
unsigned CModule::bridgeErases() const {
  std::lock_guard lock(mutex_);
  return bridgeErases_;
}
BridgeDownload CModule::bridge() const {
  std::lock_guard lock(mutex_);
  return bridge_;
}

// Both ends are included. The 64-bit counter lets the loop end even with to at 0xFFFFFFFF, and
// bytes past the flash count as 0xFF.
uint16_t CModule::bridgeCrc(uint32_t from, uint32_t to) const {
  ModbusCrc crc;
  for (uint64_t a = from; a <= to; ++a) crc.add(a < bridgeFlash_.size() ? bridgeFlash_[static_cast<size_t>(a)] : 0xFF);
  // The byte order the C-family library computes and sends it in.
  const uint16_t reg = crc.value();
  // Swaps the two bytes: 0x1234 becomes 0x3412.
  return static_cast<uint16_t>(reg >> 8 | reg << 8);
}

// Carries out commands 0x13 to 0x18 for the module behind the bridge; the caller holds mutex_. The
// reply is one status byte, 0 for success. An empty optional means unusable data, which answer()
// turns into error code 2.
std::optional<std::vector<uint8_t>> CModule::bridgeAnswer(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> reply{0};
  switch (command) {
    case 0x13: break;
    case 0x14:
      std::fill(bridgeFlash_.begin(), bridgeFlash_.end(), 0xFF);
      ++bridgeErases_;
      break;
    case 0x15: {
      if (data.size() != 12) return std::nullopt;
      // A fresh record also empties the block list, so a 0x17 is refused until this download has
      // sent a 0x16.
      bridge_ = BridgeDownload{};
      bridge_.blockCount = static_cast<uint16_t>(data[0] << 8 | data[1]);
      bridge_.crc = static_cast<uint16_t>(data[2] << 8 | data[3]);
      bridge_.firstBlock = be32(data.data() + 4);
      bridge_.crcEnd = be32(data.data() + 8);
      // The check leaves out the byte at the start address itself: a first block at 0x6000 gives a
      // start of 0x8400 and a check from 0x8401, one at 0x8000 a check from 0x8001.
      // bridgeCrcStart_ overrides the choice.
      const uint32_t appStart =
          bridgeCrcStart_ ? *bridgeCrcStart_ : (bridge_.firstBlock == 0x6000 ? 0x8400u : bridge_.firstBlock);
      bridge_.crcFrom = appStart + 1;
      break;
    }
    case 0x16: {
      if (data.size() != 2 + kHalfBlock) return std::nullopt;
      const uint16_t n = static_cast<uint16_t>(data[0] << 8 | data[1]);
      bridge_.blocks.push_back(n);
      // Block numbers count from 1: with the first block at 0x6000, block 3 goes to 0x6200. The
      // bytes overwrite what is there, erased or not, and those past the flash are dropped.
      const uint64_t address = bridge_.firstBlock + (static_cast<uint64_t>(n) - 1) * 256;
      for (size_t i = 0; i < kHalfBlock; ++i)
        if (address + i < bridgeFlash_.size()) bridgeFlash_[static_cast<size_t>(address + i)] = data[2 + i];
      break;
    }
    case 0x17: {
      if (data.size() != kHalfBlock || bridge_.blocks.empty()) return std::nullopt;
      // The second half carries no number and belongs to the latest 0x16, 128 bytes on: 0x6280 for
      // block 3 counted from 0x6000.
      const uint64_t address = bridge_.firstBlock + (static_cast<uint64_t>(bridge_.blocks.back()) - 1) * 256 + kHalfBlock;
      for (size_t i = 0; i < kHalfBlock; ++i)
        if (address + i < bridgeFlash_.size()) bridgeFlash_[static_cast<size_t>(address + i)] = data[i];
      break;
    }
    case 0x18:
      // Computed over the flash as it stands now, not over the telegrams, so bytes left from an
      // earlier download count too.
      bridge_.flashCrc = bridgeCrc(bridge_.crcFrom, bridge_.crcEnd);
      bridge_.checked = true;
      bridge_.accepted = bridge_.flashCrc == bridge_.crc;
      reply[0] = bridge_.accepted ? 0 : 1;
      break;
    default: return std::nullopt;
  }
  // The forced status is put in last: the flash and bridge_ already hold the real outcome, and the
  // reply alone differs.
  if (auto it = faults_.firstByte.find(command); it != faults_.firstByte.end()) reply[0] = it->second;
  return reply;
}

// Sleeps for as long as count bytes take at the set rate: 290 bytes at 1000 per second take 290
// ms. lineFree is when the line has finished its earlier bytes; inFree_ and outFree_ keep the two
// directions apart. A rate of 0 means no pacing.
void CModule::pace(PtyPeer::Context& ctx, std::chrono::steady_clock::time_point& lineFree, size_t count) {
  unsigned rate;
  {
    std::lock_guard lock(mutex_);
    rate = pacing_;
  }
  if (rate == 0 || count == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // An idle line earns no credit for the time that has passed.
  if (lineFree < now) lineFree = now;
  lineFree += std::chrono::microseconds(static_cast<uint64_t>(count) * 1000000 / rate);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(lineFree - now);
  if (wait.count() > 0) ctx.stop.sleepFor(wait);
}

unsigned CModule::count(uint8_t command) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(command);
  return it == counts_.end() ? 0 : it->second;
}
std::vector<std::vector<uint8_t>> CModule::telegrams() const {
  std::lock_guard lock(mutex_);
  return telegrams_;
}
std::optional<std::vector<uint8_t>> CModule::lastData(uint8_t command) const {
  std::lock_guard lock(mutex_);
  auto it = lastData_.find(command);
  if (it == lastData_.end()) return std::nullopt;
  return it->second;
}
std::vector<uint8_t> CModule::fieldbus(uint16_t offset, size_t length) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < length; ++i) out.push_back(fieldbus_[(offset + i) % fieldbus_.size()]);
  return out;
}
std::map<uint32_t, uint8_t> CModule::flashWrites() const {
  std::lock_guard lock(mutex_);
  return flashWrites_;
}
unsigned CModule::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}
unsigned CModule::lostRequests() const {
  std::lock_guard lock(mutex_);
  return lostRequests_;
}
unsigned CModule::lostReplies() const {
  std::lock_guard lock(mutex_);
  return lostReplies_;
}
std::optional<SFlashChecksum> CModule::lastDownload() const {
  std::lock_guard lock(mutex_);
  return lastDownload_;
}
unsigned CModule::mailFrames() const {
  std::lock_guard lock(mutex_);
  return mailFrames_;
}
std::vector<std::vector<uint8_t>> CModule::mailLog() const {
  std::lock_guard lock(mutex_);
  return mailLog_;
}
unsigned CModule::badMailFrames() const {
  std::lock_guard lock(mutex_);
  return badMailFrames_;
}
bool CModule::inLoader() const {
  std::lock_guard lock(mutex_);
  return inLoader_;
}
std::map<uint8_t, uint8_t> CModule::nodes() const {
  std::lock_guard lock(mutex_);
  return nodes_;
}
bool CModule::netRunning() const {
  std::lock_guard lock(mutex_);
  return net_;
}

// Carries out one command and gives the data of its reply; run() calls it with mutex_ held, so
// nothing in here should lock it. An empty optional means no reply at all, while an empty vector
// is a reply without data. A case that breaks out of the switch ends in error code 2 with bit 7
// set in the command.
std::optional<std::vector<uint8_t>> CModule::answer(uint8_t command, const std::vector<uint8_t>& data,
                                                    uint8_t* replyCommand) {
  *replyCommand = command;
  const auto ok = std::vector<uint8_t>{0};
  switch (command) {
    case 0x00: {
      std::vector<uint8_t> r(pollLength_, 0);
      if (!r.empty()) r[0] = pollStatus_;
      return r;
    }
    case 0x01:
      ++resets_;
      return std::vector<uint8_t>{};
    case 0x10:
    case 0x11:
      return std::vector<uint8_t>{};
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18: {
      auto r = bridgeAnswer(command, data);
      if (r) return r;
      break;
    }
    case 0x12:
      // Into the flash loader: no reply, mail telegrams from now on.
      inLoader_ = true;
      downloadBlocks_ = 0;
      return std::nullopt;
    case 0x19: {
      if (data.size() < 4) break;
      const uint32_t address = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
      for (size_t i = 4; i < data.size(); ++i) flashWrites_[address + static_cast<uint32_t>(i - 4)] = data[i];
      return ok;
    }
    case 0x20: {
      if (data.size() != 1 || data[0] >= kPackets) break;
      const size_t offset = data[0] * kPacketBytes;
      const size_t n = std::min(kPacketBytes, image_.size() - offset);
      return std::vector<uint8_t>(image_.begin() + static_cast<long>(offset), image_.begin() + static_cast<long>(offset + n));
    }
    case 0x21: {
      // The telegram has no packet number, so the place follows from counting. The counter moves
      // on before the faults are looked at, which means a packet refused by a fault is not stored
      // but still takes its turn.
      const int packet = downloadNext_;
      downloadNext_ = (downloadNext_ + 1) % kPackets;
      if (faults_.errorPacketAt && *faults_.errorPacketAt == packet) {
        *replyCommand = 0x71;
        return std::vector<uint8_t>{5};
      }
      if (faults_.strangeAckAt && *faults_.strangeAckAt == packet) {
        *replyCommand = 0x05;
        return std::vector<uint8_t>{static_cast<uint8_t>(packet)};
      }
      const size_t offset = static_cast<size_t>(packet) * kPacketBytes;
      std::copy_n(data.begin(), std::min(data.size(), image_.size() - offset), image_.begin() + static_cast<long>(offset));
      // The data is stored correctly and the number alone is wrong, one too low; for packet 0 the
      // cast turns -1 into 255.
      const int ack = faults_.wrongAckAt && *faults_.wrongAckAt == packet ? packet - 1 : packet;
      return std::vector<uint8_t>{static_cast<uint8_t>(ack)};
    }
    case 0x22: {
      if (data.size() != 6) break;
      // Six zeros ask whether a password is set. With none set, other data becomes the password;
      // with one set, it is compared, and the first reply byte is 0 for equal and 1 for different.
      const bool query = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
      const bool isSet = std::any_of(password_.begin(), password_.end(), [](uint8_t b) { return b != 0; });
      if (query) return std::vector<uint8_t>{static_cast<uint8_t>(isSet ? 1 : 0), 0};
      if (!isSet) {
        std::copy(data.begin(), data.end(), password_.begin());
        return std::vector<uint8_t>{0, 0};
      }
      const bool same = std::equal(data.begin(), data.end(), password_.begin());
      return std::vector<uint8_t>{static_cast<uint8_t>(same ? 0 : 1), 0};
    }
    case 0x23:
      password_.fill(0);
      return ok;
    case 0x30:
      return status_;
    case 0x31:
    case 0x71:
      passTelegram_ = data;
      return ok;
    case 0x32:
    case 0x72: {
      // Without a set answer the stored telegram comes back reversed, 01 02 03 as 03 02 01, so the
      // reply depends on what was sent.
      if (passAnswer_) return *passAnswer_;
      return std::vector<uint8_t>(passTelegram_.rbegin(), passTelegram_.rend());
    }
    case 0x33: {
      if (data.size() != 4) break;
      const uint16_t offset = static_cast<uint16_t>(data[0] << 8 | data[1]);
      std::vector<uint8_t> r;
      // data[3] is the byte count and data[2] is not looked at. Reading past cell 0xFFFF goes on
      // at cell 0.
      for (size_t i = 0; i < data[3]; ++i) r.push_back(fieldbus_[(offset + i) % fieldbus_.size()]);
      return r;
    }
    case 0x34: {
      // The size test must come first, since the second test reads data[3]. Together they keep
      // data[4 + i] in range: a count of 3 needs exactly 7 bytes.
      if (data.size() < 4 || data.size() != 4u + data[3]) break;
      const uint16_t offset = static_cast<uint16_t>(data[0] << 8 | data[1]);
      for (size_t i = 0; i < data[3]; ++i) fieldbus_[(offset + i) % fieldbus_.size()] = data[4 + i];
      return ok;
    }
    case 0x35:
      return ok;
    case 0x36:
      return info_;
    case 0x37:
      listening_ = true;
      return std::vector<uint8_t>{listenReply_};
    case 0x38:
      listening_ = false;
      return ok;
    case 0x40:
    case 0x41:
      if (data.size() != 1) break;
      nodes_[data[0]] = command == 0x40 ? 1 : 0;
      return ok;
    case 0x42:
    case 0x43:
      net_ = command == 0x42;
      return ok;
    case 0x50:
      return ok;
    case 0x51:
      return std::vector<uint8_t>{0xFE, 0x01, 0x00, 0x2A, 0x12, 0x34, 0x56, 0x78};
    case 0x60:
      if (data.size() != 1) break;
      return std::vector<uint8_t>{data[0]};
    case 0x70:
      return extInfo_;
    default:
      *replyCommand = static_cast<uint8_t>(command | 0x80);
      return std::vector<uint8_t>{1};  // illegal command
  }
  *replyCommand = static_cast<uint8_t>(command | 0x80);
  return std::vector<uint8_t>{2};  // illegal data size
}

// block is a whole telegram and command the one that was asked, so the faults also apply when the
// reply carries another command byte. request is the number counted in run(); 0 skips the lateAt
// test.
void CModule::sendReply(PtyPeer::Context& ctx, uint8_t command, std::vector<uint8_t> block, unsigned request) {
  std::chrono::milliseconds late{0};
  bool twice = false;
  Faults line;
  {
    std::lock_guard lock(mutex_);
    if (auto it = faults_.lateBy.find(command); it != faults_.lateBy.end()) late = it->second;
    late += faults_.lateAll;
    // The delays add up: 100 ms for the command, 50 ms for all and 1000 ms for this request make
    // 1150 ms.
    if (request != 0 && faults_.lateAt.count(request)) late += faults_.lateAtBy;
    if (command == 0x14) late += bridgeEraseDelay_;
    twice = faults_.duplicate.count(command) > 0;
    // XOR with a value other than 0 is sure to change the last CRC byte. The stray 0x55 goes in
    // front of the 0x02 and leaves the telegram itself intact.
    if (faults_.badCrc.count(command)) block.back() ^= 0x5A;
    if (faults_.noStx.count(command)) block.insert(block.begin(), 0x55);
    line = lineFaults_;
  }
  // The sleep holds up run() itself, so later requests wait their turn and replies stay in order.
  // A stop during it drops the reply.
  if (late.count() > 0 && !ctx.stop.sleepFor(late)) return;
  {
    std::lock_guard lock(mutex_);
    if (loseFrame()) {
      ++lostReplies_;
      return;
    }
  }
  pace(ctx, outFree_, block.size() * (twice ? 2 : 1));
  for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
    sendWithFaults(ctx.channel, line, block, &ctx.stop, kWriteTimeout);
  }
  std::lock_guard lock(mutex_);
  // The write used a copy without the lock; copying back just the counters keeps settings that
  // setLineFaults() changed in the meantime.
  lineFaults_.blocks = line.blocks;
  lineFaults_.dropped = line.dropped;
  lineFaults_.corrupted = line.corrupted;
  lineFaults_.delayed = line.delayed;
}

// Takes exactly kMailFrame bytes. A wrong CRC is counted and gets no answer, and the frame is then
// missing from mailFrames_ and mailLog_.
void CModule::handleMailFrame(PtyPeer::Context& ctx, const std::vector<uint8_t>& frame) {
  const uint16_t crc = modbusCrc(frame.data(), 288);
  if (frame[288] != (crc >> 8) || frame[289] != (crc & 0xFF)) {
    std::lock_guard lock(mutex_);
    ++badMailFrames_;
    return;
  }
  const Mail request = decode(frame.data());
  {
    std::lock_guard lock(mutex_);
    ++mailFrames_;
    mailLog_.push_back(frame);
  }
  std::optional<Mail> reply = flash_.handle(request, request.Data);
  {
    // Blocks are counted per download, whether or not it began with an erase.
    std::lock_guard lock(mutex_);
    const MailHeader& h = request.Header;
    const bool accepted = reply && !(reply->Header.MsgInfo & 0x8000);
    if ((h.MsgInfo == 0x4006 && h.Command == 3) || (h.MsgInfo == 0x4004 && h.Command == 1 && accepted))
      downloadBlocks_ = 0;
    else if (h.MsgInfo == 0x4004 && h.Command == 2 && accepted)
      ++downloadBlocks_;
    else if (h.MsgInfo == 0x4004 && h.Command == 3)
      if (auto c = flash_.lastChecksum()) {
        // The record is kept for a refused checksum as well, with the number of blocks counted
        // here put in.
        c->blocks = downloadBlocks_;
        lastDownload_ = c;
      }
  }
  if (request.Header.MsgInfo == 0x4004 && request.Header.Command == 3 && reply && !(reply->Header.MsgInfo & 0x8000)) {
    // An accepted checksum ends the loader's work: back to telegrams. After
    // a refused one the loader waits for the checksum again.
    std::lock_guard lock(mutex_);
    inLoader_ = false;
  }
  // A repeated answer still on its way when this mail came goes out first.
  std::optional<std::vector<uint8_t>> again;
  bool twice = false;
  {
    std::lock_guard lock(mutex_);
    // Moving out of an optional leaves it engaged, so the reset is needed to keep this answer from
    // being sent again at the next mail.
    again = std::move(repeatMail_);
    repeatMail_.reset();
    const MailHeader& h = request.Header;
    // A key with frame number 0 stands for any frame: 0x4004:2 doubles the answer to each command
    // 2 mail of that MsgInfo, 0x4004:2:5 just the one for frame 5.
    twice = faults_.duplicateMail.count({h.MsgInfo, h.Command, h.FrameNumber}) ||
            faults_.duplicateMail.count({h.MsgInfo, h.Command, 0});
  }
  if (again) {
    pace(ctx, outFree_, kMailFrame);
    sendWithFaults(ctx.channel, lineFaults_, *again, &ctx.stop, kWriteTimeout);
  }
  std::chrono::milliseconds work;
  {
    std::lock_guard lock(mutex_);
    work = faults_.mailAnswerPause;
  }
  // The module's own work on the mail (a flash write) before its answer.
  if (reply && work.count() > 0 && !ctx.stop.sleepFor(work)) return;
  if (reply) {
    std::vector<uint8_t> frame = encode(*reply);
    pace(ctx, outFree_, kMailFrame);
    sendWithFaults(ctx.channel, lineFaults_, frame, &ctx.stop, kWriteTimeout);
    // The copy is kept, not sent now: it goes out ahead of the answer to the next mail, where the
    // host meets an answer it has already had.
    if (twice) {
      std::lock_guard lock(mutex_);
      repeatMail_ = std::move(frame);
    }
  }
}

// Two loops: the outer one reads and looks after what falls due on a quiet line, the inner one
// cuts as many frames from pending as it holds. Bytes of an unfinished frame stay in pending for
// the next read.
void CModule::run(PtyPeer::Context& ctx) {
  std::vector<uint8_t> buf(1024);
  std::vector<uint8_t> pending;
  auto lastByte = std::chrono::steady_clock::now();
  while (!ctx.stop.requested()) {
    uint64_t asked;
    {
      std::lock_guard lock(mutex_);
      // Must be copied before the read starts: a ticket taken during the read may stand for bytes
      // that this read did not see.
      asked = quietAsked_;
    }
    IoResult r = ctx.channel.readSome(buf, kPollSlice);
    if (r.count == 0) {
      std::optional<HeldReply> due;
      {
        std::lock_guard lock(mutex_);
        // Time releases a held reply here when it answers a resend; the first held reply waits for
        // the next telegram, however long that takes.
        if (held_ && held_->resent && std::chrono::steady_clock::now() >= held_->due) {
          due = std::move(held_);
          held_.reset();
        }
      }
      if (due) sendReply(ctx, due->command, due->reply, due->number);
      // A read that began after the ticket was asked for and found nothing
      // (a read of an empty pty pulls in what is still on its way) means
      // everything written before it has been taken, and answered above
      // (a reply still held back is not).
      {
        std::lock_guard lock(mutex_);
        if (asked > quietSeen_ && !held_) {
          quietSeen_ = asked;
          quiet_.notify_all();
        }
      }
      // The flash loader finds its frames by a quiet line: bytes left over
      // from before (a telegram it does not take) are dropped.
      if (!pending.empty() && std::chrono::steady_clock::now() - lastByte > kFrameGap) {
        std::lock_guard lock(mutex_);
        // Telegram mode keeps its partial bytes, however long the pause. In the loader the
        // remainder counts as one bad frame, whatever its length.
        if (inLoader_) {
          ++badMailFrames_;
          pending.clear();
        }
      }
      continue;
    }
    lastByte = std::chrono::steady_clock::now();
    pace(ctx, inFree_, r.count);
    pending.insert(pending.end(), buf.begin(), buf.begin() + static_cast<long>(r.count));
    for (;;) {
      bool loader;
      {
        // Looked up anew for each frame, because the one just handled may have switched the mode
        // while bytes of the other kind already wait in pending.
        std::lock_guard lock(mutex_);
        loader = inLoader_;
      }
      if (loader) {
        if (pending.size() < kMailFrame) break;
        std::vector<uint8_t> frame(pending.begin(), pending.begin() + kMailFrame);
        pending.erase(pending.begin(), pending.begin() + kMailFrame);
        handleMailFrame(ctx, frame);
        continue;
      }
      // Telegrams: resynchronise on STX.
      auto stx = std::find(pending.begin(), pending.end(), uint8_t{0x02});
      pending.erase(pending.begin(), stx);
      if (pending.size() < 5) break;
      // The length byte counts the data alone; 0x02, command, length and CRC add five. No data
      // gives 5, the minimum tested above, and 255 gives 260.
      const size_t total = static_cast<size_t>(pending[2]) + 5;
      if (pending.size() < total) break;
      std::vector<uint8_t> t(pending.begin(), pending.begin() + static_cast<long>(total));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(total));
      const uint16_t crc = modbusCrc(t.data() + 1, total - 3);
      // The frame is already out of pending, so a 0x02 inside a damaged one is not tried as a new
      // start.
      if (t[total - 2] != (crc & 0xFF) || t[total - 1] != (crc >> 8)) continue;  // unanswered
      {
        std::lock_guard lock(mutex_);
        if (loseFrame()) {
          ++lostRequests_;
          continue;  // never heard
        }
      }
      const uint8_t command = t[1];
      const std::vector<uint8_t> data(t.begin() + 3, t.end() - 2);
      // A held reply goes out before this telegram is answered.
      std::optional<HeldReply> release;
      bool resendOfHeld = false;
      {
        std::lock_guard lock(mutex_);
        if (held_) {
          // A resend is the same telegram byte for byte. Because of the test of resent, a third
          // copy counts as a new request and not as another resend.
          resendOfHeld = !held_->resent && held_->request == t;
          release = std::move(held_);
          held_.reset();
        }
      }
      if (release) sendReply(ctx, release->command, release->reply, release->number);
      uint8_t replyCommand = command;
      std::optional<std::vector<uint8_t>> reply;
      unsigned number;
      {
        std::lock_guard lock(mutex_);
        // Counted before the silent test, so late-at numbers include telegrams that get no answer,
        // though not lost ones.
        number = ++requests_;
        ++counts_[command];
        telegrams_.push_back(t);
        lastData_[command] = data;
        // Any other command in between makes the next 0x21 start at packet 0 again.
        if (command != 0x21) downloadNext_ = 0;
        // silentTimes 0 sets no limit. The count is shared by all commands in silent: with a limit
        // of 2, the first two of any of them go unanswered.
        if (faults_.silent.count(command) && (faults_.silentTimes == 0 || silentSoFar_ < faults_.silentTimes)) {
          ++silentSoFar_;
          continue;
        }
        if (auto it = faults_.errorReply.find(command); it != faults_.errorReply.end()) {
          replyCommand = static_cast<uint8_t>(command | 0x80);
          reply = std::vector<uint8_t>{it->second};
        } else {
          reply = answer(command, data, &replyCommand);
        }
      }
      if (!reply) continue;
      std::vector<uint8_t> built = telegram(replyCommand, *reply);
      {
        std::lock_guard lock(mutex_);
        if (resendOfHeld || answersAfterResend(command, data)) {
          // Take one telegram sent twice: the first reply is held here; the copy releases it and
          // has its own reply held with resent set, which goes out after resentReplyPause on a
          // quiet line or when the next telegram comes. held_ is free at this point, as it was
          // released above.
          held_ = HeldReply{t, command, std::move(built), resendOfHeld,
                            std::chrono::steady_clock::now() + faults_.resentReplyPause, number};
          continue;
        }
      }
      sendReply(ctx, command, built, number);
    }
  }
}

const char* cModuleFaultKeysHelp() {
  return "  silent=CMD, silent-times=N            CMD is never answered (only its first N telegrams)\n"
         "  error-reply=CMD:CODE                  CMD is refused with that error code\n"
         "  late=CMD:MS                           CMD is answered MS ms late\n"
         "  late-at=N                             request N (counted from 1) is answered late-ms late\n"
         "  late-ms=MS                            how late for late-at (default 1000)\n"
         "  late-all=MS                           every request is answered MS ms late\n"
         "                                        (the module takes one request at a time: the\n"
         "                                        replies behind a late one wait, in order)\n"
         "  duplicate=CMD                         CMD's reply is sent twice\n"
         "  bad-crc=CMD                           CMD's reply has a wrong CRC\n"
         "  stray=CMD                             one stray byte comes before CMD's reply\n"
         "  after-resend=CMD[:BYTE]               CMD (with that first data byte) is answered only\n"
         "                                        when the next telegram comes: a resend gets both\n"
         "                                        replies, its own after-resend-ms (default 20) later\n"
         "  duplicate-mail=INFO:CMD[:FRAME]       the answer to that mail is sent again when the\n"
         "                                        next mail comes, before that mail's answer\n"
         "  mail-pause=MS                         each mail is answered MS ms after it came\n"
         "  lose=N[:SEED]                         one telegram frame in N is lost (requests not\n"
         "                                        heard, replies not arriving), drawn in order by a\n"
         "                                        generator seeded with SEED (default 1)\n"
         "  refuse-mail=INFO:CMD[:FRAME]          that mail is refused (MsgInfo bit 15)\n"
         "  image=numbered                        every configuration packet differs\n"
         "  (CMD, BYTE, INFO and FRAME in decimal or 0x hex; keys may repeat)\n";
}

// Sorts the keys by owner: module and flash faults are set here, the others are gathered in rest
// for parseFaults(), which runs if no item failed. The outputs are filled as the items come, so
// after a failure they may be partly set.
bool parseCModuleFaults(std::string_view spec, CModuleFaults& faults, SFlashFaults& flash, Faults& line,
                        bool& numberedImage, std::string* error) {
  std::string rest;
  // "a:b:c" as numbers, each at most max.
  auto numbers = [](std::string_view text, unsigned long max, std::vector<unsigned long>& out) {
    out.clear();
    while (true) {
      const auto colon = text.find(':');
      const auto n = faultNumber(text.substr(0, colon), max);
      if (!n) return false;
      out.push_back(*n);
      if (colon == std::string_view::npos) return true;
      text = text.substr(colon + 1);
    }
  };
  const bool ok = walkFaultItems(
      spec,
      [&](const FaultItem& item) -> std::string {
        const std::string_view key = item.key;
        const std::string_view value = item.value;
        std::vector<unsigned long> n;
        auto command = [&](size_t least, size_t most) {
          return numbers(value, 0xFF, n) && n.size() >= least && n.size() <= most;
        };
        if (key == "silent" || key == "duplicate" || key == "bad-crc" || key == "stray") {
          if (!command(1, 1)) return "expected a command number";
          const auto c = static_cast<uint8_t>(n[0]);
          std::set<uint8_t>& set = key == "silent"      ? faults.silent
                                   : key == "duplicate" ? faults.duplicate
                                   : key == "bad-crc"   ? faults.badCrc
                                                        : faults.noStx;
          set.insert(c);
        } else if (key == "silent-times" || key == "after-resend-ms" || key == "mail-pause" || key == "late-at" ||
                   key == "late-ms" || key == "late-all") {
          if (!numbers(value, 0xFFFFFFFFul, n) || n.size() != 1) return "expected a whole number";
          if (key == "silent-times") faults.silentTimes = static_cast<unsigned>(n[0]);
          else if (key == "after-resend-ms") faults.resentReplyPause = std::chrono::milliseconds(n[0]);
          else if (key == "late-ms") faults.lateAtBy = std::chrono::milliseconds(n[0]);
          else if (key == "late-all") faults.lateAll = std::chrono::milliseconds(n[0]);
          else if (key == "late-at") {
            if (n[0] == 0) return "requests are counted from 1";
            faults.lateAt.insert(static_cast<unsigned>(n[0]));
          } else faults.mailAnswerPause = std::chrono::milliseconds(n[0]);
        } else if (key == "lose") {
          const std::string why = takeLoseFault(value, 0, faults.loseOneIn, faults.loseSeed);
          if (!why.empty()) return why;
        } else if (key == "error-reply") {
          if (!command(2, 2)) return "expected CMD:CODE";
          faults.errorReply[static_cast<uint8_t>(n[0])] = static_cast<uint8_t>(n[1]);
        } else if (key == "late") {
          // The limit is that of the milliseconds; the command shares it and so needs its own test
          // against 0xFF.
          if (!numbers(value, 0xFFFFFFFFul, n) || n.size() != 2 || n[0] > 0xFF) return "expected CMD:MS";
          faults.lateBy[static_cast<uint8_t>(n[0])] = std::chrono::milliseconds(n[1]);
        } else if (key == "after-resend") {
          if (!command(1, 2)) return "expected CMD or CMD:BYTE";
          CModuleFaults::AnswerAfterResend a;
          a.command = static_cast<uint8_t>(n[0]);
          if (n.size() == 2) a.firstByte = static_cast<uint8_t>(n[1]);
          faults.answerAfterResend.push_back(a);
        } else if (key == "duplicate-mail" || key == "refuse-mail") {
          if (!numbers(value, 0xFFFF, n) || n.size() < 2 || n.size() > 3) return "expected INFO:CMD or INFO:CMD:FRAME";
          // A missing frame number becomes 0, the value that handleMailFrame() looks up for any
          // frame.
          const MailKey k{static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]),
                          static_cast<uint16_t>(n.size() == 3 ? n[2] : 0)};
          (key == "duplicate-mail" ? faults.duplicateMail : flash.refuse).insert(k);
        } else if (key == "image") {
          if (value != "numbered") return "expected image=numbered";
          numberedImage = true;
        } else {
          // The line faults every peer knows.
          if (!rest.empty()) rest += ',';
          rest += item.text;
        }
        return {};
      },
      error);
  return ok && parseFaults(rest, line, error);
}

namespace {

// zymsim c-module COMn [FAULTS]: a C-family module on a pseudo-terminal.
int runCModule(const std::vector<std::string>& args) {
  if (args.empty() || args[0].rfind("COM", 0) != 0) {
    std::fprintf(stderr, "c-module: give a COMn name\n");
    return 2;
  }
  CModule module;
  if (args.size() > 1) {
    Faults line;
    CModuleFaults faults;
    SFlashFaults flash;
    bool numbered = false;
    std::string error;
    if (!parseCModuleFaults(args[1], faults, flash, line, numbered, &error)) {
      std::fprintf(stderr, "c-module: %s\n", error.c_str());
      return 2;
    }
    // Faults are applied once the whole text has parsed, and before start(), so the first telegram
    // already meets them.
    module.setLineFaults(line);
    module.setFaults(faults);
    module.flash().setFaults(flash);
    if (numbered) module.setImage(CModule::numberedImage());
  }
  std::string error;
  if (!module.start(args[0], &error)) {
    std::fprintf(stderr, "c-module: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s -> %s\n", args[0].c_str(), module.pty().slavePath().c_str());
  printMappedHive(args[0]);
  std::fflush(stdout);
  // One line per download: the flash loader's checksum mail ends one into
  // the module itself, the bridge's check (0x18) one into the module behind it.
  unsigned seen = 0, checks = 0;
  while (!stopRequested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Downloads are told apart by number; of two that end within one pause, the last one is
    // printed.
    if (auto c = module.lastDownload(); c && c->number != seen) {
      seen = c->number;
      std::printf("c-module: %s\n", verdictText(*c).c_str());
      std::fflush(stdout);
    }
    // The count, not the result, is compared, so a repeated check with the same outcome prints
    // again. bridge() is read afterwards and shows the latest state.
    if (const unsigned n = module.count(0x18); n != checks) {
      checks = n;
      const BridgeDownload b = module.bridge();
      std::printf("c-module: S-family module behind it: %zu blocks stored, checksum %s (CRC %04X over %06X..%06X)\n",
                  b.blocks.size(), b.accepted ? "accepted" : "refused", b.flashCrc, b.crcFrom, b.crcEnd);
      std::fflush(stdout);
    }
  }
  return 0;
}

// The conversion to std::string lets + join the texts; two character pointers cannot be added.
const PeerRegistrar kCModule({"c-module",
                              "COMn [FAULTS]  C-family module on a pseudo-terminal (request telegrams, "
                              "configuration image, password, flash loader mails); FAULTS also takes:\n" +
                                  std::string(cModuleFaultKeysHelp()),
                              runCModule});

}  // namespace
}  // namespace zym::sim
