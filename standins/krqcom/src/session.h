// The library's one session with a gateway: the port, the command lines and
// their answers. Every entry point of krqcom.so is one call here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/answer_ledger.h"
#include "platform/serial.h"
#include "reply.h"
#include "zym/krqcom.h"

namespace zym::krqcom {

struct SessionTimes {
  Millis hello{1500};     // answer to HELLO
  Millis reply{3000};     // answer to a plain command
  Millis format{30000};   // FORMAT
  Millis install{60000};  // the final answer to FWDL (the gateway installs)
  Millis stored{15000};   // the final answer to PUT
};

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

 private:
  // What an OK (or READY) answer must carry to answer the command at hand.
  // The answers carry no sequence number; a line that answers another
  // command (one sent again after its wait ran out, a session's BYE) can
  // still be on its way when the next command goes out, and must not pass
  // for that command's answer. BUSY and ERR say nothing of their command
  // and are always taken.
  enum class Expect { Plain, Ready, Hello, Application, Runtime };
  Reply command(std::string_view line, Millis timeout, Expect expect);
  Reply await(Millis timeout, Expect expect);
  // Reads until a whole line that is an answer has come (lines the gateway
  // prints on its own are passed over; *line holds it) or deadlineMs passes
  // (on the system clock). A failed port is closed; *reply says why.
  enum class LineRead { Answer, Quiet, Failed };
  LineRead readAnswerLine(uint64_t deadlineMs, Reply* reply, std::string* line);
  // Reads one whole answer line until deadlineMs and drops it.
  zym::AnswerLedger::Await awaitAnyAnswer(uint64_t deadlineMs);
  bool answers(const Reply& reply, Expect expect) const;
  KrqcomResult resultOf(const Reply& r);
  void closeLocked();

  std::mutex mutex_;
  std::unique_ptr<serial::Port> port_;
  SessionTimes times_;
  unsigned helloProtocol_ = 0;  // the protocol number of the last HELLO
  // The answers still owed on the open port: the gateway answers every
  // command line it heard, however late, so a command whose wait ran out
  // still has its answer on the way when the next one goes out.
  zym::AnswerLedger ledger_;
};

Session& session();

}  // namespace zym::krqcom
