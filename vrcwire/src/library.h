// The Vrcwire object: the library-wide state behind the VRCWIRE_ exports,
// the telegram layer on its COM port, the tick thread and the one request
// worker at a time.
//
// Threads: the caller's thread (it called Init and owns every window), the
// tick thread, and at most one worker. A worker fills the reply record and
// the image only while the state word is 1 and publishes them by storing
// its final state once, when it ends; the caller reads them only after it
// has read a state other than 1. Workers never touch a window: their trace
// lines, busy cursor, progress steps and message boxes are posted to the
// caller's thread in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "platform/answer_ledger.h"
#include "platform/ui.h"
#include "ser.h"
#include "telegram.h"
#include "trace.h"

namespace zym::vrcwire {

// ReceiveTelegram results.
enum ReceiveResult : int { kReceived = 0, kReceiveTimeout = 3, kReceiveCommError = 5 };

// The usual mapping of a receive result to the state word: 0 -> 0,
// time-out -> 2, communication error -> 3, anything else -> 6.
int16_t stateOfReceive(int result);

// The data lengths a reply of the request's own command may have to be its
// answer; a refusal (bit 7) is always taken.
struct ReplyLength {
  uint8_t min = 0;
  uint8_t max = kMaxTelegramData;
};

// How a blocking starter pauses between message checks (none: only returns
// when started).
enum class Wait { None, Pause100, Pause0 };

class Library : public std::enable_shared_from_this<Library> {
 public:
  // VRCWIRE_Init from its third step on: trace window, state, tick thread.
  static std::shared_ptr<Library> create(bool showDebug);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // VRCWIRE_Close from its first step on; the object stays valid (closed)
  // for waits that still hold it.
  void close();
  bool closed() const { return closed_.load(); }

  // --- port (caller's thread) ---
  bool openComPort(const std::string& name);
  bool closeComPort();
  bool hasPort();

