/*
 * Plays a module behind a dual-port memory: a host works on the window through hostRead and
 * hostWrite or straight through shared memory, and tick() does the module's side. A tick looks at
 * the reset line first, then moves the state from power-on or reset through booting to running,
 * where it answers area requests and mails. The two sides signal through one register byte each,
 * and a changed module register raises an indication. start() runs tick() on a thread that sleeps
 * until a poke or a due time; a caller can also call tick() itself and ask nextDue() when to come
 * back.
 */
#include "sim/smodule.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zym::sim {
namespace {

constexpr uint8_t kAreaBits = 0x07;
constexpr uint8_t kRequestBits = 0x18;
constexpr uint8_t kHandshakeBits = 0x1F;  // the bits of the application register an area request uses
// A bit of the module register. In the application register the same position belongs to
// kRequestBits, so the two masks must not be mixed.
constexpr uint8_t kControlLocked = 0x10;
constexpr uint8_t kMailFromModuleBit = 0x40;
constexpr uint8_t kMailToModuleBit = 0x80;
constexpr uint16_t kHeaderSize = 32;
constexpr uint16_t kDataMax = 256;
constexpr uint64_t kRunningPeriodMs = 1;

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// Until setMailHandler replaces it, the handler answers each mail with a copy of itself.
SModule::SModule() : mem_(own_.data()) { handler_ = [](const Mail& m) { return std::optional<Mail>(m); }; }

// Only the pointer is kept: the memory stays the caller's and has to outlive the module and its
// thread.
SModule::SModule(uint8_t* memory) : mem_(memory) {
  handler_ = [](const Mail& m) { return std::optional<Mail>(m); };
}

SModule::~SModule() { stop(); }

// Due times are counts of this clock, which lets nextDue() and start() turn them back into
// steady_clock points for a wait.
uint64_t SModule::nowMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Register bytes may be touched by the host at any moment (a shared window),
// so they are read and written as single atomic bytes.
uint8_t SModule::load(uint16_t address) const { return __atomic_load_n(mem_ + address, __ATOMIC_ACQUIRE); }
void SModule::store(uint16_t address, uint8_t value) { __atomic_store_n(mem_ + address, value, __ATOMIC_RELEASE); }

uint8_t SModule::appRegister() const { return load(kAppRegister); }
uint8_t SModule::moduleRegister() const { return load(kModuleRegister); }

bool SModule::hostRead(uint16_t address, uint8_t* buffer, size_t length) {
  if (size_t{address} + length > kSize || (!buffer && length)) return false;
  std::lock_guard lock(mutex_);
  // The module's thread sleeps while nothing is due, so the running word
  // takes its step when the host looks at it.
  if (address < kRunningWord + 2 && address + length > kRunningWord && state_ == State::Running)
    stepRunningWord(nowMs());
  if (length) std::memcpy(buffer, mem_ + address, length);
  return true;
}

bool SModule::hostWrite(uint16_t address, const uint8_t* buffer, size_t length) {
  if (size_t{address} + length > kSize || (!buffer && length)) return false;
  {
    std::lock_guard lock(mutex_);
    if (length) std::memcpy(mem_ + address, buffer, length);
    // Counted under the mutex: a write that lands after the module's thread took its count makes
    // the two differ, so the thread does not go to sleep over it.
    ++pokes_;
  }
  wake_.notify_all();
  return true;
}

void SModule::setResetLine(bool high) {
  // The latch is set before the line moves. A pulse that is low and high again between two ticks
  // leaves resetLine_ high, and then the latch alone tells tick() of it.
  if (!high) resetLatched_ = true;
  resetLine_ = high;
  {
    std::lock_guard lock(mutex_);
    ++pokes_;
  }
  wake_.notify_all();
}

// Indications are counted, not queued: with 5 raised and 3 consumed the call returns true at once
// and marks all 5 consumed. False means that the timeout passed without a new one.
bool SModule::waitIndication(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const bool event =
      eventCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return events_.load() != consumed_; });
  consumed_ = events_.load();
  return event;
}

void SModule::setIdentity(const SModuleIdentity& identity) {
  std::lock_guard lock(mutex_);
  identity_ = identity;
  // In the other states the identity just waits in identity_ until boot() writes it.
  if (state_ == State::Running) writeIdentity();
}

