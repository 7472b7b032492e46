// The Qt view of the Firmware Selection dialog, offscreen: the widgets show
// the logic's lists and their events reach its handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "firmware_package.h"
#include "package_maker.h"
#include "platform/ui_testing.h"
#include "test_scratch.h"

namespace {

// Runs step on the modal dialog once it is up; rejects it after a few
// seconds so no test hangs.
void whenModal(std::function<void(QDialog*)> step) {
  // The view blocks in its own event loop while the dialog is open, so the step has to run from a
  // timer inside that loop. qApp owns the timer, which covers the case that it never fires.
  auto* timer = new QTimer(qApp);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (modal && modal->objectName() == "FirmwarePackage") {
      // The timer stops before the step, because a step that spins the event loop would otherwise
      // start a second time. This code runs in the timer's own slot, so deleteLater frees it
      // afterwards.
      timer->stop();
      timer->deleteLater();
      step(modal);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal Firmware Selection dialog";
      while (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) m->reject();
    }
  });
  timer->start(10);
}

QStringList entries(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

TEST(FirmwarePackageView, ListsAndButtonsReachTheLogic) {
  const zym::testing::ScratchFolder scratch("vrsflash_view");
  const std::string xml = (scratch / "PackageInfo.xml").string();
  std::ofstream(xml) << zymtest::packageDescription(
      {{"Rev A", "0x0101", "0x0005", "0x0000", {{"One", "1.0.0", "2024-01-01", {}}}},
       {"Rev B", "0x0201", "0x0005", "0x0000", {{"Two", "2.0.0", "2024-01-01", {}}, {"Three", "3.0.0", "2024-01-01", {}}}}});
  // The library name is process-wide state and must be set before the store opens; the last line
  // of the test puts the default back.
  zym::packageLibraryNames().pkgstore = "fakepkgstore.so";
  auto store = zym::PkgStore::OpenPkgStoreLibrary("");
  ASSERT_TRUE(store);
  zym::ui::ScriptedBackend ui;  // message boxes only; the view runs for real
  vrsflash::TFirmwarePackage form(*store);
  form.LoadPackageInfoXml(xml);
  form.Show();

  // Queued before the view is called, since that call returns only after the dialog closes.
  whenModal([&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Firmware Selection");
    auto* hw = dialog->findChild<QComboBox*>("ComboBoxHwVer");
    auto* sw = dialog->findChild<QComboBox*>("ComboBoxSwVer");
    ASSERT_TRUE(hw && sw);
    EXPECT_EQ(dialog->findChild<QGroupBox*>("GroupBoxHwVer")->title(), "Please select hardware version");
    EXPECT_EQ(dialog->findChild<QGroupBox*>("GroupBoxSwVer")->title(), "Please select software version");
    EXPECT_EQ(entries(hw), (QStringList{"Rev A", "Rev B"}));
    EXPECT_EQ(entries(sw), (QStringList{"One (1.0.0) "}));
    // A change from code emits currentIndexChanged but not activated, so the refill below works
    // only through the former signal.
    hw->setCurrentIndex(1);
    EXPECT_EQ(entries(sw), (QStringList{"Two (2.0.0) ", "Three (3.0.0) "}));
    sw->setCurrentIndex(1);
    dialog->grab().save(QString::fromStdString(std::string(std::getenv("ZYM_BUILD_DIR")) + "/firmware_selection.png"));
    dialog->findChild<QPushButton*>("OkButton")->click();
  });
  EXPECT_EQ(vrsflash::firmwarePackageView()(form), vrsflash::TFirmwarePackage::mrOk);
  ASSERT_NE(form.ChosenVersion(), nullptr);
  // Index 1 in both boxes means Rev B and its second version, so the click must have carried both
  // selections into the logic.
  EXPECT_EQ(form.ChosenVersion()->Name, "Three");

  // The same form is shown again after an OK, and Cancel must drop the choice made before.
  form.Show();
  whenModal([](QDialog* dialog) { dialog->findChild<QPushButton*>("CancelButton")->click(); });
  EXPECT_EQ(vrsflash::firmwarePackageView()(form), vrsflash::TFirmwarePackage::mrCancel);
  EXPECT_EQ(form.ChosenVersion(), nullptr);
  EXPECT_UI_CLEAN(ui);
  zym::packageLibraryNames() = zym::PackageLibraryNames{};
}

}  // namespace

int main(int argc, char** argv) {
  // Widgets need a QApplication, and whenModal hangs its timers on it, so it exists before the
  // tests run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
