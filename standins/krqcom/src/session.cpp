#include "session.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line_time.h"
#include "ymodem_send.h"

namespace zym::krqcom {
namespace {

constexpr Millis kWriteTimeout{3000};
constexpr size_t kMaxLine = 512;
constexpr uint32_t kBaud = 57600;
// The longest answer line: OK, a space, a version record in hex, CR LF.
constexpr size_t kLongestAnswer = 3 + 2 * KRQCOM_VERSION_SIZE + 2;
// BYE ends the session; its answer does not matter.
constexpr uint32_t kByeMs = 200;

// A command line and the longest answer on the line.
uint32_t lineMs(std::string_view command) { return zym::lineTimeMs(command.size() + 2 + kLongestAnswer, kBaud); }
// Byte 1 of a version record: its kind.
constexpr uint8_t kApplicationRecord = 1;
constexpr uint8_t kRuntimeRecord = 2;

serial::Settings lineSettings() {
  serial::Settings s;
  s.baud = kBaud;
  s.dataBits = 8;
  s.parity = serial::Parity::None;
  s.stopBits = serial::StopBits::One;
  return s;
}

// Folder names travel as one word of printable ASCII.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 254) return false;
  for (char c : name)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

Session& session() {
  static Session s;
  return s;
}

void Session::setLine(LineOpener opener, Clock* clock) {
  std::lock_guard lock(mutex_);
  closeLocked();
  opener_ = std::move(opener);
  clock_ = clock;
}

zym::Clock& Session::lineClock() const { return clock_ ? *clock_ : zym::systemClock(); }

void Session::closeLocked() {
  port_.reset();
  ledger_.clear();
}

bool Session::answers(const Reply& r, Expect expect) const {
  if (r.answer == Answer::Busy || r.answer == Answer::Err) return true;
  if (expect == Expect::Ready) return r.answer == Answer::Ready && r.data.empty();
  if (r.answer != Answer::Ok) return false;
  switch (expect) {
    case Expect::Plain:
      return r.data.empty();
    case Expect::Hello:
      return r.data == "KRQ " + std::to_string(helloProtocol_);
    case Expect::Application:
    case Expect::Runtime: {
      std::array<uint8_t, KRQCOM_VERSION_SIZE> record{};
      return decodeVersionRecord(r.data, record) &&
             record[1] == (expect == Expect::Application ? kApplicationRecord : kRuntimeRecord);
    }
    case Expect::Ready:
      break;
  }
  return false;
}

Session::LineRead Session::readAnswerLine(uint64_t deadlineMs, Reply* reply, std::string* line) {
  zym::Clock& c = lineClock();
  line->clear();
  for (;;) {
    const uint64_t now = c.nowMs();
    if (now >= deadlineMs) return LineRead::Quiet;
    uint8_t b;
    IoResult r = port_->read({&b, 1}, Millis(deadlineMs - now));
    if (!r.ok()) {
      zym::debug::output("KRQCOM: " + r.text);
      closeLocked();
      *reply = {Answer::PortFailed, r.text};
      return LineRead::Failed;
    }
    if (r.count == 0 || b == '\r') continue;
    if (b != '\n') {
      if (line->size() < kMaxLine) *line += static_cast<char>(b);
      continue;
    }
    // Whole line: an answer (this command's, or another command's late one),
    // or something the gateway printed on its own.
    if (auto parsed = parseAnswerLine(*line)) {
      *reply = std::move(*parsed);
      return LineRead::Answer;
    }
    line->clear();
  }
}

Reply Session::await(Millis timeout, Expect expect) {
  const uint64_t deadline = lineClock().nowMs() + static_cast<uint64_t>(timeout.count());
  std::string line;
  for (;;) {
    Reply reply;
    switch (readAnswerLine(deadline, &reply, &line)) {
      case LineRead::Quiet: return {};
      case LineRead::Failed: return reply;
      case LineRead::Answer: break;
    }
    if (answers(reply, expect)) {
      // Read inside this command's own wait, timed as it came.
      ledger_.answered(lineClock().nowMs());
      return reply;
    }
    // An answer the ledger already wrote off, come after all: it answers
    // nothing the ledger still waits for and says nothing of the pace.
    zym::debug::output("KRQCOM: an answer to another command was dropped: " + line);
  }
}

zym::AnswerLedger::Await Session::awaitAnyAnswer(uint64_t deadlineMs) {
  Reply reply;
  std::string line;
  switch (readAnswerLine(deadlineMs, &reply, &line)) {
    case LineRead::Quiet: return zym::AnswerLedger::Await::Quiet;
    case LineRead::Failed: return zym::AnswerLedger::Await::Failed;
    case LineRead::Answer: break;
  }
  zym::debug::output("KRQCOM: a late answer to an earlier command was dropped: " + line);
  return zym::AnswerLedger::Await::Answer;
}

Reply Session::command(std::string_view text, zym::AnswerLedger::Grant grant, Expect expect) {
  if (!port_) return {Answer::None, "no session"};
  // The gateway answers every line it heard, in order: what an earlier
  // command is still owed comes first, and would pass for this command's
  // answer if it fits (a plain OK fits any plain command). BYE ends the
  // session and its answer does not matter, so it waits for nothing.
  const bool closing = text == "BYE";
  zym::Clock& c = lineClock();
  const uint32_t onLine = lineMs(text);
  if (!closing) {
    ledger_.setFloor(static_cast<uint32_t>(times_.reply.count()));
    const auto settled = ledger_.settle(c, onLine, [this](uint64_t deadline) { return awaitAnyAnswer(deadline); });
    if (settled == zym::AnswerLedger::Settle::Failed) return {Answer::PortFailed, "the port failed"};
  }
  // Whatever else waits (a line printed on its own, a stray) is no answer
  // to this command.
  uint8_t scrap[256];
  while (port_->read(scrap, Millis(0)).count > 0) {
  }
  std::string line(text);
  line += "\r\n";
  IoResult w = port_->write({reinterpret_cast<const uint8_t*>(line.data()), line.size()}, kWriteTimeout);
  if (!w.ok()) {
    zym::debug::output("KRQCOM: " + w.text);
    closeLocked();
    return {Answer::PortFailed, w.text};
  }
  ledger_.sent(c.nowMs(), grant);
  if (closing) return await(Millis(grant.replyMs), expect);
  // A gateway that has shown itself slower than the wait is given its time,
  // never more than the ceiling over this command's own grant.
  return await(Millis(ledger_.replyWaitMs(grant, onLine)), expect);
}

KrqcomResult Session::resultOf(const Reply& r) {
  switch (r.answer) {
    case Answer::Ok:
      return KRQCOM_OK;
    case Answer::Busy:
      return KRQCOM_BUSY;
    case Answer::Err:
      zym::debug::output("KRQCOM: the gateway refused: " + r.data);
      return KRQCOM_REFUSED;
    case Answer::PortFailed:
      return KRQCOM_PORT_ERROR;
    case Answer::Ready:
    case Answer::None:
      break;
  }
  return KRQCOM_NO_ANSWER;
}

KrqcomResult Session::negotiate(uint8_t protocol, const char* portName, uint8_t flags) {
  std::lock_guard lock(mutex_);
  // Whatever this library held is let go first, so the port is never open twice.
  if (port_) {
    command("BYE", {kByeMs, 0}, Expect::Plain);
    closeLocked();
  }
  if (!portName || !*portName) return KRQCOM_BAD_ARGUMENT;
  std::string error;
  if (opener_) {
    port_ = opener_(portName, &error);
  } else {
    serial::Error e;
    port_ = serial::Port::open(portName, lineSettings(), &e);
    error = e.message;
  }
  if (!port_) {
    zym::debug::output("KRQCOM: " + error);
    return KRQCOM_PORT_ERROR;
  }
  port_->purge();
  char hello[32];
  std::snprintf(hello, sizeof hello, "HELLO %u %u", protocol, flags);
  helloProtocol_ = protocol;
  const Reply r = command(hello, {static_cast<uint32_t>(times_.hello.count()), 0}, Expect::Hello);
  const KrqcomResult result = resultOf(r);
  // Only an open session keeps the port.
  if (result != KRQCOM_OK) closeLocked();
  return result;
}

KrqcomResult Session::disconnect() {
  std::lock_guard lock(mutex_);
  if (port_) command("BYE", {kByeMs, 0}, Expect::Plain);
  closeLocked();
  return KRQCOM_OK;
}

KrqcomResult Session::format() {
  std::lock_guard lock(mutex_);
  if (!port_) return KRQCOM_NOT_CONNECTED;
  // The gateway may spend the whole format time before it answers.
  return resultOf(command("FORMAT", allowing(times_.format), Expect::Plain));
}

KrqcomResult Session::reboot() {
  std::lock_guard lock(mutex_);
  if (!port_) return KRQCOM_NOT_CONNECTED;
  const KrqcomResult result = resultOf(command("REBOOT", plain(), Expect::Plain));
  // A rebooted gateway has forgotten the session; the port stays ours until
  // the caller negotiates again or disconnects.
  return result;
}

KrqcomResult Session::version(const char* cmd, uint8_t* out) {
  if (!out) return KRQCOM_BAD_ARGUMENT;
  std::lock_guard lock(mutex_);
  if (!port_) return KRQCOM_NOT_CONNECTED;
  const Expect kind = std::string_view(cmd) == "JVER" ? Expect::Application : Expect::Runtime;
  const Reply r = command(cmd, plain(), kind);
  if (r.answer != Answer::Ok) return resultOf(r);
  // A record that does not decode is no answer; the caller's buffer stays as it was.
  if (!decodeVersionRecord(r.data, std::span<uint8_t, KRQCOM_VERSION_SIZE>(out, KRQCOM_VERSION_SIZE)))
    return KRQCOM_NO_ANSWER;
  return KRQCOM_OK;
}

KrqcomResult Session::folder(const char* cmd, const char* name, uint8_t length) {
  // The length counts the one terminating zero, which must sit at its end.
  // (strnlen stops at the first zero, so nothing past it is read.)
  if (!name || length < 2 || strnlen(name, length) != size_t(length) - 1) return KRQCOM_BAD_ARGUMENT;
  const std::string_view folder(name, length - 1);
  if (!validName(folder)) return KRQCOM_BAD_ARGUMENT;
  std::lock_guard lock(mutex_);
  if (!port_) return KRQCOM_NOT_CONNECTED;
  return resultOf(command(std::string(cmd) + " " + std::string(folder), plain(), Expect::Plain));
}

KrqcomResult Session::sendFile(const char* cmd, const char* fullPath, std::string_view remoteName) {
  if (!fullPath || remoteName.empty() || remoteName.size() > 255) return KRQCOM_BAD_ARGUMENT;
  for (char c : remoteName)
    if (static_cast<unsigned char>(c) < ' ' || c == '/' || c == '\\') return KRQCOM_BAD_ARGUMENT;
  std::ifstream in(fullPath, std::ios::binary);
  if (!in) return KRQCOM_FILE_ERROR;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return KRQCOM_FILE_ERROR;
  std::lock_guard lock(mutex_);
  if (!port_) return KRQCOM_NOT_CONNECTED;
  const Reply ready = command(cmd, plain(), Expect::Ready);
  if (ready.answer != Answer::Ready) return resultOf(ready);
  const YmodemOutcome sent = ymodemSend(*port_, remoteName, data);
  if (sent != YmodemOutcome::Done) {
    zym::debug::output(std::string("KRQCOM: YMODEM transfer of ") + fullPath + ": " + outcomeText(sent));
    if (sent == YmodemOutcome::LineFailed) {
      closeLocked();
      return KRQCOM_PORT_ERROR;
    }
    // The gateway still owes its verdict on the broken batch.
    ledger_.sent(lineClock().nowMs(), plain());
    return KRQCOM_TRANSFER_FAILED;
  }
  // The verdict is one more answer the gateway owes, after it has stored or
  // installed the file: that time is the command's, not the gateway's pace,
  // and a verdict that does not come in time is still owed.
  const zym::AnswerLedger::Grant verdict = allowing(std::string_view(cmd) == "FWDL" ? times_.install : times_.stored);
  ledger_.sent(lineClock().nowMs(), verdict);
  return resultOf(await(Millis(ledger_.replyWaitMs(verdict, lineMs(""))), Expect::Plain));
}

}  // namespace zym::krqcom
