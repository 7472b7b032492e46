// The real window, offscreen, driven against the scripted plug-in.
#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <cstring>
#include <filesystem>

#include "fixture.h"
#include "main_form.h"
#include "platform/qt_backend.h"
#include "platform/registry.h"
#include "qt/main_window.h"
#include "srecords.h"
#include "support/s19.h"
#include "user_settings.h"

namespace trelvo::test {
namespace {

// Makes the screenshots directory on demand, so a test can save at once. ZYM_BUILD_DIR has to be
// set, because a path cannot be built from the null that getenv gives for an absent variable.
std::string screenshotPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("ZYM_BUILD_DIR")) / "screenshots";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Ties the form to the scripted plug-in; each test makes its own window over the returned form.
class WindowTest : public HostTest {
 protected:
  std::unique_ptr<MainForm> startBound() {
    // Written before the form exists, so the setting already names the scripted plug-in when
    // Create and Startup run.
    setUserString("LastInterface", pluginPath);
    auto form = std::make_unique<MainForm>();
    EXPECT_TRUE(form->Create());
    form->Startup({});
    return form;
  }
};

TEST_F(WindowTest, LoadStartAndProgressToTheEnd) {
  // Declared before the window, which refers to it: locals are destroyed in reverse order, so the
  // window goes first.
  auto form = startBound();
  MainWindow window(*form);
  window.show();
  // The script is filled in before OpenFile, since the listing checked below shows these lines
  // once the file is loaded.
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

  // The bar is back at 0 when click returns, so its final value says nothing about the run. The
  // handler keeps the peak instead, and remembers whether the button was seen disabled at least
  // once.
  int highest = 0;
  bool buttonOffDuringRun = false;
  QObject::connect(window.progressBar(), &QProgressBar::valueChanged, [&](int v) {
    highest = std::max(highest, v);
    buttonOffDuringRun = buttonOffDuringRun || !window.startButton()->isEnabled();
  });
  // click emits its signal synchronously, so the expectations below can follow directly without an
  // event loop; they take the run to be over by then.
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

// Where the text edit draws the first character of each tab-separated field
// of one listing line (fields left empty by a double tab are skipped).
std::vector<int> fieldColumns(QPlainTextEdit* edit, const QString& line) {
  std::vector<int> xs;
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
    if (b.text() != line) continue;
    for (int i = 0; i < line.size(); ++i) {
      // A field starts at a character that is not a tab and is either first in the line or right
      // after a tab. In "DATA\tS1\t\t8400" that gives indexes 0, 5 and 9, and the empty field
      // between the two tabs adds nothing.
      if (line[i] == '\t' || (i > 0 && line[i - 1] != '\t')) continue;
      QTextCursor c(b);
      // Cursor positions count from the start of the document, so the block's own position is
      // added to the index within the line.
      c.setPosition(b.position() + i);
      xs.push_back(edit->cursorRect(c).x());
    }
    // The first block with this text decides; a later duplicate is not measured.
    return xs;
  }
  // A missing line is recorded as a failure that does not stop the test. The empty result then
  // fails the caller's size assertion before any element is read.
  ADD_FAILURE() << "listing line not shown: " << line.toStdString();
  return xs;
}

TEST_F(WindowTest, ListingValuesStandUnderTheirHeadings) {
  using zymtest::fill;
  using zymtest::srecord;
  struct Case {
    const char* name;
    std::string file;
  };
  // Record types 1, 2 and 3 carry 16, 24 and 32 bit addresses and are closed by types 9, 8 and 7.
  // Values of different widths thus have to line up under the same headings.
  const Case cases[] = {
      {"S1", srecord(1, 0x8400, fill(16)) + "\n" + srecord(1, 0x8410, fill(16)) + "\n" + srecord(9, 0x8400, {})},
      {"S2", srecord(2, 0x123400, fill(16)) + "\n" + srecord(8, 0x123400, {})},
      {"S3", srecord(3, 0x00010400, fill(16)) + "\n" + srecord(3, 0x00020000, fill(16)) + "\n" +
                 srecord(7, 0x00010400, {})},
  };
  auto form = startBound();
  MainWindow window(*form);
  window.findChild<QTabWidget*>()->setCurrentIndex(2);
  window.show();
  QPlainTextEdit* listing = window.listing();
  // Judged by the advances, not by the face's fixed-pitch flag, which some
  // faces of equally wide glyphs leave unset.
  EXPECT_TRUE(charactersEquallyWide(listing->font())) << QFontInfo(listing->font()).family().toStdString();
  // Narrow and wide letters must take the same room, and eight of each make a small difference per
  // glyph add up.
  EXPECT_EQ(listing->fontMetrics().horizontalAdvance("iiiiiiii"), listing->fontMetrics().horizontalAdvance("MMMMMMMM"));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zym::S19 image = zym::S19::FromText(c.file);
    ASSERT_TRUE(image.Parse());
    // The scripted plug-in hands out at most eight lines: the header and the
    // block lines come first.
    const std::vector<std::string> lines(
        image.Listing().begin(),
        image.Listing().begin() + std::min(image.Listing().size(), std::size(plugin->infoLines)));
    plugin->infoLineCount = static_cast<int32_t>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // Strictly less, so that strcpy has room for the terminating null.
      ASSERT_LT(lines[i].size(), sizeof plugin->infoLines[i]);
      std::strcpy(plugin->infoLines[i], lines[i].c_str());
    }
    ASSERT_EQ(form->OpenFile(writeTestFile(std::string(c.name) + ".mot", c.file)), 0);
    // Lets pending layout and paint work finish, because fieldColumns measures positions as the
    // widget has them at that moment.
    QCoreApplication::processEvents();

