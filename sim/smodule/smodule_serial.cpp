/*
 * Plays a mail module at the far end of a serial line. Bytes gather in pending_, are cut into
 * frames and checked, and the mails in them go to handler_; finishReply then applies the
 * configured faults to what goes back. In the 290-byte format a mail's answer is its reply, while
 * mail frames put it into outbox_ until the host fetches it with a command of its own. Two front
 * ends share this path: serveLine, which keeps the reply times on a pseudo terminal, and Device,
 * which queues replies without them. mutex_ guards the buffers, counters and faults between them.
 */
#include "sim/due_replies.h"
#include "sim/faults.h"
#include "sim/modbus_crc.h"
#include "sim/smodule_serial.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace zym::sim {
namespace {

constexpr Millis kPollSlice{100};
constexpr Millis kReplyWriteTimeout{2000};
constexpr Millis kBetweenReplies{30};
constexpr size_t kMailHeader = 32;
constexpr size_t kMailData = 256;
// Three words: the length, its complement, and the command of a request or the status of a reply.
constexpr size_t kHead = 6;
// The head and the two CRC bytes, with nothing between them.
constexpr size_t kMinFrame = 8;
// The longest request, a full mail: 6 head + 2 for the word before the mail + 32 header + 256 data
// + 2 CRC.
constexpr size_t kMaxFrame = 298;
constexpr uint16_t kOpen = 0x0011, kSendMail = 0x002A, kReceiveMail = 0x0026;
constexpr uint16_t kUnknownCommandStatus = 1;


uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The last two bytes must already be there as room for the CRC. Call it after the last intended
// change, since a later one breaks the checksum.
void putCrc(std::vector<uint8_t>& f) {
  const size_t body = f.size() - 2;
  putBe16(f.data() + body, modbusCrc(f.data(), body));
}

bool crcOk(const uint8_t* f, size_t n) { return n >= 2 && modbusCrc(f, n - 2) == be16(f + n - 2); }

// words: how many header words are read (the 290-byte frame uses 8 of them).
MailHeader getHeader(const uint8_t* p, int words) {
  // Words that are not read stay zero, so with 8 words the Extended fields are all zero.
  uint16_t w[16] = {};
  for (int i = 0; i < words; ++i) w[i] = be16(p + 2 * i);
  return MailHeader{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], {w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]}};
}

void putHeader(uint8_t* p, const MailHeader& h, int words) {
  const uint16_t w[16] = {h.MsgId,       h.MsgInfo,     h.Command,     h.DataSize,    h.FrameCount,  h.FrameNumber,
                          h.OffsetHigh,  h.OffsetLow,   h.Extended[0], h.Extended[1], h.Extended[2], h.Extended[3],
                          h.Extended[4], h.Extended[5], h.Extended[6], h.Extended[7]};
  for (int i = 0; i < words; ++i) putBe16(p + 2 * i, w[i]);
}

// Builds a frame whose CRC is still open; answerMailFrame adds it after the faults. A length of 10
// starts with 00 0A FF F5. The length counts the whole frame and must be at least the 6 bytes of
// the head.
std::vector<uint8_t> mailFrame(uint16_t status, size_t length) {
  std::vector<uint8_t> f(length, 0);
  putBe16(f.data(), static_cast<uint16_t>(length));
  putBe16(f.data() + 2, static_cast<uint16_t>(~length));
  putBe16(f.data() + 4, status);
  return f;
}

}  // namespace

// The remote-server front end: replies wait in a queue until read.
class SModuleSerial::Device : public QueuedSerialDevice {
 public:
  explicit Device(SModuleSerial& owner) : owner_(owner) {}
  bool open(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override {
    // Replies left from an earlier session must not be read as answers in the new one.
    clearQueued();
    return QueuedSerialDevice::open(baud, dataBits, parity, stopBits);
  }
  // Handles the request within the call, so its replies are queued on return. hear() drops their
  // delays, so late replies are not late here.
  size_t write(std::span<const uint8_t> data, std::chrono::milliseconds) override {
    for (const auto& r : owner_.hear(data)) queue(r);
    return data.size();
  }

 private:
  // The device only refers to its owner: whoever holds the shared pointer must not write through
  // it after the SModuleSerial is gone.
  SModuleSerial& owner_;
};

SModuleSerial::SModuleSerial(SerialMailFormat format, MailHandler handler)
    : format_(format), handler_(std::move(handler)) {}

// The line's thread uses the members, so it has to end before they are destroyed.
SModuleSerial::~SModuleSerial() { pty_.stop(); }

// Fault numbers start again at 1 and the losses restart from the seed, so the same settings give
// the same run. Bytes already heard, waiting answers and the badFrames_ and replies_ totals carry
// on.
void SModuleSerial::setFaults(const SModuleSerialFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  faultRequests_ = 0;
  faultReplies_ = 0;
  loseState_ = faults.loseSeed;
  lostRequests_ = 0;
  lostReplies_ = 0;
}

// Requests and replies draw from one shared state, so the order of the draws decides which frame
// is lost.
bool SModuleSerial::loseFrame() { return loseOneIn(loseState_, faults_.loseOneIn); }

std::vector<std::vector<uint8_t>> SModuleSerial::hear(std::span<const uint8_t> bytes) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& o : hearTimed(bytes)) out.push_back(std::move(o.bytes));
  return out;
}

