/*
 * Joins the simulated gateway, a flash model in both slots and a carrier board into one unit on a
 * single line. The constructor wires the parts together, start() waits for the slot modules and
 * then starts the board, which serves the line in place of the gateway's own pty. The command-line
 * runner sets faults and version before the start, then polls the board and the flash models about
 * ten times a second to report downloads.
 */
#include "sim/xgateway_unit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/peers.h"

namespace zym::sim {

namespace {
// One limit for both modules together, not for each in turn.
constexpr auto kModuleStartLimit = std::chrono::seconds(5);
}  // namespace

XGatewayUnit::XGatewayUnit() {
  // The gateway's constructor has already called start() on both modules, so this wiring meets
  // modules that may still be starting; start() waits for them later.
  for (int slot = 0; slot < 2; ++slot) {
    gateway_.module(slot).setIdentity(SFlashModule::identity());
    flash_[slot] = std::make_unique<SFlashModule>();
    flash_[slot]->attach(gateway_.module(slot));
  }
  board_.attachGateway(&gateway_);
}

// Stops the board while the gateway and flash models it works with still exist.
XGatewayUnit::~XGatewayUnit() { stop(); }

bool XGatewayUnit::start(std::string_view comName, const XBoardOptions& options, std::string* error) {
  // The steady clock keeps the limit true when the system time is changed.
  const auto limit = std::chrono::steady_clock::now() + kModuleStartLimit;
  while (!(gateway_.module(0).running() && gateway_.module(1).running())) {
    if (std::chrono::steady_clock::now() > limit) {
      // The caller may pass no error string. The board has not been started at this point, so
      // there is nothing to undo.
      if (error) *error = "the slot modules did not start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return board_.start(comName, options, error);
}

void XGatewayUnit::stop() { board_.stop(); }

// ---- zymsim ----

namespace {

int runUnit(const std::vector<std::string>& args) {
  auto comName = [](const std::string& a) {
    return a.size() > 3 && a.compare(0, 3, "COM") == 0 &&
           a.find_first_not_of("0123456789", 3) == std::string::npos;
  };
  XBoardOptions options;
  XGatewayFaults faults;
  XBoardFaults boardFaults;
  // A first number of -1 means that no version was given, and the board then keeps its own.
  int version[3] = {-1, 0, 0};
  std::string port;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (a == "--faults" && i + 1 < args.size()) {
      if (!parseXGatewayFaults(args[++i], faults, &error)) {
        std::fprintf(stderr, "x-gateway-unit: %s\n", error.c_str());
        return 2;
      }
    } else if (comName(a) && port.empty()) {
      port = a;
    } else if (!parseXBoardKey(a, options, boardFaults, version)) {
      // The carrier board's own keys, as x-gateway-board takes them.
      std::fprintf(stderr, "x-gateway-unit: bad argument \"%s\" (give [COMn] [--faults SPEC] %s)\n", a.c_str(),
                   kXBoardKeys);
      return 2;
    }
  }
  XGatewayUnit unit;
  unit.board().setFaults(boardFaults);
  if (version[0] >= 0)
    unit.board().setVersion(static_cast<uint8_t>(version[0]), static_cast<uint8_t>(version[1]),
                            static_cast<uint8_t>(version[2]));
  // The board prints its own power-up text.
  faults.powerUpText.clear();
  unit.gateway().setFaults(faults);
  std::string error;
  if (!unit.start(port, options, &error)) {
    std::fprintf(stderr, "x-gateway-unit: %s\n", error.c_str());
    return 1;
  }
  std::printf("x-gateway-unit: on %s%s%s (carrier board, slots Lower and Upper with flash)\n",
              unit.board().pty().slavePath().c_str(), port.empty() ? "" : " as ", port.c_str());
  if (!port.empty()) printMappedHive(port);
  std::fflush(stdout);
  // One line per download: a carrier-board download ends with the reboot,
  // one into a slot module with its checksum mail.
  unsigned reboots = 0, seen[2] = {0, 0};
  while (!stopRequested()) {
    usleep(100 * 1000);
    // Compares counts instead of watching for events, so several reboots between two polls give
    // one line, with the firmware and files as they are now.
    if (const unsigned n = unit.board().reboots(); n != reboots) {
      reboots = n;
      std::string firmware;
      // The separator goes in front of later entries, giving for example "a (10 bytes), b (20
      // bytes)".
      for (const auto& [name, bytes] : unit.board().firmware())
        firmware += (firmware.empty() ? "" : ", ") + name + " (" + std::to_string(bytes.size()) + " bytes)";
      std::printf("x-gateway-unit: carrier board rebooted with firmware %s and %zu files in its file system\n",
                  firmware.empty() ? "(none)" : firmware.c_str(), unit.board().files().size());
      std::fflush(stdout);
    }
    for (int slot = 0; slot < 2; ++slot) {
      // Empty until a first checksum has come. The number tells a new result from one already
      // printed, even if both have the same verdict.
      if (auto c = unit.flash(slot).lastChecksum(); c && c->number != seen[slot]) {
        seen[slot] = c->number;
        std::printf("x-gateway-unit: slot %s module: %s\n", slot == 0 ? "Lower" : "Upper", verdictText(*c).c_str());
        std::fflush(stdout);
      }
    }
  }
  unit.stop();
  return 0;
}

// The std::string in front makes + join text; two plain C strings cannot be added.
PeerRegistrar g_registrar({"x-gateway-unit",
                           std::string("[COMn] [--faults SPEC] ") + kXBoardKeys +
                               "  a whole X-family gateway on one line: carrier board (KRQCOM, boot monitor with "
                               "XMODEM-CRC; its keys as x-gateway-board) and gateway frames to two S-family modules "
                               "with flash",
                           runUnit});

}  // namespace
}  // namespace zym::sim
