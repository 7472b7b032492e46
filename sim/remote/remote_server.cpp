/*
 * Serves numbered paths over TCP, each a dual-port memory or a serial device, through framed
 * requests and replies. serve() reads one frame at a time and hands it to its link's Session, then
 * bends the finished reply by the configured faults and sends it. A client first selects a path,
 * then opens it as parallel or serial; data commands before that are refused. Module requests go
 * through a DpramEngine that uses the Session itself as its memory port. Paths, faults and
 * counters are shared by all links under mutex_, while channel and handshake state belong to one
 * Session.
 */
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "dpram_engine.h"
#include "sim/peers.h"
#include "zym/vrs.h"

namespace zym::sim {

using namespace std::chrono;

namespace {

// Bytes ahead of each payload: the frame's total length with these four bytes counted in, then the
// command or status, both high byte first.
constexpr uint16_t kHeader = 4;
constexpr uint16_t kOk = 0;
constexpr uint16_t kFailed = 1;
constexpr uint16_t kConfig = 4;
constexpr uint16_t kNotOpen = 10;
constexpr uint16_t kInvalidPath = 11;
constexpr uint16_t kBadArgument = VRS_BAD_PARAMETER;
constexpr uint16_t kRegisterTries = 10;
// Holds for a new link until the client sets its own limit with command 0x10.
constexpr milliseconds kDefaultIdle{10000};
constexpr milliseconds kPayloadWait{2000};
constexpr milliseconds kWriteWait{2000};
constexpr std::string_view kDiscoveryRequest = "ETHPATH1";

// In the order of commands 0x20 to 0x2E. PSC_SERVES_VRS refuses a name that is not listed here,
// even if setServedFunctions() was given it.
const std::array<const char*, 15> kVrsNames = {
    "VRS_ModuleInfo",      "VRS_ModuleStatus",     "VRS_ReadControlArea", "VRS_ReadFieldbusArea",
    "VRS_ReadInArea",      "VRS_ReadOutArea",      "VRS_ReceiveMail",     "VRS_ReleaseArea",
    "VRS_RequestArea",     "VRS_Reset",            "VRS_SendMail",        "VRS_SetDpramSize",
    "VRS_WriteControlArea", "VRS_WriteFieldbusArea", "VRS_WriteInArea"};

// High byte first: 1C F4 gives 0x1CF4, which is 7412.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{be16(p)} << 16 | be16(p + 2); }

// Collects a reply with its four header bytes reserved up front, so payload is simply appended.
// The length word stays zero until finish() is called.
class Reply {
 public:
  explicit Reply(uint16_t status = kOk) : bytes_(kHeader, 0) { setStatus(status); }
  void setStatus(uint16_t s) {
    bytes_[2] = static_cast<uint8_t>(s >> 8);
    bytes_[3] = static_cast<uint8_t>(s);
  }
  Reply& u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Reply& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  Reply& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
  Reply& bytes(const uint8_t* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  // The length counts the header, so a reply without payload and with status kOk is 00 04 00 00.
  // It has 16 bits, so a reply has to stay within 65535 bytes.
  std::vector<uint8_t>& finish() {
    bytes_[0] = static_cast<uint8_t>(bytes_.size() >> 8);
    bytes_[1] = static_cast<uint8_t>(bytes_.size());
    return bytes_;
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The sum is 32 bits wide, so 16-bit arguments cannot wrap: 0xFFFF + 2 is 0x10001, not 1. Length 0
// right at the end of the memory is accepted.
bool inside(uint32_t address, uint32_t length) { return address + length <= DualPortMemory::kSize; }

}  // namespace

// ---- plain memory ----

void PlainDualPortMemory::read(uint16_t address, uint8_t* out, uint16_t length) {
  std::lock_guard lock(mutex_);
  std::memcpy(out, bytes_.data() + address, length);
}

void PlainDualPortMemory::write(uint16_t address, const uint8_t* data, uint16_t length) {
  {
    std::lock_guard lock(mutex_);
    std::memcpy(bytes_.data() + address, data, length);
    changed_.notify_all();
  }
  // Called after the lock is released, so the callback can read or write this memory itself
  // without a deadlock.
  if (onHostWrite) onHostWrite(address, length);
}

// Returns at once when the register already differs from seen, and false when the time runs out.
// Only values are compared, so a change that is undone before the waiter looks goes unnoticed.
bool PlainDualPortMemory::waitModuleRegister(uint8_t seen, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return bytes_[kModuleRegister] != seen; });
}

void PlainDualPortMemory::setResetLine(bool high) {
  std::lock_guard lock(mutex_);
  resetLine_ = high;
}

bool PlainDualPortMemory::resetLine() const {
  std::lock_guard lock(mutex_);
  return resetLine_;
}

// ---- queued serial device ----

bool QueuedSerialDevice::open(uint32_t baud, uint8_t, uint8_t, uint8_t) {
  std::lock_guard lock(mutex_);
  open_ = true;
  // Of the line settings only the baud rate is kept, for baud(); the others are accepted as they
  // come.
  baud_ = baud;
  return true;
}

// Bytes still queued survive the close and are read after the next open.
void QueuedSerialDevice::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

size_t QueuedSerialDevice::read(std::span<uint8_t> buf, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Waits for the whole buffer, not for the first byte. When the time runs out, whatever has
  // arrived is handed over: 4 bytes queued for a buffer of 10 give a count of 4 after the full
  // wait.
  arrived_.wait_for(lock, timeout, [&] { return out_.size() >= buf.size(); });
  size_t n = std::min(buf.size(), out_.size());
  std::copy_n(out_.begin(), n, buf.begin());
  out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(n));
  return n;
}

// Takes all bytes at once and ignores the timeout. They are kept for heard() and, with echo on,
// also queued for the next read().
size_t QueuedSerialDevice::write(std::span<const uint8_t> data, milliseconds) {
  std::lock_guard lock(mutex_);
  heard_.insert(heard_.end(), data.begin(), data.end());
  if (echo_) {
    out_.insert(out_.end(), data.begin(), data.end());
    arrived_.notify_all();
  }
  return data.size();
}

size_t QueuedSerialDevice::inAmount() {
  std::lock_guard lock(mutex_);
  return out_.size();
}

void QueuedSerialDevice::queue(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  arrived_.notify_all();
}

void QueuedSerialDevice::clearQueued() {
  std::lock_guard lock(mutex_);
  out_.clear();
}

std::vector<uint8_t> QueuedSerialDevice::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

bool QueuedSerialDevice::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

uint32_t QueuedSerialDevice::baud() const {
  std::lock_guard lock(mutex_);
  return baud_;
}

// ---- server ----

struct RemoteServer::Path {
  uint32_t number;
  std::string name;
  // addParallelPath() leaves device null and addSerialPath() leaves memory null; the null tests in
  // the session tell the two kinds apart.
  std::shared_ptr<DualPortMemory> memory;
  std::shared_ptr<SerialDevice> device;
};

// One client link: the remote path it opened, its channel and the module
// handshake state of its module requests.
class RemoteServer::Session : public dpram::MemoryPort {
 public:
  Session(RemoteServer& server) : server_(server) {}