// Bytes may come in any pieces; an unfinished frame waits in pending_ for the next call. The
// handler runs under mutex_, so it must not call methods here that lock it.
std::vector<SModuleSerial::Outgoing> SModuleSerial::hearTimed(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return format_ == SerialMailFormat::Frame290 ? hearFrame290() : hearMailFrames();
}

// Requests and replies are numbered apart: if request 1 is silenced, the reply to request 2 is
// reply 1. A lost reply takes no number either.
void SModuleSerial::finishReply(std::vector<uint8_t> reply, std::vector<Outgoing>& out) {
  ++faultRequests_;
  if (faults_.silent || faults_.silentRequest.count(faultRequests_)) return;
  if (loseFrame()) {
    ++lostReplies_;
    return;
  }
  ++replies_;
  ++faultReplies_;
  // A delay set for this very reply wins over the one for all.
  Millis delay{0};
  if (auto late = faults_.lateReply.find(faultReplies_); late != faults_.lateReply.end())
    delay = late->second;
  else if (faults_.lateAll)
    delay = *faults_.lateAll;
  if (faults_.badCopyBefore.count(faultReplies_)) {
    out.push_back({reply, delay});
    out.back().bytes.back() ^= 0x5A;
    // The bad copy has taken the delay, and the good reply follows it with none of its own.
    delay = Millis{0};
  }
  if (faults_.corruptReply.count(faultReplies_)) reply.back() ^= 0x5A;
  // Zero means no cut. It comes before the doubling, so both copies are cut alike.
  if (faults_.cutReplyTo && faults_.cutReplyTo < reply.size()) reply.resize(faults_.cutReplyTo);
  // The copy and the stray byte travel in the same write as the reply, so
  // they are on the line by the time its reader has the reply.
  if (faults_.duplicateReply.count(faultReplies_)) {
    const size_t n = reply.size();
    reply.reserve(2 * n);
    reply.insert(reply.end(), reply.begin(), reply.begin() + static_cast<long>(n));
  }
  // Added after the doubling, so one stray byte leads both copies: a 290-byte reply with both
  // faults becomes 581 bytes.
  if (faults_.strayBefore.count(faultReplies_)) reply.insert(reply.begin(), 0x00);
  out.push_back({std::move(reply), delay});
}

// These frames carry no length or start mark, so they are cut off by count alone: 32 header, 256
// data and 2 CRC bytes. A bad CRC drops the whole 290 bytes.
std::vector<SModuleSerial::Outgoing> SModuleSerial::hearFrame290() {
  std::vector<Outgoing> out;
  while (pending_.size() >= kFrame290) {
    std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + kFrame290);
    pending_.erase(pending_.begin(), pending_.begin() + kFrame290);
    if (!crcOk(frame.data(), kFrame290)) {
      ++badFrames_;
      continue;
    }
    // Drawn only for frames that passed the check. A lost request reaches neither the handler nor
    // the request count.
    if (loseFrame()) {
      ++lostRequests_;
      continue;
    }
    Mail m{};
    m.Header = getHeader(frame.data(), 8);
    std::memcpy(m.Data, frame.data() + kMailHeader, kMailData);
    mails_.push_back(m);
    std::optional<Mail> answer = handler_ ? handler_(m) : std::optional<Mail>(m);
    if (!answer) {
      ++faultRequests_;  // an unanswered mail still counts as a request
      continue;
    }
    std::vector<uint8_t> reply(kFrame290, 0);
    putHeader(reply.data(), answer->Header, 8);
    // The full data field goes out whatever DataSize says, as the frame has a fixed length.
    std::memcpy(reply.data() + kMailHeader, answer->Data, kMailData);
    putCrc(reply);
    finishReply(std::move(reply), out);
  }
  return out;
}

