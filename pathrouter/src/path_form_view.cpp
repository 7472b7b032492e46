// Qt view of TPathForm: shows the logic's state and hands every event to its
// handlers. Hiding is shown as a disabled window, because hiding a QDialog
// would end its modal loop.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "path_form.h"

namespace zym::router {
namespace {

// Keeps no dialog state of its own beyond the widgets: events go to logic_, whose notify() comes
// back through changed into refresh(). logic_ is a reference, so the TPathForm must outlive the
// dialog.
class PathFormDialog : public QDialog {
 public:
  explicit PathFormDialog(TPathForm& logic) : logic_(logic) {
    setObjectName("PathForm");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumSize(420, 150);
    scale_ = logicalDpiX() > 0 ? logicalDpiX() : 96;

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("PageControl");
    // The loop index serves as the Tab value: ParallelTab is 0 and SerialTab 1. Adding the tabs in
    // this order is what lets the index from currentChanged be cast to a Tab below.
    for (int t = 0; t < 2; ++t) {
      grids_[t] = new QTableWidget(tabs_);
      grids_[t]->setObjectName(t == TPathForm::ParallelTab ? "ParallelGrid" : "SerialGrid");
      grids_[t]->setSelectionBehavior(QAbstractItemView::SelectRows);
      grids_[t]->setSelectionMode(QAbstractItemView::SingleSelection);
      grids_[t]->setEditTriggers(QAbstractItemView::NoEditTriggers);
      grids_[t]->verticalHeader()->hide();
      grids_[t]->horizontalHeader()->setStretchLastSection(true);
      grids_[t]->verticalHeader()->setDefaultSectionSize(scaled(16));
      // The dialog sees the grid's keys first, so that Left and Right can switch tabs instead of
      // moving between cells.
      grids_[t]->installEventFilter(this);
      tabs_->addTab(grids_[t], t == TPathForm::ParallelTab ? "&Parallel" : "&Serial");
      // Row -1 means that no cell is current, for example after the rows were removed. During
      // refresh() the change comes from the logic itself and must not go back to it.
      connect(grids_[t], &QTableWidget::currentCellChanged, this, [this, t](int row, int, int, int) {
        if (!updating_ && row >= 0) logic_.GridSelectCell(static_cast<TPathForm::Tab>(t), row);
      });
    }
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
      if (!updating_ && index >= 0) logic_.PageControlChange(static_cast<TPathForm::Tab>(index));
    });

    create_ = new QPushButton("&Create...", this);
    create_->setObjectName("CreateButton");
    configure_ = new QPushButton("Co&nfigure...", this);
    configure_->setObjectName("ConfigureButton");
    // Room for the caption and the arrow button inside it.
    configure_->setMinimumWidth(configure_->sizeHint().width() + scaled(16));
    // A child of the Configure button but in no layout, so resizeEvent() has to place it by hand.
    arrow_ = new QToolButton(configure_);
    arrow_->setObjectName("ConfigureArrowButton");
    arrow_->setArrowType(Qt::DownArrow);
    arrow_->setAutoRaise(true);
    menu_ = new QMenu(this);
    menu_->setObjectName("ConfigureMenuPopup");
    auto* configurePath = menu_->addAction("Configure Path");
    configurePath->setObjectName("ConfigurePath1");
    auto* rename = menu_->addAction("Rename path");
    rename->setObjectName("Renamepath1");
    delete_ = new QPushButton("&Delete", this);
    delete_->setObjectName("DeleteButton");
    ok_ = new QPushButton("Ok", this);
    ok_->setObjectName("OkButton");
    // Enter presses Ok, which still has to pass OkButtonClick(); Cancel goes to reject() directly.
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("CancelButton");

    connect(create_, &QPushButton::clicked, this, [this] { logic_.CreateButtonClick(); });
    connect(configure_, &QPushButton::clicked, this, [this] { logic_.ConfigureButtonClick(); });
    connect(configurePath, &QAction::triggered, this, [this] { logic_.ConfigureButtonClick(); });
    connect(rename, &QAction::triggered, this, [this] { logic_.RenamepathClick(); });
    connect(arrow_, &QToolButton::clicked, this,
            [this] { menu_->popup(configure_->mapToGlobal(QPoint(0, configure_->height()))); });
    connect(delete_, &QPushButton::clicked, this, [this] { logic_.DeleteButtonClick(); });
    connect(ok_, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(create_);
    buttons->addWidget(configure_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons);

    const bool chooser = logic_.mode() == TPathForm::Mode::ProviderChooser;
    for (auto* g : grids_) {
      g->setColumnCount(chooser ? 2 : 3);
      if (chooser) {
        g->setColumnWidth(0, scaled(350));
      } else {
        g->setColumnWidth(0, scaled(kPathNameWidth));
        g->setColumnWidth(1, scaled(206));
        g->setColumnWidth(2, scaled(kPathIdWidth));
      }
    }
    resize(chooser ? scaled(520) : scaled(480), scaled(260));
    // Set only now, because refresh() touches the buttons and grids made above.
    logic_.changed = [this] { refresh(); };
    refresh();
    grids_[logic_.activeTab()]->setFocus();
  }
  // The form lives on after the dialog, as its caller reads the selection from it; a later
  // notify() must not call into a destroyed window.
  ~PathFormDialog() override { logic_.changed = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const auto k = key->key() == Qt::Key_Left    ? TPathForm::KeyLeft
                     : key->key() == Qt::Key_Right ? TPathForm::KeyRight
                                                   : TPathForm::KeyOther;
      if (logic_.GridsKeyDown(k)) return true;
    }
    return QDialog::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    // The arrow sits near the button's right edge. At 96 dpi and a button width of 100 it starts
    // at 85 and is 9 wide, leaving 6 to the edge; five pixels stay free above and below.
    arrow_->setGeometry(configure_->width() - scaled(15), 5, scaled(9), configure_->height() - 10);
    // In the chooser the version column takes what the name column leaves: at 96 dpi a viewport of
    // 514 gives 514 - 350 - 6 = 158, and a narrow one no less than 20.
    if (logic_.mode() == TPathForm::Mode::ProviderChooser)
      for (auto* g : grids_) g->setColumnWidth(1, std::max(20, g->viewport()->width() - scaled(350) - 6));
  }

