/*
 * Plays a serial gateway with two module slots. Incoming bytes gather in pending_, where
 * receiveTimed() cuts out slot selections and request frames; handle() answers a request, run()
 * carries it to the selected slot's module, and shape() and timed() bend the reply as the
 * configured faults demand. A client selects a slot, opens it with command 1 and can then reach
 * the module. serve_ guards pending_ for the length of a receive, while mutex_ guards faults,
 * records, slot and link and is taken inside serve_, not the other way round.
 */
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unistd.h>

#include "dpram_engine.h"
#include "platform/clock.h"
#include "sim/due_replies.h"
#include "sim/faults.h"
#include "sim/peers.h"
#include "sim/xgateway.h"
#include "support/crc.h"

namespace zym::sim {
namespace {

using namespace std::chrono;

constexpr uint8_t kSlotPrefix[5] = {0xFF, 0xFF, 0x40, 0x01, 0x01};
// Five prefix bytes, a byte the reply normally echoes, the slot byte and two CRC bytes: 5 + 1 + 1
// + 2 = 9.
constexpr size_t kSlotFrame = 9;
// Length word, four bytes echoed from the request and the status word: 2 + 4 + 2 = 8, with the
// payload behind them.
constexpr size_t kReplyHeader = 8;
// Six header bytes and the CRC, so a request with an empty body. Shorter lengths are refused,
// which lets handle() subtract this without wrapping.
constexpr size_t kMinRequest = 8;
constexpr uint16_t kRegisterTries = 10;
constexpr uint16_t kFailed = 1, kNotOpen = 10, kBadArgument = VRS_BAD_PARAMETER;
constexpr size_t kSplitPiece = 7;
constexpr milliseconds kSplitPause{5};
constexpr milliseconds kCopyBehind{50};
constexpr uint8_t kStrayByte = 0x00;
// A full area read makes a reply of 8 + 590 + 2 = 600 bytes with header and CRC.
constexpr uint16_t kAreaReadMax = 590;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// CRC-16/MODBUS of the bytes before `at`, in the line's byte order.
void putCrc(std::vector<uint8_t>& frame) {
  // The CRC covers what the frame holds at this moment, so the length word and the header must be
  // final before the call.
  const uint16_t crc = CRC().Calculate(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc));
}

// Needs at least 2 bytes, or length - 2 wraps round; receiveTimed() calls it with 9 or with a
// length of 8 and up.
bool crcMatches(const uint8_t* frame, size_t length) {
  const uint16_t crc = CRC().Calculate(frame, length - 2);
  return frame[length - 2] == static_cast<uint8_t>(crc >> 8) && frame[length - 1] == static_cast<uint8_t>(crc);
}

// Builds a reply body by chained calls, high byte first: u32(0x12345678) appends 12 34 56 78.
struct Payload {
  std::vector<uint8_t> bytes;
  Payload& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Payload& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  Payload& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
  Payload& raw(const uint8_t* p, size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    return *this;
  }
};

}  // namespace