std::vector<SModuleSerial::Outgoing> SModuleSerial::hearMailFrames() {
  std::vector<Outgoing> out;
  while (pending_.size() >= kHead) {
    const uint16_t length = be16(pending_.data());
    // The cast matters: ~length is an int, so for 8 it is -9, while the word on the line reads as
    // 65527.
    if (static_cast<uint16_t>(~length) != be16(pending_.data() + 2) || length < kMinFrame || length > kMaxFrame) {
      // Not the start of a frame: drop what was heard and wait for the next.
      ++badFrames_;
      pending_.clear();
      break;
    }
    // The rest is still on its way; the head stays in pending_ and is checked again with the next
    // bytes.
    if (pending_.size() < length) break;
    std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + length);
    pending_.erase(pending_.begin(), pending_.begin() + length);
    if (!crcOk(frame.data(), frame.size())) {
      ++badFrames_;
      continue;
    }
    if (loseFrame()) {
      ++lostRequests_;
      continue;
    }
    answerMailFrame(frame, out);
  }
  return out;
}

// The caller lets through frames of 8 bytes or more, so the command word is there to read. Faults
// are written before the CRC, so a wrong status or length still arrives with a matching checksum.
void SModuleSerial::answerMailFrame(std::span<const uint8_t> frame, std::vector<Outgoing>& out) {
  const uint16_t command = be16(frame.data() + 4);
  commands_.push_back(command);
  std::vector<uint8_t> reply;
  switch (command) {
    case kOpen:
      // 6 head bytes, 2 for the value and 2 for the CRC.
      reply = mailFrame(0, 10);
      putBe16(reply.data() + kHead, faults_.openValue);
      break;
    case kSendMail: {
      // A mail request needs at least 42 bytes; below that the subtraction for the data length
      // would wrap around.
      if (frame.size() < kHead + 2 + kMailHeader + 2) {
        reply = mailFrame(kUnknownCommandStatus, kMinFrame);
        break;
      }
      Mail m{};
      m.Header = getHeader(frame.data() + kHead + 2, 16);
      // The data length follows from the frame, not from DataSize: a frame of 52 bytes carries 10.
      const size_t n = std::min(frame.size() - (kHead + 2 + kMailHeader + 2), kMailData);
      std::memcpy(m.Data, frame.data() + kHead + 2 + kMailHeader, n);
      mails_.push_back(m);
      std::optional<Mail> answer = handler_ ? handler_(m) : std::optional<Mail>(m);
      // The reply to this command only confirms the mail. Answers wait in order, and each
      // kReceiveMail fetches one.
      if (answer) outbox_.push_back(*answer);
      reply = mailFrame(0, kMinFrame);
      break;
    }
    case kReceiveMail:
      if (outbox_.empty()) {
        reply = mailFrame(kNoMailStatus, kMinFrame);
      } else {
        const Mail a = outbox_.front();
        outbox_.pop_front();
        // Here DataSize does set the length, capped at 256: a size of 10 gives a reply of 6 + 32 +
        // 10 + 2 = 50 bytes.
        const size_t n = std::min<size_t>(a.Header.DataSize, kMailData);
        reply = mailFrame(0, kHead + kMailHeader + n + 2);
        putHeader(reply.data() + kHead, a.Header, 16);
        std::memcpy(reply.data() + kHead + kMailHeader, a.Data, n);
      }
      break;
    default: reply = mailFrame(kUnknownCommandStatus, kMinFrame); break;
  }
  if (faults_.status) putBe16(reply.data() + 4, *faults_.status);
  // The number this reply gets when it goes out (silent requests get none).
  if (auto it = faults_.statusOf.find(faultReplies_ + 1); it != faults_.statusOf.end())
    putBe16(reply.data() + 4, it->second);
  // The complement is made to match, so the false length passes the head check and shows only
  // against the bytes that really arrive.
  if (faults_.lengthWord) {
    putBe16(reply.data(), *faults_.lengthWord);
    putBe16(reply.data() + 2, static_cast<uint16_t>(~*faults_.lengthWord));
  }
  if (faults_.badComplement) reply[3] ^= 0x01;
  putCrc(reply);
  finishReply(std::move(reply), out);
}