 private:
  static constexpr int kPathNameWidth = 194, kPathIdWidth = 43;
  // Sizes are written for 96 dpi and scaled with integer division: at 144 dpi 16 becomes 24, at
  // 120 dpi 9 becomes 11.
  int scaled(int px) const { return px * scale_ / 96; }

  void okClicked() {
    if (logic_.OkButtonClick()) accept();
  }

  void refresh() {
    // Filling the grids and switching the tab emit the same signals as the user's clicks. Without
    // this flag they would reach the logic, whose notify() would start refresh() again in the
    // middle of this one.
    updating_ = true;
    setWindowTitle(QString::fromStdString(logic_.Caption));
    for (int t = 0; t < 2; ++t) {
      const auto tab = static_cast<TPathForm::Tab>(t);
      const auto& g = logic_.grid(tab);
      QTableWidget* w = grids_[t];
      QStringList headers;
      for (const auto& h : g.headers) headers << QString::fromStdString(h);
      w->setColumnCount(static_cast<int>(g.headers.size()));
      w->setHorizontalHeaderLabels(headers);
      w->setRowCount(static_cast<int>(g.rows.size()));
      // setItem() gives the new item to the table, which deletes the one it replaces.
      for (int r = 0; r < static_cast<int>(g.rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(g.rows[r].size()); ++c)
          w->setItem(r, c, new QTableWidgetItem(QString::fromStdString(g.rows[r][c])));
      if (g.row >= 0 && g.row < w->rowCount()) w->selectRow(g.row);
      else w->clearSelection();
      // A path's name is what the user looks for (a long one ends with its
      // port): its column takes the longest name, never less than at start.
      if (logic_.mode() == TPathForm::Mode::Paths) {
        w->resizeColumnToContents(TPathForm::PathNameColumn);
        w->setColumnWidth(TPathForm::PathNameColumn,
                          std::max(w->columnWidth(TPathForm::PathNameColumn), scaled(kPathNameWidth)));
        // The grid, and with it the dialog, is wide enough to show every
        // column whole, as far as the screen allows.
        // (The last column stretches over the rest; it needs its own width.)
        const int whole = w->columnWidth(TPathForm::PathNameColumn) + w->columnWidth(TPathForm::ProviderColumn) +
                          scaled(kPathIdWidth) + 2 * w->frameWidth() + w->verticalScrollBar()->sizeHint().width();
        // At most nine tenths of the screen's available width, so 1728 of 1920. Without a screen
        // there is no limit.
        const int room = screen() ? screen()->availableGeometry().width() * 9 / 10 : whole;
        w->setMinimumWidth(std::min(whole, room));
      }
      tabs_->setTabVisible(t, logic_.tabVisible(tab));
    }
    // The dialog's own minimum size keeps the layout from growing it.
    if (const int need = layout()->minimumSize().width(); width() < need) resize(need, height());
    // Comes after the tabs are shown or hidden, as Qt moves off a current tab that is being
    // hidden.
    tabs_->setCurrentIndex(logic_.activeTab());
    auto apply = [](QWidget* w, const TPathForm::Control& c) {
      w->setVisible(c.visible);
      w->setEnabled(c.enabled);
    };
    apply(create_, logic_.CreateButton);
    apply(configure_, logic_.ConfigureButton);
    apply(arrow_, logic_.ConfigureArrowButton);
    apply(delete_, logic_.DeleteButton);
    apply(ok_, logic_.OkButton);
    // The chooser is created without a parent, so disabling this window leaves it usable.
    setEnabled(logic_.visible());
    updating_ = false;
  }

  TPathForm& logic_;
  int scale_ = 96;
  bool updating_ = false;
  QTabWidget* tabs_ = nullptr;
  QTableWidget* grids_[2] = {nullptr, nullptr};
  QPushButton *create_ = nullptr, *configure_ = nullptr, *delete_ = nullptr, *ok_ = nullptr, *cancel_ = nullptr;
  QToolButton* arrow_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace

// Must be given a TPathForm, because the cast is unchecked. Without a QApplication no widget can
// exist, so the dialog counts as cancelled; so does closing it in a way other than an accepted Ok.
ui::ViewRunner pathFormView() {
  return [](ui::DialogLogic& logic) -> int {
    auto& form = static_cast<TPathForm&>(logic);
    if (!QApplication::instance()) return TPathForm::mrCancel;
    PathFormDialog dialog(form);
    return dialog.exec() == QDialog::Accepted ? TPathForm::mrOk : TPathForm::mrCancel;
  };
}

}  // namespace zym::router
