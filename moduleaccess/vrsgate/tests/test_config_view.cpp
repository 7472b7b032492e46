// The Qt view of the "Gateway Settings" dialog, offscreen: it shows the
// logic's values, stays open on a refused time-out and hands the choice back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "config_form.h"
#include "platform/ui_script.h"

using zym::vrsgate::TConfigForm;

// The modal call blocks until the dialog closes, so a queued callback drives the widgets from
// inside it and leaves what it saw in locals that are checked afterwards.
TEST(ConfigFormView, RefusesABadTimeoutThenReturnsTheChoice) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  zym::ui::ScriptedBackend ui;
  // Scripted before the click, so the refusal's box is answered without a user and click() can
  // return.
  ui.expectBox("Error", "Please specify timeout between 0 and 16", zym::ui::Answer::Ok);
  TConfigForm form;
  form.FormShow(1, 2);
  QString title, shownSlot, shownTimeout;
  bool openAfterRefusal = false;
  // Must be queued before the view runs; it fires once the dialog's event loop turns.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    auto* slot = dialog->findChild<QComboBox*>("VR_Slot");
    auto* timeout = dialog->findChild<QLineEdit*>("VR_Timeout");
    auto* ok = dialog->findChild<QPushButton*>("OKButton");
    ASSERT_TRUE(slot && timeout && ok);
    shownSlot = slot->currentText();
    shownTimeout = timeout->text();
    slot->setCurrentIndex(0);
    // Without clearing, insert would add to the shown "2".
    timeout->clear();
    timeout->insert("20");  // typed, as the engineer would
    ok->click();
    // Sampled between the clicks, since the second one closes the dialog.
    openAfterRefusal = dialog->isVisible();
    timeout->clear();
    timeout->insert("3");
    ok->click();
  });
  const int result = zym::vrsgate::configFormView()(form);
  EXPECT_EQ(result, TConfigForm::mrOk);
  EXPECT_EQ(title, "Gateway Settings");
  EXPECT_EQ(shownSlot, "Upper");
  EXPECT_EQ(shownTimeout, "2");
  EXPECT_TRUE(openAfterRefusal);
  // Slot 0 and 3 come from the accepted click; the refused 20 leaves no trace.
  EXPECT_EQ(form.Slot, 0u);
  EXPECT_EQ(form.Timeout, 3u);
  EXPECT_TRUE(ui.unexpected().empty());
  EXPECT_EQ(ui.boxes().size(), 1u);
}
