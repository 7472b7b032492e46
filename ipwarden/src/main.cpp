// ipwarden: finds the modules on the local network by ZICP broadcast and sets
// their IP configuration.
#include <QApplication>
#include <string>
#include <vector>

#include "adapters.h"
#include "command_line.h"
#include "platform/qt_backend.h"
#include "qt/scan_window.h"
#include "report.h"
#include "scan_dialog.h"
#include "zicp_binding.h"

int main(int argc, char** argv) {
  // Our own arguments, before Qt takes the ones it knows.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  QApplication app(argc, argv);
  zym::ui::installQtBackend();

  const ipwarden::CommandLine cl = ipwarden::parseCommandLine(args);
  ipwarden::ScanOptions options;
  options.reportMode = cl.reportMode;
  options.libraryPath = ipwarden::defaultZicpPath();
  options.settingsPath = ipwarden::settingsFilePath();

  ipwarden::ScanDialog logic(options);
  int result;
  {
    ipwarden::ScanWindow window(logic);
    result = window.run();
  }
  if (result == ipwarden::kIdOk && cl.reportMode) ipwarden::sendReport(cl.port, logic.selectedIp(), logic.selectedMac());
  return 0;
}
