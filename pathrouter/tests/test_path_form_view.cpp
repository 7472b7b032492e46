// The Qt view of the path dialog, offscreen, through the router's own export
// and the Qt back end: the widgets show the logic's state and their events
// reach its handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>

#include "fake_provider.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/qt_backend.h"
#include "test_helpers.h"
#include "zym/router.h"

using namespace zym;
using namespace zym::testing;
using registry::Hive;

namespace {

// Runs step on the modal path dialog once it is up (the one with the given
// title); gives up (rejecting every modal dialog) after a few seconds so no
// test hangs.
void whenModal(const QString& title, std::function<void(QDialog*)> step) {
  // Call this before the code that opens the dialog. It returns at once, and the timer then fires
  // inside the event loop that the blocking dialog call runs.
  auto* timer = new QTimer(qApp);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first tick comes after whenModal has returned, so the lambda takes title, step, deadline
  // and timer by copy.
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The title is tested as well as the object name because the path dialog and the provider
    // chooser share the name PathForm.
    if (modal && modal->objectName() == "PathForm" && modal->windowTitle() == title && modal->isEnabled()) {
      // The timer stops before the step runs. A step may click a button that opens another modal
      // dialog, and in that nested loop a live timer could run the same step again.
      timer->stop();
      timer->deleteLater();
      step(modal);
      return;
    }
    // Rejecting the open dialogs ends their event loops, so the blocked export call returns and
    // the test fails instead of waiting.
    if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal dialog " << title.toStdString();
      while (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) m->reject();
    }
  });
  timer->start(10);
}

// ZYM_BUILD_DIR has to be set in the environment. Creating the folder again when it already exists
// does no harm.
std::string screenshotFolder() {
  const std::string folder = std::string(std::getenv("ZYM_BUILD_DIR")) + "/screenshots/";
  std::filesystem::create_directories(folder);
  return folder;
}

// The static handle keeps the library loaded until the process ends, so the returned function
// pointer stays usable between tests.
TP_UserSelectPathFn userSelect() {
  static dynlib::Library lib = *dynlib::Library::load("pathrouter.so");
  return lib.function<TP_UserSelectPathFn>("TP_UserSelectPath");
}

class PathFormViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearHives();
    // The override is process-wide state, so TearDown drops it again for the tests that follow.
    setAdminOverride(true);
  }
  void TearDown() override { setAdminOverride(std::nullopt); }
};

// The machine path is stored first, yet the user's path is listed first, so "desk line" is row 0
// and "bench line" row 1.
TEST_F(PathFormViewTest, ShowsPathsAndClosesWithTheChosenRow) {
  addPath(Hive::LocalMachine, 1, "7", "bench line", "fakeprovider.so", fakeBlock(1));
  addPath(Hive::CurrentUser, 1, "10001", "desk line", "fakeprovider.so", fakeBlock(1));
  FakeProvider fake;
  whenModal("Transport Paths", [](QDialog* dialog) {
    auto* tabs = dialog->findChild<QTabWidget*>("PageControl");
    // The mask passed below is 1, serial only, so the parallel tab at index 0 is hidden and the
    // serial tab at index 1 is current.
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_EQ(tabs->currentIndex(), 1);
    auto* grid = dialog->findChild<QTableWidget*>("SerialGrid");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 0)->text(), "desk line");
    EXPECT_EQ(grid->item(0, 1)->text(), "Fake transport provider");
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Path ID");
    EXPECT_FALSE(dialog->findChild<QPushButton*>("CreateButton")->isHidden());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("OkButton")->isEnabled());
    ui::saveScreenshot(dialog, screenshotFolder() + "path_dialog.png");
    // Row 0 would give id 10001. Moving to row 1 first is what makes the id 7 below prove that the
    // grid's selection reached the logic.
    grid->setCurrentCell(1, 0);
    dialog->findChild<QPushButton*>("OkButton")->click();
  });
  // The mask goes both ways: 1 asks for serial paths, 2 for parallel and 3 for both, and after OK
  // it holds the type of the chosen path.
  int32_t mask = 1;
  uint32_t id = 0;
  TpPath* path = nullptr;
  EXPECT_EQ(userSelect()(&mask, &id, &path), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(fake.livePaths(), 1);
  // The pointer outlives this temporary handle because the static in userSelect keeps the library
  // loaded.
  auto destroy = dynlib::Library::load("pathrouter.so")->function<TP_DestroyPathFn>("TP_DestroyPath");
  destroy(path);
}

