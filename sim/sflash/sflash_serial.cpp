// "sflash-serial": an S-family module that takes firmware through mails on a
// pseudo-terminal, in the 290-byte frames of the download tool's direct route
// or in the length-framed mail frames, for trials and the demo.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/peers.h"
#include "sim/sflash.h"
#include "sim/smodule_serial.h"

namespace zym::sim {
namespace {

constexpr Millis kPollSlice{200};

int runPeer(const std::vector<std::string>& args) {
  std::string comName;
  SerialMailFormat format = SerialMailFormat::Frame290;
  SModuleSerialFaults faults;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format" && i + 1 < args.size()) {
      const std::string f = args[++i];
      if (f == "frame290") {
        format = SerialMailFormat::Frame290;
      } else if (f == "mail") {
        format = SerialMailFormat::MailFrame;
      } else {
        std::fprintf(stderr, "sflash-serial: unknown format \"%s\" (frame290 or mail)\n", f.c_str());
        return 2;
      }
    } else if (a == "--corrupt-reply" && i + 1 < args.size()) {
      faults.corruptReply.insert(static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10)));
    } else if (a == "--silent-request" && i + 1 < args.size()) {
      faults.silentRequest.insert(static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10)));
    } else if (a == "--reply-piece" && i + 1 < args.size()) {
      faults.replyPiece = std::strtoul(args[++i].c_str(), nullptr, 10);
    } else if (comName.empty() && a.rfind("COM", 0) == 0) {
      comName = a;
    } else {
      std::fprintf(stderr, "sflash-serial: unexpected argument \"%s\"\n", a.c_str());
      return 2;
    }
  }
  SFlashModule flash;
  SModuleSerial module(format, [&flash](const Mail& m) { return flash.handle(m); });
  module.setFaults(faults);
  std::string error;
  if (!module.startPty(comName, &error)) {
    std::fprintf(stderr, "sflash-serial: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", module.pty().slavePath().c_str());
  if (!comName.empty()) std::printf("%s -> %s\n", comName.c_str(), module.pty().slavePath().c_str());
  std::fflush(stdout);
  // One line per download: each checksum mail ends one.
  unsigned seen = 0;
  while (!stopRequested() && module.pty().running()) {
    std::this_thread::sleep_for(kPollSlice);
    if (auto c = flash.lastChecksum(); c && c->number != seen) {
      seen = c->number;
      std::printf("sflash-serial: %s\n", verdictText(*c).c_str());
      std::fflush(stdout);
    }
  }
  module.stopPty();
  return 0;
}

PeerRegistrar g_registrar({"sflash-serial",
                           "[COMn] [--format frame290|mail] [--corrupt-reply N] [--silent-request N] "
                           "[--reply-piece BYTES]  S-family module taking firmware mails on a pseudo-terminal; "
                           "prints its path and maps COMn to it",
                           runPeer});

}  // namespace
}  // namespace zym::sim
