// The Qt view of the firmware dialog, offscreen: it shows the package's
// hardware and versions, follows a hardware choice, stays open on OK
// without a valid choice and returns OK once both lists are chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "carrier_package.h"
#include "platform/ui_script.h"

using zym::vrx::CarrierPackage;
using zym::vrx::TFirmwareSelectForm;

// The call to the view blocks until the dialog closes, so the clicks are queued beforehand and run
// inside the dialog's own event loop. What they see is stored and checked afterwards.
TEST(FirmwareSelectView, ShowsTheListsAndReturnsTheChoice) {
  // QApplication keeps references to argc and argv, so both must outlive it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  zym::ui::ScriptedBackend ui;
  ui.expectBox("Configuration Error", "Please choose a valid version!", zym::ui::Answer::Ok);
  CarrierPackage p;
  p.items.push_back({"HW A", "0x0701", {{"A1", "1.00.00", {}}}});
  p.items.push_back({"HW B", "0x0701", {{"B1", "2.00.00", {}}, {"B2", "2.01.07", {}}}});
  TFirmwareSelectForm form(p);
  form.FillVersionLists();

  QString title, hwGroup;
  QStringList hwItems, swAfterChoice;
  bool openAfterRefusal = false;
  QTimer::singleShot(0, [&] {
    // The timer fires once the dialog's loop runs, so the active modal widget is the form's view.
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    // Found by object name: renaming a widget in the view breaks this lookup.
    auto* group = dialog->findChild<QGroupBox*>("GroupBoxHwVer");
    auto* hw = dialog->findChild<QComboBox*>("ComboBoxHwVer");
    auto* sw = dialog->findChild<QComboBox*>("ComboBoxSwVer");
    auto* ok = dialog->findChild<QPushButton*>("OkButton");
    ASSERT_TRUE(group && hw && sw && ok);
    hwGroup = group->title();
    for (int i = 0; i < hw->count(); ++i) hwItems << hw->itemText(i);
    // click() runs its handler before it returns, so the scripted box has been answered when
    // visibility is read.
    ok->click();  // nothing chosen yet
    openAfterRefusal = dialog->isVisible();
    hw->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so it is
    // sent by hand.
    emit hw->activated(1);
    for (int i = 0; i < sw->count(); ++i) swAfterChoice << sw->itemText(i);
    sw->setCurrentIndex(1);
    emit sw->activated(1);
    ok->click();
  });
  const int result = zym::vrx::firmwareSelectFormView()(form);
  EXPECT_EQ(result, TFirmwareSelectForm::mrOk);
  EXPECT_EQ(title, "Firmware");
  EXPECT_EQ(hwGroup, "Please select hardware version");
  EXPECT_EQ(hwItems, (QStringList{"HW A", "HW B"}));
  EXPECT_EQ(swAfterChoice, (QStringList{"B1", "B2"}));
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(p.selectedVersion, &p.items[1].versions[1]);
  // B2 carries "2.01.07", which splits into 2, 1 and 7.
  EXPECT_EQ(p.expectedVersion, (std::array<uint8_t, 3>{2, 1, 7}));
  EXPECT_TRUE(ui.unexpected().empty());
}
