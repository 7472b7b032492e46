// The real window, offscreen, driven against the scripted plug-in.
#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <cstring>
#include <filesystem>

#include "fixture.h"
#include "main_form.h"
#include "platform/qt_backend.h"
#include "qt/main_window.h"

namespace trelvo::test {
namespace {

std::string screenshotPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("ZYM_BUILD_DIR")) / "screenshots";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

class WindowTest : public HostTest {
 protected:
  std::unique_ptr<MainForm> startBound() {
    setUserString("LastInterface", pluginPath);
    auto form = std::make_unique<MainForm>();
    EXPECT_TRUE(form->Create());
    form->Startup({});
    return form;
  }
};

TEST_F(WindowTest, LoadStartAndProgressToTheEnd) {
  auto form = startBound();
  MainWindow window(*form);
  window.show();
  plugin->infoLineCount = 2;
  std::strcpy(plugin->infoLines[0], "S-record image");
  std::strcpy(plugin->infoLines[1], "Lowest address 0x10400");
  plugin->loadCrc = 0xBEEF;
  plugin->loadChecksum = 0x1234;
  plugin->runResultCount = 4;
  int32_t runs[] = {25, 50, 75, 100};
  std::memcpy(plugin->runResults, runs, sizeof runs);
  plugin->statusEachRun = "Programming flash";

  ASSERT_EQ(form->OpenFile(writeTestFile("image.a20", "S0")), 0);
  EXPECT_TRUE(window.startButton()->isEnabled());
  EXPECT_TRUE(window.listing()->toPlainText().contains("Lowest address 0x10400"));
  EXPECT_EQ(window.windowTitle(), "ZYM Trelvo - image.a20");

  int highest = 0;
  bool buttonOffDuringRun = false;
  QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int v) {
    highest = std::max(highest, v);
    buttonOffDuringRun = buttonOffDuringRun || !window.startButton()->isEnabled();
  });
  window.startButton()->click();
  EXPECT_EQ(highest, 100);
  EXPECT_TRUE(buttonOffDuringRun);
  EXPECT_EQ(window.progressBar()->value(), 0);
  EXPECT_TRUE(window.startButton()->isEnabled());

  const std::string shot = screenshotPath("trelvo_window.png");
  ASSERT_TRUE(zym::ui::saveScreenshot(&window, shot));
  EXPECT_GT(QFileInfo(QString::fromStdString(shot)).size(), 0);
  window.close();
  EXPECT_EQ(plugin->closeCalls, 1);
}

TEST_F(WindowTest, ProgressBeyondTheMaximumShowsTheBarFull) {
  auto form = startBound();
  MainWindow window(*form);
  window.show();
  plugin->runResultCount = 1;
  plugin->runResults[0] = 250;
  ASSERT_EQ(form->OpenFile(writeTestFile("image.a20", "S0")), 0);
  int highest = 0;
  QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
  window.startButton()->click();
  EXPECT_EQ(highest, window.progressBar()->maximum());
}

TEST_F(WindowTest, ProgramSavesAScreenshotAndEnds) {
  setUserString("LastInterface", pluginPath);
  const std::string shot = screenshotPath("trelvo_program.png");
  std::filesystem::remove(shot);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZYM_SCREENSHOT", QString::fromStdString(shot));
  program.setProcessEnvironment(env);
  program.start(QString(std::getenv("ZYM_BUILD_DIR")) + "/bin/trelvo", {});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_GT(QFileInfo(QString::fromStdString(shot)).size(), 0);
}

}  // namespace
}  // namespace trelvo::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
