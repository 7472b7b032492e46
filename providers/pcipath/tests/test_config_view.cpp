// The Qt view of the PCI configuration dialog, offscreen: it shows the
// logic's rows and hands the engineer's choices back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "config_form.h"

using zym::pcipath::TConfigForm;

TEST(ConfigFormView, ShowsTheCardsAndReturnsTheChoice) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TConfigForm form;
  form.PciCardGrid.headers = {"Bus Number", "Slot Number", "Vendor ID", "Device ID"};
  form.AddCard(1, 4, 0x10B5, 0x2889);
  form.AddCard(2, 7, 0x10B5, 0x2889);
  int rows = 0, columns = 0;
  QString title;
  // The view runs the dialog modally and returns after it closes, so the checks are queued first.
  // The zero timer fires once the dialog's own event loop is running, when activeModalWidget() can
  // find it.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    auto* grid = dialog->findChild<QTableWidget*>("PciCardGrid");
    ASSERT_NE(grid, nullptr);
    rows = grid->rowCount();
    columns = grid->columnCount();
    // Row 1 is the second card, slot 7. A view that left the row at 0 would make SelectedCell()
    // give "4" below.
    grid->setCurrentCell(1, 0);
    dialog->findChild<QCheckBox*>("UseInterrupt")->setChecked(false);
    dialog->findChild<QPushButton*>("OkButton")->click();
  });
  // The lambda has filled the captured locals by the time this returns.
  const int result = zym::pcipath::configFormView()(form);
  EXPECT_EQ(result, TConfigForm::mrOk);
  EXPECT_EQ(title, "PCI Configuration");
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(columns, 4);
  EXPECT_EQ(form.PciCardGrid.row, 1);
  EXPECT_EQ(form.SelectedCell(TConfigForm::SlotColumn), "7");
  EXPECT_FALSE(form.UseInterrupt);
}