  Reply handle(uint16_t command, const uint8_t* p, size_t n);
  milliseconds idleLimit() const { return idle_; }
  // Closes the serial device only if this session opened it. The path stays selected, so the
  // client can open it again, and a second call does nothing more.
  void end() {
    if (path_ && path_->device && channel_ == PATH_TYPE_SERIAL) path_->device->close();
    channel_ = 0;
  }

  // MemoryPort: what the module handshakes need, straight on the memory.
  int32_t read(uint16_t address, uint8_t* buffer, uint16_t length) override {
    // Needs a path with a memory; handle() and vrs() check parallelOpen() before they come here.
    if (!inside(address, length)) return kBadArgument;
    path_->memory->read(address, buffer, length);
    // Reads by the client and by the engine both pass here, so the last register value seen stays
    // up to date for PSC_WAIT_INDICATION.
    noteRegister(address, buffer, length);
    return 0;
  }
  int32_t write(uint16_t address, const uint8_t* buffer, uint16_t length) override {
    if (!inside(address, length)) return kBadArgument;
    path_->memory->write(address, buffer, length);
    return 0;
  }
  // The last argument is ignored: the verified read, like the verified write below, is one plain
  // access.
  int32_t verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t) override {
    return read(address, buffer, length);
  }
  int32_t verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t) override {
    return write(address, buffer, length);
  }
  int32_t providerCommand(PscBlock* block) override {
    // The answer has a buffer of its own because block->Data still holds the input while command()
    // runs. Length and Data are overwritten only afterwards.
    uint8_t answer[256];
    uint8_t m = 0;
    block->Code = command(block->Code, block->Data, block->Length, answer, &m);
    block->Length = m;
    std::memcpy(block->Data, answer, m);
    return block->Code == 0 ? 0 : 1;
  }

 private:
  bool parallelOpen() const { return channel_ == PATH_TYPE_PARALLEL; }
  void noteRegister(uint16_t address, const uint8_t* buffer, uint16_t length) {
    // True only when the range covers the register. A read of 4 bytes that starts 2 below it takes
    // buffer[2]; a read of length 0 never matches.
    if (address <= DualPortMemory::kModuleRegister && address + length > DualPortMemory::kModuleRegister)
      lastModuleRegister_ = buffer[DualPortMemory::kModuleRegister - address];
  }
  uint32_t command(uint32_t code, const uint8_t* data, uint8_t length, uint8_t* answer, uint8_t* m);
  Reply vrs(uint16_t command, const uint8_t* p, size_t n);

  RemoteServer& server_;
  std::shared_ptr<Path> path_;
  int channel_ = 0;
  milliseconds idle_ = kDefaultIdle;
  uint8_t lastModuleRegister_ = 0;
  // Outlives the engine, which vrs() builds anew for each request, so the handshake goes on from
  // one request to the next. Command 0x03 resets it.
  VrsHandle state_{};
};