// The module's memory as the gateway reaches it: straight, with the board's
// reset line, LED and register-change wait.
class XGateway::SlotPort : public dpram::MemoryPort {
 public:
  explicit SlotPort(SModule& module) : m_(module) {}
  int32_t read(uint16_t address, uint8_t* buffer, uint16_t length) override {
    return m_.hostRead(address, buffer, length) ? 0 : kBadArgument;
  }
  int32_t write(uint16_t address, const uint8_t* buffer, uint16_t length) override {
    return m_.hostWrite(address, buffer, length) ? 0 : kBadArgument;
  }
  // The verify forms do one plain access and leave their last parameter unused, since no serial
  // line lies between the gateway and this memory.
  int32_t verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t) override {
    return read(address, buffer, length);
  }
  int32_t verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t) override {
    return write(address, buffer, length);
  }
  // The block carries the question in and the answer out: Code holds the command first and the
  // result afterwards. These commands return no data, so Length goes back as 0, on errors too.
  int32_t providerCommand(PscBlock* block) override {
    // Kept aside because the checks below need the length that the next line clears.
    const uint8_t length = block->Length;
    block->Length = 0;
    switch (block->Code) {
      case PSC_RESET_LINE:
        if (length != 1) return answer(block, PSC_ANSWER_WRONG_LENGTH);
        if (block->Data[0] > 1) return answer(block, PSC_ANSWER_BAD_PARAMETER);
        m_.setResetLine(block->Data[0] == 1);
        return answer(block, PSC_ANSWER_DONE);
      // The wait value comes low byte first, unlike the words in the line's frames: 0xE8, 0x03
      // gives 1000.
      case PSC_WAIT_INDICATION:
        if (length != 2) return answer(block, PSC_ANSWER_WRONG_LENGTH);
        // Indication events are latched, so a change before the wait counts.
        return answer(block, m_.waitIndication(block->Data[0] | block->Data[1] << 8) ? PSC_ANSWER_DONE
                                                                                     : PSC_ANSWER_TIMEOUT);
      case PSC_APPLICATION_LED:
        if (length != 2) return answer(block, PSC_ANSWER_WRONG_LENGTH);
        if (block->Data[0] != 0 || block->Data[1] > 2) return answer(block, PSC_ANSWER_BAD_PARAMETER);
        m_.setLed(block->Data[1]);
        return answer(block, PSC_ANSWER_DONE);
      default:
        return answer(block, PSC_ANSWER_NOT_SUPPORTED);
    }
  }

 private:
  static int32_t answer(PscBlock* block, uint32_t code) {
    block->Code = code;
    return code == PSC_ANSWER_DONE ? 0 : 1;
  }
  SModule& m_;
};

XGateway::XGateway() {
  for (auto& m : modules_) {
    m = std::make_unique<SModule>();
    m->start();
  }
}

XGateway::~XGateway() {
  // The pty stops first, because its service function may still be working on a request that uses
  // the modules.
  stop();
  for (auto& m : modules_) m->stop();
}

void XGateway::setFaults(const XGatewayFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  // Counting and drawing start afresh: request N now means the Nth one heard after this call, and
  // the same seed gives the same losses. Pending bytes, slot, link and records stay as they are.
  faultRequests_ = 0;
  lossState_ = faults.lossSeed;
  losses_ = {};
}

XGateway::Losses XGateway::losses() const {
  std::lock_guard lock(mutex_);
  return losses_;
}

std::string XGateway::powerUpText() const {
  std::lock_guard lock(mutex_);
  return faults_.powerUpText;
}

std::vector<std::array<uint8_t, 9>> XGateway::slotSelections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

std::vector<XGateway::Request> XGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void XGateway::clearRecords() {
  std::lock_guard lock(mutex_);
  selections_.clear();
  requests_.clear();
}

// Negative means that no slot is selected yet, which handle() answers with kFailed; an accepted
// selection makes it 0 or 1.
int XGateway::selectedSlot() const {
  std::lock_guard lock(mutex_);
  return slot_;
}

bool XGateway::linkOpen() const {
  std::lock_guard lock(mutex_);
  return linkOpen_;
}

// What remains after a receive is the possible start of a frame. Taking serve_ makes the caller
// wait until a receive in progress has finished.
bool XGateway::midFrame() {
  std::lock_guard serving(serve_);
  return !pending_.empty();
}

// Drops the delays, so late replies and copies keep their order here but not their timing.
std::vector<std::vector<uint8_t>> XGateway::receive(std::span<const uint8_t> bytes) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& b : receiveTimed(bytes)) out.push_back(std::move(b.bytes));
  return out;
}

