// Simulated S-family module: the module side of the 4096-byte dual-port
// memory.
//
// What it serves:
//   - areas: the host asks with bits 3 and 4 of the application register
//     (0xFFE) set and the areas in bits 0-2; the module grants by setting
//     those bits in its indication register (0xFFF). A release (bits 3 and 4
//     clear) clears them again. The module acts on every change of bits 0-4.
//   - mailboxes: a mail to the module (0xC00, 32-byte big-endian header, then
//     data) is waiting when bit 7 differs between the registers; the module
//     takes it by toggling its bit 7 and hands it to the mail handler. The
//     handler's answer goes into the mailbox from the module (0xD20) once the
//     host took the previous one (bit 6 equal), and the module toggles bit 6.
//   - module information in the control area (0xFC0): bytes 0-35 as in
//     SModuleIdentity, big-endian; the running word at control-area bytes 20
//     and 21 counts up every millisecond while the module runs; bit 4 of the
//     indication register when the control area must be requested first.
//   - reset line and LED: while the line is 0 the module is held (areas
//     revoked, running word still); when it returns to 1 the module boots,
//     writes its control area and its indication register and runs.
//   - indication events: every change of the indication register, and the
//     write at the end of a boot, counts as an event (waitIndication, the
//     indication hook); on a PCI board each event raises the interrupt.
//
// Two ways to use it:
//   - in-process (behind a path server): the server calls hostRead and
//     hostWrite for the host's accesses, setResetLine/setLed for the board
//     lines and waitIndication for a register-change wait; start() runs the
//     module side on a thread of its own (or call tick() yourself).
//   - over a fake PCI tree: SModulePciBoard (smodule_pci.h) maps the
//     device's resource2 file and runs the module on it.
//
// The mail handler is the seam for the module's mailbox protocols: it gets
// every mail the host sends and may answer with one mail. The default handler
// echoes each mail back unchanged.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zym/vrs.h"

namespace zym::sim {

// Control-area contents (bytes relative to 0xFC0), each big-endian.
struct SModuleIdentity {
  uint16_t bootloaderVersion = 0x0203;  // bytes 0-1, major in the high byte
  uint16_t controlWord2 = 0x0002;       // 2-3
  uint16_t controlWord4 = 0x0004;       // 4-5
  uint32_t controlLong6 = 0x00060006;   // 6-9
  uint16_t controlWord10 = 0x0010;      // 10-11
  uint16_t fieldbusType = 0x0005;       // 12-13
  uint16_t controlWord14 = 0x0014;      // 14-15
  uint8_t controlByte25 = 0x25;         // 25
  std::array<uint8_t, 6> controlBytes26 = {0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  uint16_t moduleType = 0x0102;         // 32-33
  uint16_t controlWord34 = 0x3435;      // 34-35
};

// Misbehaviour on request.
struct SModuleFaults {
  bool neverGrant = false;        // area requests and releases go unanswered
  bool neverAnswerMail = false;   // mails are taken, but no answer follows
  uint32_t answerDelayMs = 0;     // grants, mail takes and answers come this late
  bool garble = false;            // answer mails carry inverted data bytes
};

// Gets each mail the host sent (header in host order); may answer.
using MailHandler = std::function<std::optional<Mail>(const Mail& received)>;

class SModule {
 public:
  static constexpr uint16_t kSize = 4096;
  static constexpr uint16_t kControlArea = 0xFC0;
  static constexpr uint16_t kRunningWord = kControlArea + 20;
  static constexpr uint16_t kAppRegister = 0xFFE;
  static constexpr uint16_t kModuleRegister = 0xFFF;
  static constexpr uint16_t kMailToModule = 0xC00;
  static constexpr uint16_t kMailFromModule = 0xD20;

  // Serves a memory of its own (in-process use).
  SModule();
  // Serves memory owned by someone else (a mapped window); it must outlive
  // the module. The host may touch it directly, without hostRead/hostWrite.
  explicit SModule(uint8_t* memory);
  ~SModule();
  SModule(const SModule&) = delete;
  SModule& operator=(const SModule&) = delete;

