// The Qt view of the target dialog, offscreen: it shows the logic's choice
// and hands the engineer's back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "target_form.h"

using namespace zym::targetform;

TEST(TargetFormView, ShowsTheChoiceAndReturnsIt) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  struct Case {
    const char* button;
    int choose;
    int result;
    std::string after;
  } cases[] = {{"OkButton", 0, TTargetForm::mrOk, kCarrierboard},
               {"CancelButton", 0, TTargetForm::mrCancel, kFieldbusInterface}};
  for (const auto& c : cases) {
    std::string target = kFieldbusInterface;
    TTargetForm form(target);
    form.ComboBox2.itemIndex = 1;
    QString title;
    int shown = -1;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      auto* combo = dialog->findChild<QComboBox*>("ComboBox2");
      ASSERT_NE(combo, nullptr);
      shown = combo->currentIndex();
      combo->setCurrentIndex(c.choose);
      dialog->findChild<QPushButton*>(c.button)->click();
    });
    EXPECT_EQ(targetFormView()(form), c.result) << c.button;
    EXPECT_EQ(title, "Select Target");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(target, c.after) << c.button;
  }
}