// Gives the blocks of one reply their send times and applies the faults aimed at this request
// number. A silent gateway passes no blocks, and the early return keeps front() from being used on
// an empty list.
std::vector<XGateway::TimedBlock> XGateway::timed(std::vector<std::vector<uint8_t>> blocks,
                                                  const XGatewayFaults& faults, unsigned request) {
  std::vector<TimedBlock> out;
  if (blocks.empty()) return out;
  // The stray byte joins the first block instead of forming its own, so no pause can separate it
  // from the reply.
  if (faults.strayBefore.count(request)) blocks.front().insert(blocks.front().begin(), kStrayByte);
  // Taken before copies are added, as it marks where the copy starts: a reply in 2 pieces grows to
  // 4 blocks, and block 2 gets the 50 ms delay.
  const size_t pieces = blocks.size();
  if (faults.duplicateReply.count(request)) {
    for (size_t i = 0; i < pieces; ++i) blocks.push_back(blocks[i]);
    // The copy was made from a block that already had the stray byte; the fault puts it before the
    // first reply alone.
    if (faults.strayBefore.count(request)) blocks[pieces].erase(blocks[pieces].begin());
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    TimedBlock b{std::move(blocks[i]), milliseconds(0)};
    if (i == pieces) b.delay = kCopyBehind;
    out.push_back(std::move(b));
  }
  // A delay for this very request wins over the general one. Delaying the front block is enough,
  // because serve() queues the others behind it; fromRequest makes the delay count from the moment
  // the request was heard.
  if (auto late = faults.lateReply.find(request); late != faults.lateReply.end()) {
    out.front().delay = late->second;
    out.front().fromRequest = true;
  } else if (faults.lateAll) {
    out.front().delay = *faults.lateAll;
    out.front().fromRequest = true;
  }
  return out;
}

// Takes bytes in whatever portions they arrive and answers the frames that are complete, keeping
// the rest for the next call. serve_ is held throughout, so two callers cannot mix their bytes
// inside one pass or cut the same frame twice.
std::vector<XGateway::TimedBlock> XGateway::receiveTimed(std::span<const uint8_t> bytes) {
  std::lock_guard serving(serve_);
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<TimedBlock> out;
  auto take = [&](size_t n) {
    std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<long>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    return frame;
  };
  for (;;) {
    // A slot selection starts with bytes no request length can have.
    const size_t prefix = std::min(pending_.size(), sizeof kSlotPrefix);
    // Compares as many prefix bytes as have arrived: a lone 0xFF already matches and waits for the
    // other 8 bytes instead of being read as part of a length.
    if (prefix > 0 && std::equal(pending_.begin(), pending_.begin() + static_cast<long>(prefix), kSlotPrefix)) {
      if (pending_.size() < kSlotFrame) break;
      auto frame = take(kSlotFrame);
      if (!crcMatches(frame.data(), kSlotFrame)) continue;
      // Selections skip the request counter, the loss draws and timed(), so they do not shift the
      // numbers that request faults refer to.
      for (auto& block : shape(slotReply(frame.data()), false)) out.push_back({std::move(block), milliseconds(0)});
      continue;
    }
    if (pending_.size() < 2) break;
    // The length counts the whole frame, its own two bytes and the CRC included.
    const uint16_t length = be16(pending_.data());
    // Moves on by one byte at a time to find the next frame after noise. With 00 00 08 pending,
    // length 0 is refused, one byte goes, and 00 08 then reads as a valid length of 8.
    if (length < kMinRequest || length > kRequestMax) {
      pending_.erase(pending_.begin());  // not a frame start: look further
      continue;
    }
    if (pending_.size() < length) break;
    auto frame = take(length);
    if (!crcMatches(frame.data(), length)) continue;  // dropped unanswered
    XGatewayFaults faults;
    unsigned request;
    bool replyLost = false;
    {
      std::lock_guard lock(mutex_);
      faults = faults_;
      // Drawn before the request is counted, so an unheard request takes no number and leaves no
      // trace in the records or the module.
      if (loseOneIn(lossState_, faults.loseOneIn)) {
        ++losses_.requests;
        continue;  // not heard
      }
      request = ++faultRequests_;
      replyLost = loseOneIn(lossState_, faults.loseOneIn);
      if (replyLost) ++losses_.replies;
    }
    // The request is carried out even when its reply is to be lost: the module has then acted, and
    // a client that repeats the request makes it act twice.
    auto reply = timed(shape(handle(frame.data(), length), true), faults, request);
    if (replyLost) continue;
    for (auto& block : reply) out.push_back(std::move(block));
  }
  return out;
}