// Carries out one provider command and returns its result code. No command here has answer bytes,
// so *m stays 0. The channel is checked before the length and the length before the values.
uint32_t RemoteServer::Session::command(uint32_t code, const uint8_t* data, uint8_t length, uint8_t*, uint8_t* m) {
  *m = 0;
  // False on a serial channel, where each command therefore ends as not supported.
  const bool parallel = parallelOpen() && path_->memory;
  switch (code) {
    case PSC_RESET_LINE:
      if (!parallel) return PSC_ANSWER_NOT_SUPPORTED;
      if (length != 1) return PSC_ANSWER_WRONG_LENGTH;
      if (data[0] > 1) return PSC_ANSWER_BAD_PARAMETER;
      path_->memory->setResetLine(data[0] == 1);
      return PSC_ANSWER_DONE;
    case PSC_WAIT_INDICATION: {
      if (!parallel) return PSC_ANSWER_NOT_SUPPORTED;
      // Copied out so that the server's lock is not held during the wait below, which would stall
      // the other links.
      bool cannotWait;
      {
        std::lock_guard lock(server_.mutex_);
        cannotWait = server_.faults_.cannotWait;
      }
      if (cannotWait) return PSC_ANSWER_NOT_SUPPORTED;
      // The two bytes are milliseconds with the low byte first, unlike the words of the frames: E8
      // 03 is 1000 ms.
      if (length != 2) return PSC_ANSWER_WRONG_LENGTH;
      // Waits at most the time asked, from the register value the client saw
      // last, so a change that came before the command is not missed.
      milliseconds longest(data[0] | data[1] << 8);
      // The wait does not update lastModuleRegister_. Until the register is read again, another
      // wait returns at once, as the value still differs.
      return path_->memory->waitModuleRegister(lastModuleRegister_, longest) ? PSC_ANSWER_DONE : PSC_ANSWER_TIMEOUT;
    }
    case PSC_APPLICATION_LED:
      if (!parallel) return PSC_ANSWER_NOT_SUPPORTED;
      if (length != 2) return PSC_ANSWER_WRONG_LENGTH;
      if (data[0] != 0 || data[1] > 2) return PSC_ANSWER_BAD_PARAMETER;
      path_->memory->setLed(data[1]);
      return PSC_ANSWER_DONE;
    case PSC_SERVES_VRS: {
      if (!parallel) return PSC_ANSWER_NOT_SUPPORTED;
      // The name comes without a NUL; its length is that of the command's data.
      std::string name(reinterpret_cast<const char*>(data), length);
      std::lock_guard lock(server_.mutex_);
      bool known = std::find_if(kVrsNames.begin(), kVrsNames.end(), [&](const char* n) { return name == n; }) !=
                   kVrsNames.end();
      // setServedFunctions() clears servedAll_, and from then on only the names in its set count.
      // This only informs the client: vrs() does not consult it.
      bool served = known && (server_.servedAll_ || server_.served_.count(name));
      return served ? PSC_ANSWER_DONE : PSC_ANSWER_NOT_SUPPORTED;
    }
    default:
      return PSC_ANSWER_NOT_SUPPORTED;
  }
}

