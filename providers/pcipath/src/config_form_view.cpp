// Qt view of TConfigForm: shows the logic's state and reports the engineer's
// choices back to it.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "config_form.h"

namespace zym::pcipath {
namespace {

// Works directly on the logic object it is given and keeps no copy of the choices, so that object
// must outlive the dialog.
class ConfigDialog : public QDialog {
 public:
  explicit ConfigDialog(TConfigForm& logic) : logic_(logic) {
    setObjectName("ConfigForm");
    setWindowTitle(QString::fromStdString(logic.Caption));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* group = new QGroupBox(QString::fromStdString(logic.GroupCaption), this);
    grid_ = new QTableWidget(group);
    grid_->setObjectName("PciCardGrid");
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setShowGrid(true);
    grid_->verticalHeader()->hide();
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(grid_);
    interrupt_ = new QCheckBox("Use Interrupt", this);
    interrupt_->setObjectName("UseInterrupt");
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("CancelButton");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(interrupt_);
    layout->addWidget(buttons);

    // The widgets are filled before the signals are connected, so showing the initial state is not
    // reported back as a choice.
    fill();
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
      // Qt reports row -1 when no cell is current; the last selection then stays.
      if (!filling_ && row >= 0) logic_.PciCardGridSelectCell(row);
    });
    // The first press of a double click has already made the row current, so accepting here takes
    // the board under the mouse.
    connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { done(TConfigForm::mrOk); });
    connect(interrupt_, &QCheckBox::toggled, this, [this](bool on) { logic_.UseInterrupt = on; });
    connect(ok, &QPushButton::clicked, this, [this] { done(TConfigForm::mrOk); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(TConfigForm::mrCancel); });
    adjustSize();
    // The size fitted to the contents becomes the lower limit, so the user cannot shrink the
    // dialog until parts vanish.
    setMinimumSize(size());
  }

 private:
  void fill() {
    filling_ = true;
    const auto& g = logic_.PciCardGrid;
    // The columns come from the headers, so the caller has to set these before the dialog is
    // built.
    grid_->setColumnCount(static_cast<int>(g.headers.size()));
    QStringList headers;
    for (const auto& h : g.headers) headers << QString::fromStdString(h);
    grid_->setHorizontalHeaderLabels(headers);
    grid_->setRowCount(static_cast<int>(g.rows.size()));
    for (int r = 0; r < static_cast<int>(g.rows.size()); ++r)
      for (int c = 0; c < static_cast<int>(g.rows[r].size()); ++c)
        grid_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(g.rows[r][c])));
    // Selecting a row changes the current cell; filling_ keeps that from going back into the
    // logic.
    if (g.row >= 0) grid_->selectRow(g.row);
    interrupt_->setChecked(logic_.UseInterrupt);
    filling_ = false;
  }

  TConfigForm& logic_;
  QTableWidget* grid_ = nullptr;
  QCheckBox* interrupt_ = nullptr;
  bool filling_ = false;
};

}  // namespace

ui::ViewRunner configFormView() {
  // The cast is unchecked, so this runner may only be used with a TConfigForm.
  return [](ui::DialogLogic& logic) {
    ConfigDialog dialog(static_cast<TConfigForm&>(logic));
    int r = dialog.exec();
    // Closing the window or pressing Escape ends exec with Qt's own reject code 0, so everything
    // except mrOk is turned into mrCancel.
    return r == TConfigForm::mrOk ? TConfigForm::mrOk : TConfigForm::mrCancel;
  };
}

}  // namespace zym::pcipath