std::vector<uint8_t> XGateway::slotReply(const uint8_t* frame) {
  std::array<uint8_t, 9> request;
  std::memcpy(request.data(), frame, request.size());
  XGatewayFaults faults;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal is decided, so refused selections show up in the records too.
    selections_.push_back(request);
    faults = faults_;
    if (!faults.refuseSlot) {
      // The lowest bit alone picks the slot, so 3 selects slot 1, while the reply echoes the byte
      // unchanged. An accepted selection closes the link, even for the slot already selected, and
      // command 1 is needed again.
      slot_ = frame[6] & 1;
      linkOpen_ = false;
    }
  }
  std::vector<uint8_t> reply{0xFF, 0xFF, static_cast<uint8_t>(faults.refuseSlot ? 0xC0 : 0x40), 0x01, 0x01,
                             faults.slotTimeoutByte.value_or(frame[5]), frame[6]};
  putCrc(reply);
  return reply;
}

// Byte 2, the command in byte 3 and bytes 4 and 5 return unchanged in the reply; the body starts
// at byte 6 and ends before the CRC. The frame must have passed the length and CRC checks.
std::vector<uint8_t> XGateway::handle(const uint8_t* frame, size_t length) {
  const uint8_t command = frame[3];
  const uint8_t* body = frame + 6;
  const size_t n = length - kMinRequest;
  XGatewayFaults faults;
  int slot;
  bool open;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({command, frame[2], std::vector<uint8_t>(body, body + n)});
    // Copies are taken so that mutex_ is free again when run() calls selectedSlot(), which locks
    // it itself.
    faults = faults_;
    slot = slot_;
    open = linkOpen_;
  }
  uint16_t status = 0;
  std::vector<uint8_t> payload;
  // A configured status comes before the slot and link checks and keeps the command from running.
  // A configured 0 therefore reports success with an empty payload, and command 1 does not open
  // the link.
  if (auto it = faults.status.find(command); it != faults.status.end()) {
    status = it->second;
  } else if (slot < 0) {
    status = kFailed;  // no slot selected yet
  } else if (command == 1 || command == 2) {
    if (command == 1) dpram::setOpenState(state_[slot]);
    std::lock_guard lock(mutex_);
    linkOpen_ = command == 1;
  } else if (!open) {
    status = kNotOpen;
  } else {
    payload = run(command, body, n, &status);
  }
  std::vector<uint8_t> reply;
  reply.reserve(kReplyHeader + payload.size() + 2);
  reply.assign({0, 0, frame[2], frame[3], frame[4], frame[5], static_cast<uint8_t>(status >> 8),
                static_cast<uint8_t>(status)});
  if (status == 0)
    for (uint8_t b : payload) reply.push_back(b);
  // The CRC is still to come and counts too: a 4-byte payload gives 8 + 4 + 2 = 14, sent as 00 0E.
  // The length goes in before putCrc(), which covers it.
  const size_t total = reply.size() + 2;
  reply[0] = static_cast<uint8_t>(total >> 8);
  reply[1] = static_cast<uint8_t>(total);
  putCrc(reply);
  return reply;
}