// Runs one request on its payload p of n bytes and returns the reply. State kept from earlier
// requests decides what is allowed, and lengths are checked before the fields they cover are read.
Reply RemoteServer::Session::handle(uint16_t cmd, const uint8_t* p, size_t n) {
  uint16_t maxFrame;
  {
    std::lock_guard lock(server_.mutex_);
    maxFrame = server_.maxFrame_;
  }
  auto need = [&](size_t bytes) { return n >= bytes; };
  switch (cmd) {
    case 0x01: {
      if (!need(4)) return Reply(kBadArgument);
      // The old channel is closed before the lookup, so an unknown number leaves the session with
      // no path at all. A payload that is too short changes nothing.
      end();
      path_ = server_.findPath(be32(p));
      return Reply(path_ ? kOk : kInvalidPath);
    }
    case 0x02:
      end();
      path_.reset();
      return Reply();
    case 0x03:
      if (!path_) return Reply(kNotOpen);
      if (!path_->memory || !need(2)) return Reply(kConfig);
      // Status 7 answers an open while a channel is already open, and for serial paths also a
      // device that refuses to open.
      if (channel_) return Reply(7);
      channel_ = PATH_TYPE_PARALLEL;
      dpram::setOpenState(state_);
      // Gives the first PSC_WAIT_INDICATION a value to compare with, so a change made after the
      // open is noticed even if the client has read nothing yet.
      path_->memory->read(DualPortMemory::kModuleRegister, &lastModuleRegister_, 1);
      return Reply();
    case 0x04:
    case 0x0A:
      // 0x04 closes only a parallel channel and 0x0A only a serial one; the other kind is answered
      // as not open and stays open.
      if (channel_ != (cmd == 0x04 ? PATH_TYPE_PARALLEL : PATH_TYPE_SERIAL)) return Reply(kNotOpen);
      end();
      return Reply();
    case 0x05:
    case 0x07: {
      if (!parallelOpen()) return Reply(kNotOpen);
      // 0x07 must carry two bytes more than 0x05; they are not used here.
      if (!need(cmd == 0x05 ? 4 : 6)) return Reply(kBadArgument);
      uint16_t address = be16(p), count = be16(p + 2);
      // The reply's header counts towards the limit: with a maximum frame of 1024, at most 1020
      // bytes can be read at once.
      if (!inside(address, count) || kHeader + count > maxFrame) return Reply(kBadArgument);
      std::vector<uint8_t> data(count);
      read(address, data.data(), count);
      Reply r;
      r.bytes(data.data(), count);
      return r;
    }
    case 0x06:
    case 0x08: {
      if (!parallelOpen()) return Reply(kNotOpen);
      size_t head = cmd == 0x06 ? 4 : 6;
      if (!need(head)) return Reply(kBadArgument);
      uint16_t address = be16(p), count = be16(p + 2);
      // The count must match the payload exactly. Command 0x06 with count 3 needs n = 7, and 0x08
      // needs 9.
      if (n != head + count || !inside(address, count)) return Reply(kBadArgument);
      write(address, p + head, count);
      return Reply();
    }
    case 0x09: {
      if (!channel_) return Reply(kNotOpen);
      // need(5) comes first so that p[4], the length of the command's data, exists before it is
      // read.
      if (!need(5) || n != 5u + p[4]) return Reply(kBadArgument);
      uint8_t answer[256];
      uint8_t m = 0;
      uint32_t code = command(be32(p), p + 5, p[4], answer, &m);
      // The status only says done or failed; the command's own code follows in the payload. A wait
      // that timed out gives kFailed, the timeout code and an answer length of 0.
      Reply r(code == 0 ? kOk : kFailed);
      r.u32(code).u8(m).bytes(answer, m);
      return r;
    }
    case 0x0B:
    case 0x0C:
      if (channel_ != PATH_TYPE_SERIAL) return Reply(kNotOpen);
      // The reply has one word for the amount, so larger amounts are reported as 65535.
      return Reply().u16(static_cast<uint16_t>(
          std::min<size_t>(cmd == 0x0B ? path_->device->inAmount() : path_->device->outAmount(), 0xFFFF)));
    case 0x0D:
      if (!path_) return Reply(kNotOpen);
      if (!path_->device || !need(7)) return Reply(kConfig);
      if (channel_) return Reply(7);
      if (!path_->device->open(be32(p), p[4], p[5], p[6])) return Reply(7);
      // Set only once the device is open, so end() never closes a device that this session failed
      // to open.
      channel_ = PATH_TYPE_SERIAL;
      return Reply();
    case 0x0E: {
      if (channel_ != PATH_TYPE_SERIAL) return Reply(kNotOpen);
      if (!need(4)) return Reply(kBadArgument);
      uint16_t count = be16(p);
      // The 6 is the reply's four header bytes and its two-byte count.
      if (6u + count > maxFrame) return Reply(kBadArgument);
      std::vector<uint8_t> data(count);
      size_t got = path_->device->read(data, milliseconds(be16(p + 2)));
      uint16_t extra;
      {
        std::lock_guard lock(server_.mutex_);
        extra = server_.faults_.oversizeSerial;
      }
      // Cutting to the bytes really read comes first, so the filler follows them directly. With 10
      // asked, 3 read and a fault of 2, the reply holds 5 bytes and its count says 5.
      data.resize(got);
      data.resize(got + extra, 0xEE);
      Reply r;
      r.u16(static_cast<uint16_t>(data.size())).bytes(data.data(), data.size());
      return r;
    }
    case 0x0F: {
      if (channel_ != PATH_TYPE_SERIAL) return Reply(kNotOpen);
      if (!need(4)) return Reply(kBadArgument);
      uint16_t count = be16(p);
      // The data must fill the rest of the payload exactly. The reply then tells how many bytes
      // the device took, which is the device's own count.
      if (n != 4u + count) return Reply(kBadArgument);
      size_t took = path_->device->write({p + 4, count}, milliseconds(be16(p + 2)));
      return Reply().u16(static_cast<uint16_t>(took));
    }
    case 0x10:
      if (!need(2)) return Reply(kBadArgument);
      // Takes effect with serve()'s next header read. The reply tells the client the largest
      // frame, which limits its reads.
      idle_ = milliseconds(be16(p));
      return Reply().u16(maxFrame);
    default:
      if (cmd >= 0x20 && cmd <= 0x2E) return vrs(cmd, p, n);
      return Reply(kFailed);
  }
}