void SModule::setFaults(const SModuleFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

void SModule::setMailHandler(MailHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SModule::setControlAreaLocked(bool locked) {
  std::lock_guard lock(mutex_);
  controlLocked_ = locked;
  if (state_ == State::Running) {
    uint8_t v = load(kModuleRegister);
    setModuleRegister(locked ? (v | kControlLocked) : (v & ~kControlLocked));
  }
}

void SModule::setIndicationHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Mail> SModule::receivedMails() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Runs with mutex_ held, so a waiter cannot miss the new count between its check and its sleep.
// The hook runs under that lock too and should do little more than note the event.
void SModule::signalIndication() {
  ++events_;
  eventCv_.notify_all();
  if (hook_) hook_();
}

// Publishes what was written before it: a host that sees the new bit must also find the mail or
// identity behind it, hence the fence ahead of the store. Writing the same value again raises no
// indication.
void SModule::setModuleRegister(uint8_t value) {
  const uint8_t old = load(kModuleRegister);
  std::atomic_thread_fence(std::memory_order_release);
  store(kModuleRegister, value);
  if (value != old) signalIndication();
}

void SModule::writeIdentity() {
  uint8_t* c = mem_ + kControlArea;
  const SModuleIdentity& id = identity_;
  putBe16(c + 0, id.bootloaderVersion);
  putBe16(c + 2, id.controlWord2);
  putBe16(c + 4, id.controlWord4);
  // High word first: 0x12345678 becomes the bytes 12 34 56 78 at offsets 6 to 9.
  putBe16(c + 6, static_cast<uint16_t>(id.controlLong6 >> 16));
  putBe16(c + 8, static_cast<uint16_t>(id.controlLong6));
  putBe16(c + 10, id.controlWord10);
  putBe16(c + 12, id.fieldbusType);
  putBe16(c + 14, id.controlWord14);
  c[25] = id.controlByte25;
  std::memcpy(c + 26, id.controlBytes26.data(), 6);
  putBe16(c + 32, id.moduleType);
  putBe16(c + 34, id.controlWord34);
}

// Fills the window before the register is written, because the register's indication tells the
// host that the rest is ready. Copying bits 6 and 7 from the application register makes both pairs
// equal, which means empty: 0x80 there gives 0x80 here.
void SModule::boot(uint64_t now) {
  writeIdentity();
  runningWord_ = 0;
  putBe16(mem_ + kRunningWord, runningWord_);
  lastRunningStep_ = now;
  const uint8_t app = load(kAppRegister);
  // Request bits that already stand at start-up count as seen; the host has to change them before
  // an area is granted.
  lastAreaBits_ = app & kHandshakeBits;
  areaDue_.reset();
  takeDue_.reset();
  taken_.reset();
  answer_.reset();
  answerDue_.reset();
  // Mailboxes start empty in both directions; no area is granted.
  const uint8_t value = static_cast<uint8_t>((app & (kMailToModuleBit | kMailFromModuleBit)) |
                                             (controlLocked_ ? kControlLocked : 0));
  std::atomic_thread_fence(std::memory_order_release);
  store(kModuleRegister, value);
  state_ = State::Running;
  ++boots_;
  // The start-up write of the register is an event even when the value
  // stays: it is what a host waiting for the module's start sees.
  signalIndication();
}

// A change in the low five bits starts one answer, and a further change during the delay starts
// the delay anew. The answer follows the register as it stands when due: 0x0A sets bit 1 in the
// module register, 0x02 clears it again. With neverGrant set, releases stay unanswered too.
void SModule::serveAreas(uint64_t now, uint8_t app) {
  const uint8_t bits = app & kHandshakeBits;
  if (bits != lastAreaBits_) {
    lastAreaBits_ = bits;
    if (!faults_.neverGrant) areaDue_ = now + faults_.answerDelayMs;
  }
  if (!areaDue_ || now < *areaDue_) return;
  areaDue_.reset();
  uint8_t module = load(kModuleRegister);
  const uint8_t areas = app & kAreaBits;
  if (app & kRequestBits)
    module |= areas;
  else
    module &= static_cast<uint8_t>(~areas);
  setModuleRegister(module);
}

// Takes a mail, acknowledges it and sends the answer, each step with its own condition; without a
// delay all three can happen in one call. A side signals by flipping its bit, so unequal bits mean
// a full mailbox and equal bits an empty one. taken_ keeps a mail from being copied again while
// its delay runs.
void SModule::serveMailboxes(uint64_t now, uint8_t app) {
  uint8_t module = load(kModuleRegister);
  // A mail for the module is waiting when bit 7 differs.
  if (!taken_ && ((app ^ module) & kMailToModuleBit)) {
    std::atomic_thread_fence(std::memory_order_acquire);
    Mail mail{};
    uint8_t header[kHeaderSize];
    std::memcpy(header, mem_ + kMailToModule, kHeaderSize);
    uint16_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = static_cast<uint16_t>(header[2 * i] << 8 | header[2 * i + 1]);
    std::memcpy(&mail.Header, words, sizeof words);
    // The size comes from the host, so the copy is capped at 256 bytes; the header keeps the size
    // as sent, and bytes not copied stay zero.
    std::memcpy(mail.Data, mem_ + kMailToModule + kHeaderSize, std::min(mail.Header.DataSize, kDataMax));
    taken_ = mail;
    takeDue_ = now + faults_.answerDelayMs;
  }
  if (taken_ && takeDue_ && now >= *takeDue_) {
    takeDue_.reset();
    Mail mail = *taken_;
    taken_.reset();
    received_.push_back(mail);
    setModuleRegister(module ^ kMailToModuleBit);
    // Read again because the answer below flips bit 6 in this value. With the old 0x00 instead of
    // 0x80 it would store 0x40, take back the acknowledgement and make the same mail look new.
    module = load(kModuleRegister);
    if (!faults_.neverAnswerMail && handler_ && !answer_) {
      answer_ = handler_(mail);
      if (answer_) answerDue_ = now + faults_.answerDelayMs;
    }
  }
  // The answer goes out once the host took the previous one (bit 6 equal).
  if (answer_ && answerDue_ && now >= *answerDue_ && !((app ^ module) & kMailFromModuleBit)) {
    Mail out = *answer_;
    answer_.reset();
    answerDue_.reset();
    const uint16_t size = std::min(out.Header.DataSize, kDataMax);
    if (faults_.garble) {
      // Garbling inverts the command and the data but leaves the size, so the host still reads a
      // mail of the expected length.
      out.Header.Command = static_cast<uint16_t>(~out.Header.Command);
      for (uint16_t i = 0; i < size; ++i) out.Data[i] = static_cast<uint8_t>(~out.Data[i]);
    }
    uint16_t words[16];
    std::memcpy(words, &out.Header, sizeof words);
    uint8_t* p = mem_ + kMailFromModule;
    for (int i = 0; i < 16; ++i) putBe16(p + 2 * i, words[i]);
    std::memcpy(p + kHeaderSize, out.Data, size);
    setModuleRegister(module ^ kMailFromModuleBit);
  }
}

void SModule::tick() {
  std::lock_guard lock(mutex_);
  const uint64_t now = nowMs();
  // The latch first: a line that went low and high again since the last
  // tick holds the module for this tick, so the next one restarts it.
  const bool held = resetLatched_.exchange(false) || !resetLine_;
  if (held) {
    if (state_ != State::Held) {
      state_ = State::Held;
      taken_.reset();
      answer_.reset();
      // Held in reset: nothing stays granted.
      setModuleRegister(load(kModuleRegister) & static_cast<uint8_t>(~kAreaBits));
    }
    return;
  }
  switch (state_.load()) {
    case State::PowerOn:
      boot(now);
      // Areas and mails are first served on the tick after a boot.
      return;
    case State::Held:
      state_ = State::Booting;
      bootUntil_ = now + bootDelayMs_;
      return;
    case State::Booting:
      if (now >= bootUntil_) boot(now);
      return;
    case State::Running:
      break;
  }
  stepRunningWord(now);
  const uint8_t app = load(kAppRegister);
  serveAreas(now, app);
  serveMailboxes(now, app);
}

// One step at most per call, however long the module slept: after 50 ms without a look the word
// goes up by 1, not by 50.
void SModule::stepRunningWord(uint64_t now) {
  if (now - lastRunningStep_ >= kRunningPeriodMs) {
    lastRunningStep_ = now;
    putBe16(mem_ + kRunningWord, ++runningWord_);
  }
}

// No value means that only a poke can bring work, as with a module held while the line is low. A
// time already past is allowed and means at once.
std::optional<uint64_t> SModule::nextDueMs(uint64_t now) const {
  if (resetLatched_) return now;
  switch (state_.load()) {
    case State::PowerOn:
      return now;
    case State::Held:
      if (resetLine_) return now;
      return std::nullopt;
    case State::Booting:
      return bootUntil_;
    case State::Running:
      break;
  }
  if (!resetLine_) return now;
  std::optional<uint64_t> due = areaDue_;
  auto earliest = [&due](uint64_t at) { due = due ? std::min(*due, at) : at; };
  if (taken_ && takeDue_) earliest(*takeDue_);
  // An answer already due waits for the host to take the one before it,
  // which it does with a write.
  if (answer_ && answerDue_ && now < *answerDue_) earliest(*answerDue_);
  return due;
}

std::optional<std::chrono::steady_clock::time_point> SModule::nextDue() const {
  std::lock_guard lock(mutex_);
  const auto due = nextDueMs(nowMs());
  if (!due) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*due));
}

void SModule::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    // Between steps the thread sleeps until the host writes, the reset
    // line moves or the next step is due: an idle module costs nothing.
    while (!stop_) {
      uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        // Taken before tick(), so that a poke during or after the step ends the wait below at
        // once.
        seen = pokes_;
      }
      tick();
      std::unique_lock lock(mutex_);
      const auto woken = [&] { return stop_ || pokes_ != seen; };
      if (const auto due = nextDueMs(nowMs()))
        wake_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(*due)), woken);
      else
        wake_.wait(lock, woken);
    }
  });
}

void SModule::stop() {
  {
    // Set under the mutex, or the thread could check stop_, miss the notify and sleep on while
    // join() waits for it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zym::sim