  // --- host side ---
  // False (nothing copied) when the access leaves the 4096-byte window.
  bool hostRead(uint16_t address, uint8_t* buffer, size_t length);
  bool hostWrite(uint16_t address, const uint8_t* buffer, size_t length);
  // A low level is latched until the next tick: the module is held and
  // restarts once even when the line is high again before the tick.
  void setResetLine(bool high);
  bool resetLine() const { return resetLine_.load(); }
  // LED state 0 off, 1 and 2 the two colours.
  void setLed(uint8_t state) { led_ = state; }
  uint8_t led() const { return led_.load(); }
  // Blocks until an indication event that no earlier wait took, or the
  // time-out; true for an event. Events between two waits are kept, as a
  // latched interrupt would keep them.
  bool waitIndication(uint32_t timeoutMs);
  uint64_t indicationEvents() const { return events_.load(); }

  // --- module side ---
  void setIdentity(const SModuleIdentity& identity);
  void setFaults(const SModuleFaults& faults);
  void setMailHandler(MailHandler handler);
  // Bit 4 of the indication register: the control area must be requested.
  void setControlAreaLocked(bool locked);
  // Called after every indication event, from the module's thread.
  void setIndicationHook(std::function<void()> hook);
  // Boot time after the reset line returns to 1.
  void setBootDelayMs(uint32_t ms) { bootDelayMs_ = ms; }

  // One step of the module. Writes the control area on the first call.
  void tick();
  // When a tick next has something to do of the module's own (a boot that
  // ends, a grant, take or answer that waited out its delay); none while it
  // waits only for the host or the reset line.
  std::optional<std::chrono::steady_clock::time_point> nextDue() const;
  // Runs tick() on a thread of its own until stop() or destruction.
  void start();
  void stop();

  // --- observation ---
  bool running() const { return state_.load() == State::Running; }
  unsigned boots() const { return boots_.load(); }
  uint8_t appRegister() const;
  uint8_t moduleRegister() const;
  std::vector<Mail> receivedMails() const;
  uint8_t* memory() { return mem_; }

 private:
  enum class State { PowerOn, Held, Booting, Running };
  uint8_t load(uint16_t address) const;
  void store(uint16_t address, uint8_t value);
  void setModuleRegister(uint8_t value);
  void signalIndication();
  void boot(uint64_t now);
  void serveAreas(uint64_t now, uint8_t app);
  void serveMailboxes(uint64_t now, uint8_t app);
  void writeIdentity();
  uint64_t nowMs() const;
  void stepRunningWord(uint64_t now);
  // When the next tick has something to do that no host access starts;
  // none while it waits only for the host.
  std::optional<uint64_t> nextDueMs(uint64_t now) const;

  std::array<uint8_t, kSize> own_{};
  uint8_t* mem_;
  mutable std::mutex mutex_;  // one tick at a time; host calls of the in-process use
  std::condition_variable wake_;
  std::condition_variable eventCv_;
  std::atomic<State> state_{State::PowerOn};
  std::atomic<bool> resetLine_{true};
  std::atomic<bool> resetLatched_{false};
  std::atomic<uint8_t> led_{0};
  std::atomic<uint64_t> events_{0};
  uint64_t consumed_ = 0;  // events taken by waitIndication
  std::atomic<unsigned> boots_{0};
  std::atomic<uint32_t> bootDelayMs_{20};
  SModuleIdentity identity_;
  SModuleFaults faults_;
  MailHandler handler_;
  std::function<void()> hook_;
  bool controlLocked_ = false;
  uint64_t bootUntil_ = 0;
  uint64_t lastRunningStep_ = 0;
  uint16_t runningWord_ = 0;
  uint8_t lastAreaBits_ = 0;
  std::optional<uint64_t> areaDue_;
  std::optional<uint64_t> takeDue_;
  std::optional<Mail> taken_;
  std::optional<Mail> answer_;
  std::optional<uint64_t> answerDue_;
  std::vector<Mail> received_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  uint64_t pokes_ = 0;  // host writes and reset-line moves, for the thread's wake-up
};

}  // namespace zym::sim