Reply RemoteServer::Session::vrs(uint16_t cmd, const uint8_t* p, size_t n) {
  if (!parallelOpen()) return Reply(kNotOpen);
  uint16_t maxFrame;
  {
    std::lock_guard lock(server_.mutex_);
    maxFrame = server_.maxFrame_;
  }
  // The engine reaches the memory through this session, so its register reads update
  // lastModuleRegister_ too.
  dpram::DpramEngine engine(state_, *this, kRegisterTries);
  auto need = [&](size_t bytes) { return n >= bytes; };
  // The low four bits name the area for reads and writes alike: 0x22 and 0x2C are both Control.
  // Only the read 0x25 reaches the default, as there is no write command for Out.
  auto areaOf = [](uint16_t c) {
    switch (c & 0x0F) {
      case 0x2: case 0xC: return dpram::Area::Control;
      case 0x3: case 0xD: return dpram::Area::Fieldbus;
      case 0x4: case 0xE: return dpram::Area::In;
      default: return dpram::Area::Out;
    }
  };
  switch (cmd) {
    case 0x20: {
      if (!need(2)) return Reply(kBadArgument);
      VrsModuleInfo info{};
      info.Size = sizeof info;
      if (VrsResult r = engine.moduleInfo(&info, be16(p))) return Reply(static_cast<uint16_t>(r));
      Reply reply;
      // The leading 21 is the size of this record with its own two bytes: five words, one long,
      // four more words and one byte make 10 + 4 + 8 - 1 = 21 when the long is counted after four
      // words and the size word.
      reply.u16(21).u16(info.ModuleType).u16(info.FieldbusType).u16(info.ControlWord10).u32(info.ControlLong6);
      reply.u16(info.BootloaderVersion).u16(info.ControlWord2).u16(info.ControlWord4).u16(info.ControlWord14);
      reply.u8(info.ControlByte25);
      return reply;
    }
    case 0x21: {
      if (!need(2)) return Reply(kBadArgument);
      VrsModuleStatus status{};
      status.Size = sizeof status;
      if (VrsResult r = engine.moduleStatus(&status, be16(p))) return Reply(static_cast<uint16_t>(r));
      Reply reply;
      // 13 counts its own two bytes as well: 2 + 2 + 6 + 2 + 1.
      reply.u16(13).u16(status.ControlWord20).bytes(status.ControlBytes26, 6).u16(status.ControlWord34);
      reply.u8(status.ControlAreaFlag);
      return reply;
    }
    case 0x22: case 0x23: case 0x24: case 0x25: {
      if (!need(6)) return Reply(kBadArgument);
      uint16_t count = be16(p + 2);
      // Checked before the engine runs, so no area is read for a reply that would not fit.
      if (kHeader + count > maxFrame) return Reply(kBadArgument);
      std::vector<uint8_t> data(count);
      if (VrsResult r = engine.readArea(areaOf(cmd), be16(p), data.data(), count, be16(p + 4)))
        return Reply(static_cast<uint16_t>(r));
      // bytes() returns a reference, so without the move the whole reply would be copied.
      return std::move(Reply().bytes(data.data(), count));
    }
    case 0x26: {
      if (!need(2)) return Reply(kBadArgument);
      Mail mail{};
      if (VrsResult r = engine.receiveMail(&mail, be16(p))) return Reply(static_cast<uint16_t>(r));
      const uint16_t dataSize = mail.Header.DataSize;
      if (kHeader + 32u + dataSize > maxFrame) return Reply(kBadArgument);
      uint8_t header[32];
      dpram::headerToWire(mail.Header, header);
      Reply reply;
      // A DataSize of 300 gives 32 header bytes, 256 data bytes and 44 zeros, so the payload
      // length still agrees with the header.
      reply.bytes(header, 32).bytes(mail.Data, std::min<uint16_t>(dataSize, 256));
      // The mailbox holds 256 data bytes; a larger DataSize is padded.
      for (int i = 256; i < dataSize; ++i) reply.u8(0);
      return reply;
    }
    case 0x27: case 0x28: case 0x29: {
      if (!need(3)) return Reply(kBadArgument);
      VrsResult r = cmd == 0x27   ? engine.releaseArea(p[2], be16(p))
                    : cmd == 0x28 ? engine.requestArea(p[2], be16(p))
                                  : engine.reset(p[2], be16(p));
      return Reply(static_cast<uint16_t>(r));
    }
    case 0x2A: {
      // Two bytes for the engine's argument and the 32-byte mail header; the data follows at p +
      // 34.
      if (!need(34)) return Reply(kBadArgument);
      Mail mail{};
      dpram::headerFromWire(p + 2, &mail.Header);
      size_t dataBytes = std::min<size_t>(n - 34, 256);
      // Both sides are capped at 256 before they are compared. DataSize 300 with 300 bytes passes
      // and the first 256 are kept; DataSize 10 with 12 bytes is refused.
      if (dataBytes != std::min<uint16_t>(mail.Header.DataSize, 256)) return Reply(kBadArgument);
      std::memcpy(mail.Data, p + 34, dataBytes);
      return Reply(static_cast<uint16_t>(engine.sendMail(&mail, be16(p))));
    }
    case 0x2B:
      if (!need(2)) return Reply(kBadArgument);
      return Reply(static_cast<uint16_t>(engine.setDpramSize(be16(p))));
    case 0x2C: case 0x2D: case 0x2E: {
      if (!need(6)) return Reply(kBadArgument);
      uint16_t count = be16(p + 2);
      if (n != 6u + count) return Reply(kBadArgument);
      return Reply(static_cast<uint16_t>(engine.writeArea(areaOf(cmd), be16(p), p + 6, count, be16(p + 4))));
    }
  }
  return Reply(kFailed);
}

