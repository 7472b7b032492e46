// trelvo: the firmware and configuration download tool.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command_line.h"
#include "interface_list.h"
#include "main_form.h"
#include "messages.h"
#include "platform/files.h"
#include "platform/qt_backend.h"
#include "platform/ui.h"
#include "qt/dialog_views.h"
#include "qt/main_window.h"
#include "unattended.h"

namespace {

namespace ui = zym::ui;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(trelvo::msg::kApplicationTitle);
  ui::installQtBackend();
  trelvo::installDialogViews();

  const char* screenshotEnv = std::getenv("ZYM_SCREENSHOT");
  const std::string screenshot = screenshotEnv ? screenshotEnv : "";
  // Offscreen nobody sees the window or answers a box: the tool runs as for
  // an unattended screenshot and ends once its start-up is done, so an
  // AutoStart download of the file named reports itself and the tool exits.
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  const bool unattendedRun = offscreen || !screenshot.empty();
  std::unique_ptr<trelvo::UnattendedBackend> unattended;
  if (unattendedRun) {
    unattended = std::make_unique<trelvo::UnattendedBackend>(ui::backend());
    ui::installBackend(unattended.get());
  }

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const trelvo::CommandLine cl = trelvo::parseCommandLine(args);
  if (!cl.legal) {
    ui::messageBox(trelvo::msg::kError, trelvo::msg::kIllegalParameter, ui::Buttons::Ok, ui::Icon::Error);
    return 0;
  }

  trelvo::MainForm form;
  trelvo::MainWindow window(form);
  bool created = false;
  try {
    created = form.Create();
  } catch (const trelvo::StartupError& e) {
    // The box names the key only; the terminal also learns which file was
    // read and how to get one that lists the interfaces.
    std::fputs(trelvo::missingInterfaceListHelp().c_str(), stderr);
    ui::messageBox(trelvo::msg::kApplicationTitle, e.what(), ui::Buttons::Ok, ui::Icon::Error);
    if (screenshot.empty()) return 1;
  }
  // Without an interface the tool has nothing to do; an unattended
  // screenshot still shows the empty window.
  if (!created && screenshot.empty()) return 0;

  // Unattended, nobody reads the status bar: each new status text goes to
  // stdout, so a run without a window (AutoStart set) reports its transfer.
  if (unattendedRun) trelvo::printStatusChanges(form, [&] { window.refresh(); });

  window.refresh();
  window.show();
  // With AutoStart set, a file on the command line is downloaded before
  // this returns, so the screenshot below shows the window after it.
  if (created) form.Startup(cl);

  int rc = 0;
  if (unattendedRun) {
    // The screenshot waits for the window to be drawn.
    QTimer::singleShot(screenshot.empty() ? 0 : 500, &app, [&] {
      QApplication::processEvents();
      if (!screenshot.empty() && !ui::saveScreenshot(&window, screenshot))
        std::fprintf(stderr, "trelvo: cannot write the screenshot %s\n", screenshot.c_str());
      QApplication::quit();
    });
    app.exec();
  } else {
    rc = app.exec();
  }
  // Ended by a quit request rather than by closing the window.
  if (created) form.FormClose();
  return rc;
}