void SModuleSerial::serveLine(PtyPeer::Context& ctx) {
  // Replies go out in turn (a late one holds back those behind it), and one
  // by one, as a module sends them: a reader that takes one frame per
  // request never sees two in one read.
  DueReplies queue;
  std::vector<uint8_t> buf(1024);
  while (!ctx.stop.requested()) {
    IoResult r = ctx.channel.readSome(buf, queue.readWait(kPollSlice));
    if (r.count > 0) {
      // One time for all replies of this read, so their delays count from the moment the request
      // was heard.
      const auto heard = DueReplies::Steady::now();
      for (auto& o : hearTimed(std::span<const uint8_t>(buf.data(), r.count))) {
        // Replies that wait go out one after the other with a pause between
        // them; a line with nothing waiting answers at once.
        const auto behind = queue.empty() ? heard : std::max(queue.last() + kBetweenReplies, heard);
        // Two replies without delay go out at 0 and 30 ms; if the first is 500 ms late, the second
        // goes at 530.
        queue.push(std::max(heard + o.delay, behind), std::move(o.bytes));
      }
    }
    size_t piece;
    Millis pause;
    {
      // The settings are copied so that the writes and pauses below run without the mutex, which
      // would hold up setFaults and the readers.
      std::lock_guard lock(mutex_);
      piece = faults_.replyPiece;
      pause = faults_.piecePause;
    }
    for (const std::vector<uint8_t>& reply : queue.takeDue()) {
      // A piece of 0 sends the reply whole; a piece of 4 sends 10 bytes as 4, 4 and 2.
      const size_t step = piece ? piece : reply.size();
      for (size_t at = 0; at < reply.size() && !ctx.stop.requested(); at += step) {
        const size_t n = std::min(step, reply.size() - at);
        ctx.channel.write(std::span<const uint8_t>(reply.data() + at, n), kReplyWriteTimeout);
        if (piece && pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    }
  }
}

PtyPeer::Handler SModuleSerial::ptyHandler() {
  return [this](PtyPeer::Context& ctx) { serveLine(ctx); };
}

// The terminal must run before it can be mapped, and an empty name leaves it unmapped. If the
// mapping fails, this call does not stop the line; stopPty or the destructor does.
bool SModuleSerial::startPty(std::string_view comName, std::string* error) {
  if (!pty_.start(ptyHandler(), error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

void SModuleSerial::stopPty() { pty_.stop(); }

// Made on the first call and then shared, so all holders read from the same reply queue.
std::shared_ptr<SerialDevice> SModuleSerial::device() {
  if (!device_) device_ = std::make_shared<Device>(*this);
  return device_;
}

std::vector<Mail> SModuleSerial::mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}
std::vector<uint16_t> SModuleSerial::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}
unsigned SModuleSerial::badFrames() const {
  std::lock_guard lock(mutex_);
  return badFrames_;
}
unsigned SModuleSerial::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}
unsigned SModuleSerial::lostRequests() const {
  std::lock_guard lock(mutex_);
  return lostRequests_;
}
unsigned SModuleSerial::lostReplies() const {
  std::lock_guard lock(mutex_);
  return lostReplies_;
}

// Keep this text in step with parseSModuleSerialFaults, which also sets the default of 500 ms.
const char* smoduleSerialFaultKeysHelp() {
  return "  duplicate-at=N      reply N goes out twice, the copy right behind\n"
         "  stray-at=N          one stray byte (0x00) goes out right before reply N\n"
         "  late-at=N           reply N goes out late-ms after its request\n"
         "  late-all            every reply goes out late-ms after its request\n"
         "  late-ms=MS          how late (default 500)\n"
         "  status-at=N:STATUS  reply N carries this Status (mail frames; 0x0F01 or decimal)\n"
         "  lose=N[:SEED]       about one frame in N is lost: a request not heard, a reply not sent,\n"
         "                      drawn from a generator seeded with SEED (default 1: same seed, same losses)\n"
         "  (replies counted from 1; each key but late-all may be given more than once;\n"
         "  late replies keep their order: later replies queue behind them)\n";
}

// Each item is stored as it is read, so a spec that fails midway can leave f partly changed. An
// item's handler returns an empty text for success and the reason otherwise.
bool parseSModuleSerialFaults(std::string_view spec, SModuleSerialFaults& f, std::string* error) {
  NumberedReplyFaults numbered(f, Millis{500});
  const bool ok = walkFaultItems(
      spec,
      [&](const FaultItem& item) -> std::string {
        if (item.key == "lose") {
          if (!item.hasValue) return "expected key=value";
          return takeLoseFault(item.value, 0, f.loseOneIn, f.loseSeed);
        }
        if (item.key != "status-at") return numbered.take(item);
        const auto colon = item.value.find(':');
        const auto n = colon == std::string_view::npos ? std::nullopt : faultNumber(item.value.substr(0, colon));
        const auto status = n ? faultNumber(item.value.substr(colon + 1), 0xFFFF) : std::nullopt;
        // A missing colon leaves n empty and ends here too. "3:0x0F01" gives reply 3 that status;
        // "0:5" is refused because replies count from 1.
        if (!n || *n == 0 || !status) return "expected N:STATUS";
        f.statusOf[static_cast<unsigned>(*n)] = static_cast<uint16_t>(*status);
        return {};
      },
      error);
  numbered.finish();
  return ok;
}

}  // namespace zym::sim