RemoteServer::RemoteServer() = default;
RemoteServer::~RemoteServer() { stop(); }

void RemoteServer::addParallelPath(uint32_t number, std::string name, std::shared_ptr<DualPortMemory> memory) {
  std::lock_guard lock(mutex_);
  // A number already in use gets the new path. Sessions that selected the old one keep it through
  // their shared pointer.
  paths_[number] = std::make_shared<Path>(Path{number, std::move(name), std::move(memory), nullptr});
}

void RemoteServer::addSerialPath(uint32_t number, std::string name, std::shared_ptr<SerialDevice> device) {
  std::lock_guard lock(mutex_);
  paths_[number] = std::make_shared<Path>(Path{number, std::move(name), nullptr, std::move(device)});
}

void RemoteServer::setHostName(std::string name) {
  std::lock_guard lock(mutex_);
  hostName_ = std::move(name);
}

void RemoteServer::setMaxFrame(uint16_t maxFrame) {
  std::lock_guard lock(mutex_);
  // Read afresh for each request, so links that are already open follow the change.
  maxFrame_ = maxFrame;
}

void RemoteServer::setServedFunctions(std::set<std::string> names) {
  std::lock_guard lock(mutex_);
  served_ = std::move(names);
  servedAll_ = false;
}

void RemoteServer::setFaults(const RemoteFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::shared_ptr<RemoteServer::Path> RemoteServer::findPath(uint32_t number) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(number);
  return it == paths_.end() ? nullptr : it->second;
}