  // --- trace: direct on the caller's thread, posted from a worker ---
  bool traceEnabled() const { return trace_ && trace_->enabled(); }
  void trace(std::string line);
  void tracef(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::shared_ptr<TDebugForm> debugForm() const { return trace_; }

  // --- window actions of a worker (posted in order) ---
  void postBusy(bool busy);
  // The progress window belongs to the image the worker took at its start.
  void postProgressOpen(const std::shared_ptr<CONFIG>& config, const std::string& title, int maximum);
  void postProgressStep(const std::shared_ptr<CONFIG>& config);
  void postProgressClose(const std::shared_ptr<CONFIG>& config);
  // A message box shown on the caller's thread; the worker waits for it.
  ui::Answer workerBox(const std::string& caption, const std::string& text, ui::Icon icon);

  // --- telegram layer (worker) ---
  // Builds and keeps the telegram for resends; first waits out and drops
  // the answers the module still owes to earlier telegrams (see ledger_),
  // reads and drops whatever else waits at the port, then writes it when a
  // port is open. allowanceMs: time the request gives the module beyond the
  // receiver's own wait, for a telegram whose answer is looked for over
  // several receives or after a pause (a bridge step, the extended
  // pass-through): none of it is the module's delay.
  void SendTelegram(uint8_t command, std::span<const uint8_t> data, uint8_t tries, uint8_t firstTimeoutS,
                    uint32_t allowanceMs = 0);
  // Waits for the reply to the telegram just sent (ReceiveResult). Frames
  // carry no sequence number, so a reply is tied to its request by order
  // alone: a reply that names an earlier telegram still owed an answer, or
  // one of another length than the request allows, is dropped and the wait
  // goes on. The answers still owed to the other copies of a resent
  // telegram are waited out before the next telegram goes, so they cannot
  // answer it. Copies go out on the protocol's own schedule (after the first
  // time-out, then every second, within the request's limit): what the link
  // has learnt of the module never delays or drops one.
  int ReceiveTelegram(ReplyLength length = {});
  // Reads and drops what waits at the port; the number of bytes dropped.
  size_t discardInput();
  // Queued bytes, or false when no port is open (a port found gone is closed).
  bool readPort(std::vector<uint8_t>& bytes);
  // A mail telegram; false when no port is open or the write failed.
  bool sendMail(const Mail& mail);
  // Mail telegrams in: before each mail goes out the receiver is emptied and
  // whatever waits at the port is dropped (it answers an earlier mail, and
  // frames are found by position alone); each poll appends what has arrived.
  // The flash loader answers mails only, so what earlier telegrams were
  // owed is not waited for once mails go.
  enum class MailPoll { Nothing, Answer, CrcMismatch, NoPort };
  void clearMailInput(MailFrameReceiver& receiver);
  MailPoll pollMail(MailFrameReceiver& receiver);
  uint32_t tickCount() const { return tickCount_.load(); }
  // Sleeps ms on the library's clock.
  static void sleepMs(uint32_t ms);

  // --- requests (caller's thread) ---
  using Body = std::function<int16_t(Library&)>;
  // The starter's common steps; returns the starter's result. startLine is
  // traced once past the checks.
  int16_t start(const char* startLine, Body body, Wait wait);
  int16_t commandResponse(uint8_t* length, uint8_t** data);

  // --- shared state ---
  int16_t state() const { return state_.load(std::memory_order_acquire); }
  void setState(int16_t s) { state_.store(s, std::memory_order_release); }
  ReplyRecord& reply() { return reply_; }
  std::shared_ptr<CONFIG> config() const { return config_; }
  void replaceConfig() { config_ = std::make_shared<CONFIG>(); }
  uint8_t configValid = 0;
  bool hasCrc() const { return hasCrc_; }
  // Set by Close; the download phases test it at every wait.
  std::atomic<bool> stopRequested{false};

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  enum class WriteOutcome { Written, NoPort, Failed };

  Library() = default;
  bool onCallerThread() const { return std::this_thread::get_id() == callerThread_; }
  // Pumps the caller's messages until done() holds; false when the library
  // was closed meanwhile (the wait must then touch nothing but its flag).
  bool pumpUntil(const std::function<bool()>& done, uint32_t pauseMs);
  // Waits (pumping) for the worker to end and frees it; false when closed.
  bool freeWorker(bool traceIt);
  WriteOutcome writePort(std::span<const uint8_t> bytes);
  void wipeOutgoing();

  std::thread::id callerThread_;
  std::vector<uint8_t> outgoing_;
  bool writeFailed_ = false;
  ReplyRecord reply_{};
  std::atomic<int16_t> state_{0};
  std::atomic<uint32_t> tickCount_{0};
  std::thread tickThread_;
  std::atomic<bool> tickStop_{false};
  std::shared_ptr<Worker> worker_;
  uint8_t firstTimeout_ = 0;
  uint8_t tries_ = 0;
  uint32_t limit_ = 0;
  // The current telegram: how often it went out, and how many replies naming
  // it have come in.
  unsigned writes_ = 0;
  unsigned seen_ = 0;
  // Answers earlier telegrams may still draw, by command (a telegram written
  // n times can be answered n times), and the command of the telegram before
  // the current one (a module may send a reply twice).
  std::array<uint8_t, 256> owed_{};
  int previousCommand_ = -1;
  // A complete reply in reply_ names an earlier telegram, not the current one.
  bool namesEarlierTelegram(uint8_t replyCommand) const;
  void forgetOwed(uint8_t replyCommand);
  // What the module still owes this port: every telegram and resend written
  // is booked, every reply of the module read is an answer (a reply that
  // answers a telegram already written off is none). Used by the request
  // worker only; open and close of the port only mark it stale. The module
  // is granted the protocol's second per telegram written, and no wait for
  // an owed answer grows past kCeilingFactor of it (plus the line time and
  // what the request allowed): a module slower than that has let two resends
  // of its telegram go by before it answered, where the slowest honest
  // modules answer within a fifth of a second past the protocol's wait.
  static constexpr uint32_t kReplyGrantMs = 1000;
  static constexpr uint32_t kCeilingFactor = 2;
  AnswerLedger ledger_{kReplyGrantMs, kCeilingFactor};
  std::atomic<bool> ledgerStale_{false};
  // What the current telegram grants the module, and when its first copy went.
  AnswerLedger::Grant grant_{};
  uint64_t firstWriteMs_ = 0;
  // How long the answers still owed to a resent telegram may follow the one
  // taken: 0 unless that answer came after a resend, when it may have been
  // the first copy's late answer, and the module then answers each further
  // copy as late again. Within the ceiling.
  uint64_t holdMs_ = 0;
  // Before a new telegram: waits for and drops the owed answers (whole
  // replies), each renewing the wait, until none is owed or the line stayed
  // quiet for the bound the module has shown (and for holdMs_). lineMs: the
  // last telegram's and a longest reply's time on the line.
  void settleOwed(uint32_t lineMs);
  // Books a telegram written: the first copy with its grant, a resend as
  // another copy; its answer is owed.
  void bookWrite();

  std::mutex portMutex_;
  std::unique_ptr<SER> port_;
  bool hasCrc_ = false;
  std::shared_ptr<CONFIG> config_;
  std::shared_ptr<TDebugForm> trace_;
  std::atomic<bool> closed_{false};
  int pumpDepth_ = 0;
};

// Library-wide values that outlive Init and Close.
struct Globals {
  std::shared_ptr<Library> library;
  std::atomic<uint16_t> eraseTimerSeconds{0};
  // MsgId of the next firmware mail: 0 when the library is loaded, never reset.
  std::atomic<uint16_t> msgId{0};
};
Globals& globals();

// Overwrites bytes so a password leaves no copy behind.
void wipe(void* data, size_t size);

}  // namespace zym::vrcwire
