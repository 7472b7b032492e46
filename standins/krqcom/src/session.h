// The library's one session with a gateway: the port, the command lines and
// their answers. Every entry point of krqcom.so is one call here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/answer_ledger.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "reply.h"
#include "zym/krqcom.h"

namespace zym::krqcom {

// What the protocol grants each answer. hello and reply are the gateway's
// own time to answer; format, install and stored are what the command asks
// the gateway to spend first, given on top of reply and never taken for the
// gateway's pace.
struct SessionTimes {
  Millis hello{1500};     // answer to HELLO
  Millis reply{3000};     // answer to a plain command
  Millis format{30000};   // FORMAT
  Millis install{60000};  // the final answer to FWDL (the gateway installs)
  Millis stored{15000};   // the final answer to PUT
};

// Opens the line to the gateway; the serial port unless a test hands in
// another.
using LineOpener = std::function<std::unique_ptr<ByteChannel>(std::string_view portName, std::string* error)>;

class Session {
 public:
  KrqcomResult negotiate(uint8_t protocol, const char* portName, uint8_t flags);
  KrqcomResult disconnect();
  KrqcomResult format();
  KrqcomResult reboot();
  KrqcomResult version(const char* command, uint8_t* out);  // "JVER" or "VRVER"
  KrqcomResult folder(const char* command, const char* name, uint8_t length);
  KrqcomResult sendFile(const char* command, const char* fullPath, std::string_view remoteName);

  void setTimes(const SessionTimes& t) { times_ = t; }
  // For tests: the line and the clock its waits run on (nullptr, {}: the
  // serial port and the system clock). Not while a call runs.
  void setLine(LineOpener opener, Clock* clock);

 private:
  // What an OK (or READY) answer must carry to answer the command at hand.
  // The answers carry no sequence number; a line that answers another
  // command (one sent again after its wait ran out, a session's BYE) can
  // still be on its way when the next command goes out, and must not pass
  // for that command's answer. BUSY and ERR say nothing of their command
  // and are always taken.
  enum class Expect { Plain, Ready, Hello, Application, Runtime };
  // Sends a command line and waits for its answer, as long as grant gives
  // it (and longer for a gateway that has shown itself slow, within the
  // ledger's ceiling).
  Reply command(std::string_view line, zym::AnswerLedger::Grant grant, Expect expect);
  Reply await(Millis timeout, Expect expect);
  // Reads until a whole line that is an answer has come (lines the gateway
  // prints on its own are passed over; *line holds it) or deadlineMs passes
  // (on the line's clock). A failed port is closed; *reply says why.
  enum class LineRead { Answer, Quiet, Failed };
  LineRead readAnswerLine(uint64_t deadlineMs, Reply* reply, std::string* line);
  // Reads one whole answer line until deadlineMs and drops it.
  zym::AnswerLedger::Await awaitAnyAnswer(uint64_t deadlineMs);
  bool answers(const Reply& reply, Expect expect) const;
  KrqcomResult resultOf(const Reply& r);
  void closeLocked();
  zym::Clock& lineClock() const;

  zym::AnswerLedger::Grant plain() const { return {static_cast<uint32_t>(times_.reply.count()), 0}; }
  zym::AnswerLedger::Grant allowing(Millis allowance) const {
    return {static_cast<uint32_t>(times_.reply.count()), static_cast<uint32_t>(allowance.count())};
  }

  std::mutex mutex_;
  std::unique_ptr<ByteChannel> port_;
  LineOpener opener_;
  Clock* clock_ = nullptr;
  SessionTimes times_;
  unsigned helloProtocol_ = 0;  // the protocol number of the last HELLO
  // The answers still owed on the open port: the gateway answers every
  // command line it heard, however late, so a command whose wait ran out
  // still has its answer on the way when the next one goes out.
  zym::AnswerLedger ledger_;
};

Session& session();

}  // namespace zym::krqcom