unsigned RemoteServer::keepAliveFrames() const {
  std::lock_guard lock(mutex_);
  return keepAlives_;
}

std::vector<RemoteServer::Request> RemoteServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RemoteServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool RemoteServer::start(uint16_t port, bool discovery, std::string* error) {
  // TCP starts first because discovery listens on the port number it got. It is bound to the
  // loopback address, so only this machine can connect.
  if (!tcp_.start([this](TcpServer::Connection& c) { serve(c); }, port, 0x7F000001, error)) return false;
  if (discovery) {
    if (!udp_.open(tcp_.port(), 0, true, error) ||
        !udp_.start([this](const UdpEndpoint::Datagram& d, UdpEndpoint& e) { answerDiscovery(d, e); })) {
      tcp_.stop();
      return false;
    }
  }
  return true;
}

void RemoteServer::stop() {
  udp_.stop();
  tcp_.stop();
}

void RemoteServer::answerDiscovery(const UdpEndpoint::Datagram& d, UdpEndpoint& endpoint) {
  std::string_view text(reinterpret_cast<const char*>(d.data.data()), d.data.size());
  // The datagram must be exactly this text; anything else gets no answer.
  if (text != kDiscoveryRequest) return;
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    // One datagram per path, with a line each for "1", the host name and the path, such as
    // "0[P]Module 0". The texts are built under the lock and sent after it is released.
    for (const auto& [number, path] : paths_)
      answers.push_back("1\n" + hostName_ + "\n" + std::to_string(number) + (path->device ? "[S]" : "[P]") +
                        path->name);
  }
  for (const auto& a : answers)
    endpoint.sendTo(d.from, d.fromPort, {reinterpret_cast<const uint8_t*>(a.data()), a.size()});
}