// Sets *status on failure alone, so the caller must start it at 0. The engine lives for one
// request; what has to last between requests is in state_[slot].
std::vector<uint8_t> XGateway::run(uint8_t command, const uint8_t* p, size_t n, uint16_t* status) {
  const int slot = selectedSlot();
  SModule& m = module(slot);
  SlotPort port(m);
  dpram::DpramEngine engine(state_[slot], port, kRegisterTries, systemClock());
  auto fail = [&](uint32_t code) {
    *status = static_cast<uint16_t>(code);
    return std::vector<uint8_t>{};
  };
  // The read and write commands of an area lie 10 apart. The default serves 37, as 47 does not get
  // this far.
  auto areaOf = [](uint8_t c) {
    switch (c) {
      case 34: case 44: return dpram::Area::Control;
      case 35: case 45: return dpram::Area::Fieldbus;
      case 36: case 46: return dpram::Area::In;
      default: return dpram::Area::Out;
    }
  };
  Payload out;
  switch (command) {
    // These raw reads go straight to the module and bypass the engine. Command 5 needs two more
    // body bytes than command 3, though they are not used here.
    case 3: case 5: {
      if (n < (command == 3 ? 4u : 6u)) return fail(kBadArgument);
      std::vector<uint8_t> data(be16(p + 2));
      if (!m.hostRead(be16(p), data.data(), data.size())) return fail(kBadArgument);
      return data;
    }
    case 4: case 6: {
      const size_t head = command == 4 ? 4 : 6;
      // The size is tested first, so the count is not read from a body too short to hold it. The
      // body must then match exactly: command 4 writing 3 bytes has n = 4 + 3 = 7, and surplus
      // bytes are refused like missing ones.
      if (n < head || n != head + be16(p + 2)) return fail(kBadArgument);
      if (!m.hostWrite(be16(p), p + head, be16(p + 2))) return fail(kBadArgument);
      return {};
    }
    case 7:
      if (n < 1 || p[0] > 1) return fail(kBadArgument);
      m.setResetLine(p[0] == 1);
      return {};
    case 32: {
      if (n < 2) return fail(kBadArgument);
      VrsModuleInfo info{};
      info.Size = sizeof info;
      if (VrsResult r = engine.moduleInfo(&info, be16(p))) return fail(static_cast<uint32_t>(r));
      // The order and widths are the reply's layout: 2 + 2 + 2 + 4 + 2 + 2 + 2 + 2 + 1 = 19 bytes.
      out.u16(info.ModuleType).u16(info.FieldbusType).u16(info.ControlWord10).u32(info.ControlLong6);
      out.u16(info.BootloaderVersion).u16(info.ControlWord2).u16(info.ControlWord4).u16(info.ControlWord14);
      out.u8(info.ControlByte25);
      return out.bytes;
    }
    case 33: {
      if (n < 2) return fail(kBadArgument);
      VrsModuleStatus st{};
      st.Size = sizeof st;
      if (VrsResult r = engine.moduleStatus(&st, be16(p))) return fail(static_cast<uint32_t>(r));
      out.u16(st.ControlWord20).raw(st.ControlBytes26, 6).u16(st.ControlWord34).u8(st.ControlAreaFlag);
      return out.bytes;
    }
    case 34: case 35: case 36: case 37: {
      if (n < 6) return fail(kBadArgument);
      const uint16_t count = be16(p + 2);
      // Checked before the buffer is made and the engine is asked, so an oversized read has no
      // effect on the module.
      if (count > kAreaReadMax) return fail(kBadArgument);
      std::vector<uint8_t> data(count);
      if (VrsResult r = engine.readArea(areaOf(command), be16(p), data.data(), count, be16(p + 4)))
        return fail(static_cast<uint32_t>(r));
      return data;
    }
    case 38: {
      if (n < 2) return fail(kBadArgument);
      Mail mail{};
      if (VrsResult r = engine.receiveMail(&mail, be16(p))) return fail(static_cast<uint32_t>(r));
      uint8_t header[32];
      dpram::headerToWire(mail.Header, header);
      // At most 256 data bytes follow the 32 header bytes, whatever size the header gives, so the
      // payload ends at 288.
      out.raw(header, 32).raw(mail.Data, std::min<uint16_t>(mail.Header.DataSize, 256));
      return out.bytes;
    }
    case 39: case 40: case 41: {
      if (n < 3) return fail(kBadArgument);
      VrsResult r = command == 39   ? engine.releaseArea(p[2], be16(p))
                    : command == 40 ? engine.requestArea(p[2], be16(p))
                                    : engine.reset(p[2], be16(p));
      return r ? fail(static_cast<uint32_t>(r)) : std::vector<uint8_t>{};
    }
    case 42: {
      // One word and the 32-byte header make 34. With n = 40, 6 data bytes are copied and the rest
      // of the mail stays zero; bytes past 256 are left out.
      if (n < 34) return fail(kBadArgument);
      Mail mail{};
      dpram::headerFromWire(p + 2, &mail.Header);
      std::memcpy(mail.Data, p + 34, std::min<size_t>(n - 34, 256));
      VrsResult r = engine.sendMail(&mail, be16(p));
      return r ? fail(static_cast<uint32_t>(r)) : std::vector<uint8_t>{};
    }
    case 43: {
      if (n < 2) return fail(kBadArgument);
      VrsResult r = engine.setDpramSize(be16(p));
      return r ? fail(static_cast<uint32_t>(r)) : std::vector<uint8_t>{};
    }
    case 44: case 45: case 46: {
      if (n < 6 || n != 6u + be16(p + 2)) return fail(kBadArgument);
      VrsResult r = engine.writeArea(areaOf(command), be16(p), p + 6, be16(p + 2), be16(p + 4));
      return r ? fail(static_cast<uint32_t>(r)) : std::vector<uint8_t>{};
    }
    default:
      return fail(kFailed);
  }
}

