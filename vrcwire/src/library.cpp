#include "library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/line_time.h"
#include "views.h"

namespace zym::vrcwire {
namespace {

constexpr uint32_t kTickMs = 100;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kTicksPerSecond = 10;
// After a framing error the rest of the broken reply is let in and dropped.
constexpr uint32_t kSettleMs = 1000;
// The line's speed (8N1) and the longest reply.
constexpr uint32_t kBaud = 38400;
constexpr size_t kLongestReply = kMaxTelegramData + 5;
// A reply's bytes follow each other closely; a parse without a new byte for
// this long has stalled.
constexpr uint32_t kReplyGapTicks = 2;
constexpr uint8_t kConfigDownloadCommand = 0x21;
// A mail telegram's time on the line, and how often a mail waits for stale
// input to end before it goes anyway.
constexpr uint32_t kMailLineMs = lineTimeMs(kMailTelegramSize, kBaud);
constexpr int kMailDrainRounds = 5;

// A reply repeats its request's command, with bit 7 set when the module
// refuses it; a refused configuration packet comes back with bits 0x40 and
// 0x10 set instead.
bool replyNames(uint8_t reply, uint8_t request) {
  if (reply == request || reply == (request | 0x80)) return true;
  return request == kConfigDownloadCommand && (reply & 0x50) == 0x50;
}

bool reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// A request of requestBytes and a longest reply on the line, and one tick:
// the receiver looks at the port on its own pace, so a reply that came is
// seen up to a tick later.
uint32_t lineMsFor(size_t requestBytes) { return lineTimeMs(requestBytes + kLongestReply, kBaud) + kTickMs; }

}  // namespace

Globals& globals() {
  static Globals g;
  return g;
}

void wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

int16_t stateOfReceive(int result) {
  switch (result) {
    case kReceived: return 0;
    case kReceiveTimeout: return 2;
    case kReceiveCommError: return 3;
    default: return 6;
  }
}

void Library::sleepMs(uint32_t ms) { clock().sleepMs(ms); }

std::shared_ptr<Library> Library::create(bool showDebug) {
  installViews();
  std::shared_ptr<Library> lib(new Library());
  lib->callerThread_ = std::this_thread::get_id();
  lib->trace_ = std::make_shared<TDebugForm>(showDebug);
  lib->config_ = std::make_shared<CONFIG>();
  lib->trace("CONFIG: Timer thread started.");
  Library* self = lib.get();
  lib->tickThread_ = std::thread([self] {
    while (!self->tickStop_.load()) {
      clock().sleepMs(kTickMs);
      if (self->tickStop_.load()) break;
      self->tickCount_.fetch_add(1);
    }
  });
  lib->hasCrc_ = true;
  return lib;
}

Library::~Library() {
  // close() normally ran; this only covers a library dropped without it.
  tickStop_ = true;
  if (tickThread_.joinable()) tickThread_.join();
  if (worker_ && worker_->thread.joinable()) worker_->thread.join();
  wipeOutgoing();
}

void Library::close() {
  if (closed_.exchange(true)) return;
  trace("VRCWIRE: Closing DLL.");
  stopRequested = true;
  if (worker_) {
    std::shared_ptr<Worker> w = worker_;
    // Pump while waiting: the worker may wait for a message box or post.
    ++pumpDepth_;
    while (!w->finished.load()) {
      ui::processMessages();
      sleepMs(1);
    }
    --pumpDepth_;
    if (w->thread.joinable()) w->thread.join();
    worker_.reset();
  }
  tickStop_ = true;
  if (tickThread_.joinable()) tickThread_.join();
  wipeOutgoing();
  config_.reset();
  {
    std::lock_guard lock(portMutex_);
    port_.reset();
  }
  // Whatever the worker posted runs now, while the library is still loaded.
  ui::drainPosted();
  trace_.reset();
}

// ---------------------------------------------------------------- port ----

bool Library::openComPort(const std::string& name) {
  // The old port is closed first, even when the new one then fails.
  {
    std::lock_guard lock(portMutex_);
    port_.reset();
  }
  std::string error;
  auto ser = SER::open(name, &error);
  if (!ser) {
    if (traceEnabled()) trace("VRCWIRE: " + error);
    return false;
  }
  std::lock_guard lock(portMutex_);
  port_ = std::move(ser);
  // A new line owes nothing.
  ledgerStale_ = true;
  return true;
}

bool Library::closeComPort() {
  std::lock_guard lock(portMutex_);
  if (!port_) return false;
  port_.reset();
  ledgerStale_ = true;
  return true;
}

bool Library::hasPort() {
  std::lock_guard lock(portMutex_);
  return port_ != nullptr;
}

bool Library::readPort(std::vector<uint8_t>& bytes) {
  std::lock_guard lock(portMutex_);
  if (!port_) return false;
  bool vanished = false;
  bytes = port_->Read(&vanished);
  if (vanished) {
    port_.reset();
    ledgerStale_ = true;
    return false;
  }
  return true;
}

Library::WriteOutcome Library::writePort(std::span<const uint8_t> bytes) {
  std::lock_guard lock(portMutex_);
  if (!port_) return WriteOutcome::NoPort;
  switch (port_->Write(bytes)) {
    case SER::WriteResult::Ok: return WriteOutcome::Written;
    case SER::WriteResult::Vanished:
      // The device has gone: the library has no port from now on.
      port_.reset();
      return WriteOutcome::Failed;
    case SER::WriteResult::Failed: break;
  }
  return WriteOutcome::Failed;
}

bool Library::sendMail(const Mail& mail) {
  std::lock_guard lock(portMutex_);
  if (!port_) return false;
  const SER::WriteResult r = port_->SendMail(mail);
  if (r == SER::WriteResult::Vanished) port_.reset();
  return r == SER::WriteResult::Ok;
}

void Library::clearMailInput(MailFrameReceiver& receiver) {
  receiver.reset();
  // The flash loader answers mails only: no telegram's answer is coming.
  ledger_.clear();
  // Frames are found by position alone, so a stray byte must not lead, nor
  // the tail of a frame that was still arriving: while something was
  // waiting, the rest of a frame is let in and dropped too. Every pause is
  // followed by a drop, the last one included.
  for (int i = 0; discardInput() > 0 && i < kMailDrainRounds; ++i) sleepMs(kMailLineMs);
}

Library::MailPoll Library::pollMail(MailFrameReceiver& receiver) {
  std::vector<uint8_t> bytes;
  if (!readPort(bytes)) return MailPoll::NoPort;
  if (bytes.empty() && !receiver.hasRest()) return MailPoll::Nothing;
  auto frame = receiver.poll(bytes);
  if (!frame) return MailPoll::Nothing;
  tracef("FWDL: Ber\u00e4knad> %x", frame->computed);
  tracef("FWDL: Mottagen> %4x", frame->received);
  if (frame->crcMatches) {
    trace("FWDL: Correct telegram CRC");
    return MailPoll::Answer;
  }
  trace("FW_DL: CRC doesn't match");
  return MailPoll::CrcMismatch;
}

size_t Library::discardInput() {
  std::vector<uint8_t> dropped;
  readPort(dropped);
  return dropped.size();
}

// --------------------------------------------------------------- trace ----

void Library::trace(std::string line) {
  if (!traceEnabled()) return;
  if (onCallerThread()) {
    trace_->AddLine(line);
    return;
  }
  ui::post([form = trace_, line = std::move(line)] { form->AddLine(line); });
}

void Library::tracef(const char* format, ...) {
  if (!traceEnabled()) return;
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  trace(buf);
}

void Library::postBusy(bool busy) {
  ui::post([busy] { ui::setBusy(busy); });
}

void Library::postProgressOpen(const std::shared_ptr<CONFIG>& config, const std::string& title, int maximum) {
  ui::post([config, title, maximum] { config->progress().open(title, maximum); });
}

void Library::postProgressStep(const std::shared_ptr<CONFIG>& config) {
  ui::post([config] { config->progress().step(); });
}

void Library::postProgressClose(const std::shared_ptr<CONFIG>& config) {
  ui::post([config] { config->progress().close(); });
}

ui::Answer Library::workerBox(const std::string& caption, const std::string& text, ui::Icon icon) {
  if (onCallerThread()) return ui::messageBox(caption, text, ui::Buttons::Ok, icon);
  return ui::messageBoxFromWorker(caption, text, ui::Buttons::Ok, icon);
}

// ------------------------------------------------------------ telegrams ----

void Library::wipeOutgoing() {
  // The outgoing telegram may hold a password.
  if (!outgoing_.empty()) wipe(outgoing_.data(), outgoing_.size());
  outgoing_.clear();
  outgoing_.shrink_to_fit();
}

void Library::SendTelegram(uint8_t command, std::span<const uint8_t> data, uint8_t tries, uint8_t firstTimeoutS,
                           uint32_t allowanceMs) {
  if (ledgerStale_.exchange(false)) ledger_.clear();
  if (!outgoing_.empty()) {
    // Every copy of the last telegram that drew no reply may still draw one.
    const uint8_t last = outgoing_[1];
    owed_[last] = static_cast<uint8_t>(std::min(writes_ > seen_ ? writes_ - seen_ : 0u, 255u));
    previousCommand_ = last;
  }
  // Answers still coming for earlier telegrams would be taken for this
  // one's: they are let in and dropped first.
  settleOwed(lineMsFor(outgoing_.empty() ? 5 : outgoing_.size()));
  holdMs_ = 0;
  wipeOutgoing();
  outgoing_ = buildTelegram(command, data);
  tries_ = tries;
  firstTimeout_ = firstTimeoutS;
  limit_ = static_cast<uint32_t>(tries) * kTicksPerSecond;
  // The receiver waits up to the first time-out, within the limit, before
  // it writes the telegram again or gives up: a telegram given more than the
  // protocol's second (the production test's 29 s) is slow by design, and
  // that time is the module's to take like the caller's own allowance.
  const uint32_t firstWaitMs = std::min<uint32_t>(firstTimeoutS, tries) * 1000u;
  grant_ = {kReplyGrantMs, (firstWaitMs > kReplyGrantMs ? firstWaitMs - kReplyGrantMs : 0) + allowanceMs};
  // From now on a reply of this command cannot be told from this telegram's own.
  owed_[command] = 0;
  writes_ = 0;
  seen_ = 0;
  // A late reply to an earlier telegram must not pass for this one's reply.
  discardInput();
  const WriteOutcome w = writePort(outgoing_);
  writeFailed_ = w == WriteOutcome::Failed;
  if (w == WriteOutcome::Written) {
    writes_ = 1;
    bookWrite();
  }
}

void Library::bookWrite() {
  const uint64_t now = clock().nowMs();
  if (writes_ <= 1) {
    firstWriteMs_ = now;
    ledger_.sent(now, grant_);
  } else {
    ledger_.resent(now);
  }
}

void Library::settleOwed(uint32_t lineMs) {
  if (ledger_.owed() == 0) return;
  ReplyRecord dropped{};
  ReplyAssembler assembler(dropped);
  std::vector<uint8_t> pending;
  size_t at = 0;
  // One whole reply (a corrupted one included: it still was the module's
  // answer) per call; bytes that cannot begin a reply are skipped.
  auto awaitOne = [&](uint64_t deadlineMs) {
    // A module that answered a resent telegram late answers its other
    // copies as late, one after the other.
    if (holdMs_ > 0) deadlineMs = std::max(deadlineMs, clock().nowMs() + holdMs_ + lineMs);
    for (;;) {
      while (at < pending.size()) {
        switch (assembler.feed(pending[at++])) {
          case ReplyAssembler::Step::More: break;
          case ReplyAssembler::Step::Complete:
            assembler.reset();
            forgetOwed(dropped.command);
            return AnswerLedger::Await::Answer;
          case ReplyAssembler::Step::CrcMismatch:
            assembler.reset();
            return AnswerLedger::Await::Answer;
          case ReplyAssembler::Step::NotStx:
          case ReplyAssembler::Step::Overrun: assembler.reset(); break;
        }
      }
      if (stopRequested) return AnswerLedger::Await::Failed;
      if (clock().nowMs() >= deadlineMs) return AnswerLedger::Await::Quiet;
      sleepMs(kPollMs);
      std::vector<uint8_t> bytes;
      if (!readPort(bytes)) return AnswerLedger::Await::Failed;
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
      at = 0;
      pending.insert(pending.end(), bytes.begin(), bytes.end());
    }
  };
  // Whatever is queued already is looked at before any wait.
  if (!readPort(pending)) return;
  ledger_.settle(clock(), lineMs, awaitOne);
}

bool Library::namesEarlierTelegram(uint8_t replyCommand) const {
  if (outgoing_.empty() || replyNames(replyCommand, outgoing_[1])) return false;
  const uint8_t named = replyCommand & 0x7F;
  return owed_[named] > 0 || previousCommand_ == named;
}

void Library::forgetOwed(uint8_t replyCommand) {
  uint8_t& owed = owed_[replyCommand & 0x7F];
  if (owed > 0) --owed;
}

int Library::ReceiveTelegram(ReplyLength length) {
  // A telegram that never fully left cannot be answered.
  if (writeFailed_) return kReceiveCommError;
  const uint8_t command = outgoing_.empty() ? 0 : outgoing_[1];
  const uint32_t before = tickCount();
  while (tickCount() == before) sleepMs(kPollMs);
  const uint32_t start = tickCount();
  uint32_t deadline = start + firstTimeout_ * kTicksPerSecond;
  ReplyAssembler assembler(reply_);
  std::vector<uint8_t> bytes;
  uint32_t lastByte = start;
  for (;;) {
    // What has arrived is taken before a resend is due, so that a reply
    // already here is not cut by the resend.
    if (!readPort(bytes)) return kReceiveCommError;
    if (!bytes.empty()) lastByte = tickCount();
    for (size_t i = 0; i < bytes.size(); ++i) {
      switch (assembler.feed(bytes[i])) {
        case ReplyAssembler::Step::More: break;
        case ReplyAssembler::Step::Complete: {
          assembler.reset();
          const uint64_t arrived = clock().nowMs();
          // An answer to an earlier telegram that arrived after this one went
          // out: not this telegram's answer, which may still come. The
          // earlier telegram was written off before this one went, so the
          // ledger owes it nothing either.
          if (namesEarlierTelegram(reply_.command)) {
            forgetOwed(reply_.command);
            break;
          }
          if (reply_.command == command && (reply_.length < length.min || reply_.length > length.max)) break;
          ledger_.answered(arrived);
          if (replyNames(reply_.command, command)) ++seen_;
          // After a resend this may be the first copy's answer, as late as it
          // came: the other copies' answers may follow as late.
          if (writes_ > 1)
            holdMs_ = std::min<uint64_t>(arrived - std::min(arrived, firstWriteMs_),
                                         grant_.allowanceMs + uint64_t{kCeilingFactor} * grant_.replyMs);
          // The other copies' answers stay owed; the next telegram waits
          // them out. Bytes read behind this reply are dropped by it too.
          return kReceived;
        }
        case ReplyAssembler::Step::CrcMismatch:
          // Some answer, garbled: whose, and so how late, cannot be told.
          ledger_.answeredUntimed();
          deadline = tickCount() + kTicksPerSecond;
          break;
        case ReplyAssembler::Step::NotStx:
          trace("MAIN: Not an STX");
          [[fallthrough]];
        case ReplyAssembler::Step::Overrun:
          sleepMs(kSettleMs);
          discardInput();
          // The broken reply, dropped with whatever followed it, was the
          // module's answer.
          ledger_.answeredUntimed();
          return kReceiveCommError;
      }
    }
    if (reached(tickCount(), deadline)) {
      // A reply whose bytes are still coming in is left to finish (its tail
      // would otherwise start a new parse and look like a stray byte); a
      // parse that has stalled starts again.
      if (!assembler.inProgress() || tickCount() - lastByte >= kReplyGapTicks) assembler.reset();
      if (tries_ > 1) {
        const WriteOutcome w = writePort(outgoing_);
        if (w != WriteOutcome::Written) return kReceiveCommError;
        ++writes_;
        bookWrite();
      }
      deadline = tickCount() + kTicksPerSecond;
    }
    if (tickCount() - start >= limit_) return kReceiveTimeout;
    sleepMs(kPollMs);
  }
}

// ------------------------------------------------------------- requests ----

bool Library::pumpUntil(const std::function<bool()>& done, uint32_t pauseMs) {
  // Holding ourselves keeps this object alive when a handler run by the pump
  // closes the library.
  std::shared_ptr<Library> self = shared_from_this();
  ++pumpDepth_;
  while (!done()) {
    ui::processMessages();
    if (closed()) {
      --pumpDepth_;
      return false;
    }
    if (done()) break;
    sleepMs(pauseMs == 0 ? 1 : pauseMs);
  }
  --pumpDepth_;
  // What the worker posted before its final state runs now.
  ui::drainPosted();
  return !closed();
}

bool Library::freeWorker(bool traceIt) {
  std::shared_ptr<Worker> w = worker_;
  if (!w) return true;
  if (traceIt) trace("CONFIG: thread deleted.");
  if (!pumpUntil([&w] { return w->finished.load(); }, 1)) return false;
  if (w->thread.joinable()) w->thread.join();
  if (worker_ == w) worker_.reset();
  return true;
}

int16_t Library::start(const char* startLine, Body body, Wait wait) {
  if (closed()) return 6;
  if (!hasPort()) {
    // A running request keeps its state word; it publishes its own outcome.
    if (state() != 1) setState(4);
    return 4;
  }
  if (worker_) {
    // Called from a handler while this thread already waits for the running
    // request: waiting for it here as well could never end first.
    if (pumpDepth_ > 0 && !worker_->finished.load()) return 1;
    if (!freeWorker(true)) return 6;
  }
  if (state() == 1) return 1;
  setState(1);
  trace(startLine);
  auto w = std::make_shared<Worker>();
  // Plain pointers: close() and every free of the worker join it before
  // either object goes, and a worker must never hold the last reference.
  Library* self = this;
  Worker* raw = w.get();
  worker_ = w;
  w->thread = std::thread([self, raw, body = std::move(body)]() mutable {
    int16_t final = 6;
    try {
      final = body(*self);
    } catch (...) {
      final = 6;
    }
    body = nullptr;  // drops the request's copies (a password) before publishing
    self->setState(final);
    raw->finished.store(true);
  });
  switch (wait) {
    case Wait::None: return 0;
    case Wait::Pause100:
      if (!pumpUntil([this] { return state() != 1; }, 100)) return 6;
      return 0;
    case Wait::Pause0:
      if (!pumpUntil([this] { return state() != 1; }, 0)) return 6;
      return 0;
  }
  return 0;
}

namespace {
const char* errorCodeName(uint8_t code) {
  switch (code & 0x7F) {
    case 1: return "ERROR_ILLEGAL_COMMAND";
    case 2: return "ERROR_ILLEGAL_DATA_SIZE";
    case 3: return "ERROR_ILLEGAL_STATE";
    case 4: return "ERROR_CONFIGURATION_NOT_AVAILABLE";
    case 5: return "ERROR_ILLEGAL_OPERATION";
    case 15: return "ERROR_ILLEGAL_OTHER";
    default: return "default";
  }
}
}  // namespace

int16_t Library::commandResponse(uint8_t* length, uint8_t** data) {
  if (length) *length = 0;
  int16_t s = state();
  if (s == 1) return 1;
  tracef("CONFIG: CommandResponse %d", s);
  if (s == 0) {
    if (length) *length = reply_.length;
    if (reply_.length != 0) {
      if (reply_.command & 0x80) {
        trace(std::string("CONFIG: Error code: ") + errorCodeName(reply_.data[0]));
        s = 5;
        setState(5);
      } else if (reply_.command == 0x30 && traceEnabled()) {
        trace("CONFIG: Status codes:");
        std::string codes;
        char one[8];
        for (int i = 0; i < 16; ++i) {
          std::snprintf(one, sizeof one, "0x%x ", reply_.data[i]);
          codes += one;
        }
        trace(codes);
      }
      if (data) *data = reply_.data;
    }
  }
  if (worker_ && !freeWorker(true)) return 6;
  return s;
}

}  // namespace zym::vrcwire