    // The column header, then every block line: each value's first
    // character stands where its heading's does.
    const auto heading = fieldColumns(listing, QString::fromStdString(lines[0]));
    ASSERT_EQ(heading.size(), 6u);  // Record Type Start End Size Block
    int blocks = 0;
    for (const std::string& line : lines) {
      // A search that may start only at index 0 is a prefix test; the heading and other lines are
      // passed over.
      if (line.rfind("DATA\t", 0) != 0) continue;
      ++blocks;
      SCOPED_TRACE(line);
      const auto values = fieldColumns(listing, QString::fromStdString(line));
      // A line may have more fields than there are headings; the comparison covers just the headed
      // ones.
      ASSERT_GE(values.size(), heading.size());
      for (size_t k = 0; k < heading.size(); ++k) EXPECT_EQ(values[k], heading[k]) << "field " << k;
      // The columns are apart, not stacked on one another.
      for (size_t k = 1; k < heading.size(); ++k) EXPECT_GT(values[k], values[k - 1]);
    }
    // Without this, a listing with no DATA lines would pass with nothing compared.
    EXPECT_GE(blocks, 1);
    if (std::string(c.name) == "S3") {
      EXPECT_TRUE(zym::ui::saveScreenshot(&window, screenshotPath("trelvo_listing.png")));
    }
  }
}

TEST_F(WindowTest, ProgressBeyondTheMaximumShowsTheBarFull) {
  auto form = startBound();
  MainWindow window(*form);
  window.show();
  plugin->runResultCount = 1;
  // QProgressBar ignores a value outside its range, so 250 handed on unchanged would not move the
  // bar. The peak reaches the maximum only if the value is capped on the way.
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
  // An image left by an earlier run would satisfy the size check below, so it is removed first.
  std::filesystem::remove(shot);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZYM_SCREENSHOT", QString::fromStdString(shot));
  program.setProcessEnvironment(env);
  program.start(QString(std::getenv("ZYM_BUILD_DIR")) + "/bin/trelvo", {});
  // Waits up to one minute; a program that is still running then fails the test here, before its
  // exit status is read.
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_GT(QFileInfo(QString::fromStdString(shot)).size(), 0);
}

// Started with no interface list, the program shows its box and ends; its
// standard error names the hive file it read and how to get one.
TEST_F(WindowTest, ProgramWithoutInterfaceListNamesTheHive) {
  const std::string testHive = zym::registry::hivePath(zym::registry::Hive::LocalMachine);
  // Placed next to the test hive, so the directory exists and just the file is absent.
  const std::string missing = (std::filesystem::path(testHive).parent_path() / "no-such-machine.reg").string();
  std::filesystem::remove(missing);
  // Prepares the second case: the test hive can be read but lacks the key. The first case needs
  // the file itself to be absent.
  zym::registry::deleteKey(zym::registry::Hive::LocalMachine, kInterfacesKey);
  const struct {
    std::string hive;
    const char* why;
  } cases[] = {{missing, "does not exist"}, {testHive, "has no key \\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hive);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment alone; the test process keeps its own hive.
    env.insert("ZYM_REGISTRY_MACHINE", QString::fromStdString(c.hive));
    program.setProcessEnvironment(env);
    program.start(QString(std::getenv("ZYM_BUILD_DIR")) + "/bin/trelvo", {});
    ASSERT_TRUE(program.waitForFinished(60000));
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("Unable to open Registry key \\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces"), std::string::npos)
        << err;
    EXPECT_NE(err.find("the machine hive " + c.hive + " (named by ZYM_REGISTRY_MACHINE) " + c.why), std::string::npos)
        << err;
    EXPECT_NE(err.find("cmake --install"), std::string::npos) << err;
    EXPECT_NE(err.find("set ZYM_REGISTRY_MACHINE"), std::string::npos) << err;
  }
  // Looking for a hive must not create one: the path is still absent after both runs.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace trelvo::test

int main(int argc, char** argv) {
  // Qt needs the application object before any widget is constructed, and the tests build windows,
  // so it is made here and outlives the whole run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