// Works on the finished frame, after the command has run, so a silent gateway still acts on
// requests. The selection reply has no length word, which is why that fault is limited to request
// replies.
std::vector<std::vector<uint8_t>> XGateway::shape(std::vector<uint8_t> reply, bool isRequestReply) {
  XGatewayFaults faults;
  {
    std::lock_guard lock(mutex_);
    faults = faults_;
  }
  if (faults.silent) return {};
  if (isRequestReply && faults.lengthWord) {
    reply[0] = static_cast<uint8_t>(faults.lengthWord >> 8);
    reply[1] = static_cast<uint8_t>(faults.lengthWord);
  }
  // Flipping fixed bits changes the last CRC byte whatever its value, so the check is sure to
  // fail.
  if (faults.badCrc) reply.back() ^= 0x5A;
  if (!faults.splitReplies) return {std::move(reply)};
  std::vector<std::vector<uint8_t>> pieces;
  // A 16-byte reply leaves as pieces of 7, 7 and 2 bytes; min() keeps the last one within the
  // reply.
  for (size_t i = 0; i < reply.size(); i += kSplitPiece)
    pieces.emplace_back(reply.begin() + static_cast<long>(i),
                        reply.begin() + static_cast<long>(std::min(reply.size(), i + kSplitPiece)));
  return pieces;
}

// ---- on a pseudo-terminal ----