TEST_F(PathFormViewTest, AnEmptyListShowsNoRow) {
  // A serial path only, and the parallel tab asked for.
  addPath(Hive::LocalMachine, 1, "7", "bench line", "fakeprovider.so", fakeBlock(1));
  whenModal("Transport Paths", [](QDialog* dialog) {
    auto* grid = dialog->findChild<QTableWidget*>("ParallelGrid");
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_TRUE(grid->selectedItems().isEmpty());
    // With no row there is nothing to choose, so OK is disabled and Cancel is the way out, which
    // the export reports as 5.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("OkButton")->isEnabled());
    ui::saveScreenshot(dialog, screenshotFolder() + "path_dialog_empty.png");
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  int32_t mask = 2;
  uint32_t id = 0;
  TpPath* path = nullptr;
  EXPECT_EQ(userSelect()(&mask, &id, &path), 5);
}

TEST_F(PathFormViewTest, PathNamesShowWhole) {
  struct Case {
    const char* name;
    bool fitsTheScreen;  // else the dialog is as wide as the screen allows and the grid scrolls
  };
  for (const Case& c : {Case{"Simulated Velmor-X gateway on COM7", true}, Case{"line", true},
                        Case{"A bench line to the gateway in the second cabinet of the second test rig in the "
                             "hall beside the workshop on the ground floor, COM17",
                             false}}) {
    // Each round starts from empty hives, so id 7 can be used again and the grid holds just this
    // round's name.
    clearHives();
    addPath(Hive::LocalMachine, 1, "7", c.name, "fakeprovider.so", fakeBlock(1));
    // Capturing c by reference works here because the step runs during the userSelect call of the
    // same round.
    whenModal("Transport Paths", [&c](QDialog* dialog) {
      auto* grid = dialog->findChild<QTableWidget*>("SerialGrid");
      ASSERT_EQ(grid->rowCount(), 1);
      EXPECT_EQ(grid->item(0, 0)->text(), c.name);
      // The name column holds the name as the table itself would size it,
      // and the columns after it are in view.
      QStyleOptionViewItem option;
      // The option carries the grid's own font and metrics, so the size hint is measured as the
      // table would measure the cell.
      option.initFrom(grid->viewport());
      option.font = grid->font();
      option.fontMetrics = grid->fontMetrics();
      const QModelIndex index = grid->model()->index(0, 0);
      EXPECT_GE(grid->columnWidth(0), grid->itemDelegate()->sizeHint(option, index).width()) << c.name;
      // The left edge of the last column plus the width its header asks for gives the point up to
      // which the viewport must reach for the title to show.
      const int lastColumnEnd = grid->columnViewportPosition(2) + grid->horizontalHeader()->sectionSizeHint(2);
      if (c.fitsTheScreen)
        EXPECT_LE(lastColumnEnd, grid->viewport()->width()) << c.name;
      else
        EXPECT_LE(dialog->frameGeometry().width(), dialog->screen()->availableGeometry().width()) << c.name;
      // This picks the first name alone: the long one ends in COM17, which does not end with
      // "COM7".
      if (std::string(c.name).ends_with("COM7"))
        ui::saveScreenshot(dialog, screenshotFolder() + "path_dialog_long_name.png");
      dialog->findChild<QPushButton*>("CancelButton")->click();
    });
    int32_t mask = 1;
    uint32_t id = 0;
    TpPath* path = nullptr;
    EXPECT_EQ(userSelect()(&mask, &id, &path), 5);
  }
}

TEST_F(PathFormViewTest, CreateOpensTheProviderChooser) {
  addProvider(2, "Fake board", "fakeprovider.so");
  whenModal("Transport Paths", [](QDialog* dialog) {
    // The inner wait is set up before the click below, since that click does not return until the
    // chooser has closed.
    whenModal("Please select a transport provider", [dialog](QDialog* chooser) {
      EXPECT_EQ(chooser->windowTitle(), "Please select a transport provider");
      EXPECT_TRUE(chooser->findChild<QPushButton*>("CreateButton")->isHidden());
      auto* grid = chooser->findChild<QTableWidget*>("ParallelGrid");
      EXPECT_EQ(grid->item(0, 1)->text(), "1.2.3.4");
      ui::saveScreenshot(chooser, screenshotFolder() + "provider_chooser.png");
      chooser->findChild<QPushButton*>("CancelButton")->click();
      // At this point the outer dialog is still inside the click that opened the chooser. Its own
      // Cancel is therefore queued for a later turn of the event loop, and the pointer is copied
      // because this step will have ended by then.
      QTimer::singleShot(0, [dialog] { dialog->findChild<QPushButton*>("CancelButton")->click(); });
    });
    dialog->findChild<QPushButton*>("CreateButton")->click();
  });
  int32_t mask = 3;
  uint32_t id = 0;
  TpPath* path = nullptr;
  EXPECT_EQ(userSelect()(&mask, &id, &path), 5);
}

}  // namespace

int main(int argc, char** argv) {
  // The application object comes first: the back end needs it for its widgets and whenModal
  // parents its timers to it. It also takes Qt's own arguments out of argv before the test library
  // reads the rest.
  QApplication app(argc, argv);
  zym::ui::installQtBackend();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