void RemoteServer::serve(TcpServer::Connection& connection) {
  // Made anew for each connection, so no path, channel or handshake state carries over from an
  // earlier client.
  Session session(*this);
  auto& socket = connection.socket;
  // Holds the longest frame the 16-bit length word can announce, 65535 bytes.
  std::vector<uint8_t> frame(65536);
  while (!connection.stop.requested()) {
    // A link that stays silent for the keep-alive time is closed.
    auto head = socket.read({frame.data(), kHeader}, session.idleLimit());
    if (!head.ok() || head.count < kHeader) break;
    const uint16_t length = be16(frame.data());
    const uint16_t cmd = be16(frame.data() + 2);
    // A smaller length would make the subtraction below wrap to a huge size.
    if (length < kHeader) break;
    auto body = socket.read({frame.data() + kHeader, static_cast<size_t>(length - kHeader)}, kPayloadWait);
    if (!body.ok() || body.count < static_cast<size_t>(length - kHeader)) break;
    // A keep-alive gets no reply and is not listed in requests(). It still restarts the idle wait,
    // as the loop begins a new header read.
    if (cmd == 0x00) {
      std::lock_guard lock(mutex_);
      ++keepAlives_;
      continue;
    }
    RemoteFaults faults;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({cmd, std::vector<uint8_t>(frame.begin() + kHeader, frame.begin() + length)});
      // One copy serves the whole request, so a setFaults() call meanwhile takes effect with the
      // next one.
      faults = faults_;
    }
    Reply reply = session.handle(cmd, frame.data() + kHeader, length - kHeader);
    // The request has already been carried out; only its reply is replaced by a bare status.
    if (auto it = faults.statusOnly.find(cmd); it != faults.statusOnly.end()) reply = Reply(it->second);
    std::vector<uint8_t> out = reply.finish();
    // Lengthens or cuts the reply and keeps its length word true. A reply of 10 bytes with +3
    // becomes 13, ending in three 0x5A; with -20 it stops at the bare header of 4.
    if (auto it = faults.payloadDelta.find(cmd); it != faults.payloadDelta.end()) {
      out.resize(static_cast<size_t>(std::max<int>(kHeader, static_cast<int>(out.size()) + it->second)), 0x5A);
      out[0] = static_cast<uint8_t>(out.size() >> 8);
      out[1] = static_cast<uint8_t>(out.size());
    }
    // Comes after the resize, which would overwrite the word. Only the announced length changes,
    // not the bytes sent.
    if (auto it = faults.lengthWord.find(cmd); it != faults.lengthWord.end()) {
      out[0] = static_cast<uint8_t>(it->second >> 8);
      out[1] = static_cast<uint8_t>(it->second);
    }
    if (auto it = faults.delay.find(cmd); it != faults.delay.end())
      if (!connection.stop.sleepFor(it->second)) break;
    if (faults.unaskedFrameAfter.count(cmd)) {
      // The copy is needed because a vector cannot insert a range of its own elements. The client
      // gets the same frame twice in one go.
      const std::vector<uint8_t> again = out;
      out.insert(out.end(), again.begin(), again.end());
    }
    // Sends the first half, rounded down, and leaves the loop, which ends the link.
    if (faults.closeMidReply.count(cmd)) {
      socket.write({out.data(), out.size() / 2}, kWriteWait);
      break;
    }
    bool sent = true;
    if (faults.splitReplies) {
      for (size_t i = 0; i < out.size() && sent; ++i) {
        sent = socket.write({out.data() + i, 1}, kWriteWait).ok();
        ::usleep(200);
      }
    } else {
      // One write per reply.
      sent = socket.write(out, kWriteWait).ok();
    }
    if (!sent) break;
  }
  // Reached from each way out of the loop, so a serial device is not left open when its client
  // goes away.
  session.end();
}

// ---- zymsim ----

namespace {

// Returns 2 for bad arguments, 1 when the server cannot start and 0 after a requested stop.
int runPeer(const std::vector<std::string>& args) {
  uint16_t port = 7412;
  if (args.size() > 1) {
    std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", "remote-server", args[1].c_str());
    return 2;
  }
  if (!args.empty()) {
    std::string why;
    const auto n = numberArgument(args[0], 1, 65535, "the port", &why);
    if (!n) {
      std::fprintf(stderr, "remote-server: %s\n", why.c_str());
      return 2;
    }
    port = static_cast<uint16_t>(*n);
  }
  RemoteServer server;
  // A simulated S-family module, so mails, areas and resets answer as a module's would.
  server.addParallelPath(0, "Module 0", std::make_shared<SModuleDualPort>());
  server.addSerialPath(1, "Echo line", std::make_shared<QueuedSerialDevice>(true));
  std::string error;
  if (!server.start(port, true, &error)) {
    std::fprintf(stderr, "remote-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("remote-server: paths on 127.0.0.1:%u (parallel 0: S-family module, serial 1 echoes)\n", server.port());
  // Output to a pipe is buffered, so without the flush a waiting reader might not see this line
  // while the server runs.
  std::fflush(stdout);
  while (!stopRequested()) usleep(100 * 1000);
  return 0;
}

PeerRegistrar g_registrar({"remote-server", "[port]  remote path server (default port 7412)", runPeer});

}  // namespace

}  // namespace zym::sim