bool XGateway::startOnPty(std::string_view comName, std::string* error) {
  if (!pty_.start([this](PtyPeer::Context& ctx) { serve(ctx); }, error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

void XGateway::stop() { pty_.stop(); }

void XGateway::serve(PtyPeer::Context& ctx) {
  if (const std::string text = powerUpText(); !text.empty())
    ctx.channel.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                      milliseconds(1000));
  // Blocks go out in turn: a late reply holds back every block behind it.
  DueReplies queue;
  std::vector<uint8_t> buf(1024);
  while (!ctx.stop.requested()) {
    // Idle, it sleeps until a byte comes or a queued block falls due.
    IoResult r = ctx.channel.readSome(buf, queue.readWait(milliseconds(1000)));
    if (r.count > 0) {
      // Read once per portion, before handling, so late replies count from the arrival of the
      // bytes and not from the end of the module's work.
      const auto heard = steady_clock::now();
      for (auto& b : receiveTimed(std::span<const uint8_t>(buf.data(), r.count))) {
        // The earliest time that keeps the order. With an empty queue, a reply heard at 0 ms and
        // split in three goes out at 0, 5 and 10 ms; a first piece held until 1000 ms moves the
        // second to 1005.
        const auto behind = std::max(queue.last(), heard) + (queue.empty() ? milliseconds(0) : kSplitPause);
        queue.push(b.fromRequest ? std::max(heard + b.delay, behind) : behind + b.delay, std::move(b.bytes));
      }
    }
    for (const std::vector<uint8_t>& block : queue.takeDue()) ctx.channel.write(block, milliseconds(1000));
  }
}

// ---- behind the remote path server ----

namespace {

// Answers inside write(), with no thread or timing of its own. It holds a plain reference, so the
// gateway must outlive it, and devices made from one gateway share its slot, link and pending
// bytes.
class GatewayDevice : public QueuedSerialDevice {
 public:
  explicit GatewayDevice(XGateway& gateway) : gateway_(gateway) {}
  void close() override {
    clearQueued();
    QueuedSerialDevice::close();
  }
  size_t write(std::span<const uint8_t> data, milliseconds) override {
    for (const auto& b : gateway_.receive(data)) queue(b);
    return data.size();
  }

 private:
  XGateway& gateway_;
};

}  // namespace

std::shared_ptr<SerialDevice> XGateway::serialDevice() { return std::make_shared<GatewayDevice>(*this); }

// ---- zymsim ----

const char* xgatewayFaultKeysHelp() {
  return "  duplicate-at=N   the reply to request N goes out twice, the copy 50 ms behind\n"
         "  stray-at=N       one stray byte (0x00) goes out right before the reply to request N\n"
         "  late-at=N        the reply to request N goes out late-ms after the request\n"
         "  late-all         the reply to every request goes out late-ms after the request\n"
         "  late-ms=MS       how late (default 1000)\n"
         "  (late replies keep their order: later replies queue behind them)\n"
         "  power-up         (x-gateway) a power-up text waits on the line when it starts\n"
         "  lose=N[:SEED]    a noisy line: one request in N is not heard, one reply in N is lost,\n"
         "                   drawn from a generator seeded with SEED (default 1: same seed, same losses)\n"
         "  (gateway requests counted from 1, slot selections apart; keys but late-all and power-up may repeat)\n";
}

bool parseXGatewayFaults(std::string_view spec, XGatewayFaults& f, std::string* error) {
  // The 1000 ms default is also stated in the help text; change both together.
  NumberedReplyFaults numbered(f, milliseconds{1000});
  const bool ok = walkFaultItems(
      spec,
      [&](const FaultItem& item) -> std::string {
        if (item.key == "lose") {
          if (!item.hasValue) return "expected key=value";
          return takeLoseFault(item.value, 2, f.loseOneIn, f.lossSeed);
        }
        if (item.text != "power-up") return numbered.take(item);
        f.powerUpText = "\r\nX-gateway firmware started\r\n";
        return {};
      },
      error);
  numbered.finish();
  return ok;
}

namespace {

int runPeer(const std::vector<std::string>& args) {
  auto comName = [](const std::string& a) {
    return a.size() > 3 && a.compare(0, 3, "COM") == 0 &&
           a.find_first_not_of("0123456789", 3) == std::string::npos;
  };
  std::string port;
  XGatewayFaults faults;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    // A trailing --faults without a value falls through to the bad argument message, as does a
    // second COM name.
    if (args[i] == "--faults" && i + 1 < args.size()) {
      if (!parseXGatewayFaults(args[++i], faults, &error)) {
        std::fprintf(stderr, "x-gateway: %s\n", error.c_str());
        return 2;
      }
    } else if (comName(args[i]) && port.empty()) {
      port = args[i];
    } else {
      std::fprintf(stderr, "x-gateway: bad argument \"%s\" (give [COMn] [--faults SPEC])\n", args[i].c_str());
      return 2;
    }
  }
  XGateway gateway;
  // Set before the start, because serve() fetches the power-up text as soon as it runs.
  gateway.setFaults(faults);
  std::string error;
  if (!gateway.startOnPty(port, &error)) {
    std::fprintf(stderr, "x-gateway: %s\n", error.c_str());
    return 1;
  }
  std::printf("x-gateway: on %s%s%s (slots Lower and Upper hold S-family modules)\n",
              gateway.pty().slavePath().c_str(), port.empty() ? "" : " as ", port.c_str());
  if (!port.empty()) printMappedHive(port);
  // The process stays in the loop below, so without a flush a reader on a pipe might not see the
  // path until the end.
  std::fflush(stdout);
  while (!stopRequested()) usleep(100 * 1000);
  return 0;
}

PeerRegistrar g_registrar({"x-gateway", "[COMn] [--faults SPEC]  serial gateway with two S-family module slots",
                           runPeer});

}  // namespace

}  // namespace zym::sim
