/*
 * Turns clicks and menu choices into calls on the logic object and redraws the whole list when the
 * logic reports a change. The constructor installs the hooks through which the logic reaches the
 * window and the three dialog views; run then starts the logic, shows the window and ends the
 * logic. Rows are passed to the logic by index, which works because refreshList adds the tree
 * items in the model's own order. The logic object is held by reference and must outlive the
 * window.
 */
#include "scan_window.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialog_views.h"
#include "scan_dialog.h"

namespace ipwarden {

namespace {

// The design's pixel sizes were laid out for an 8-point dialog font at 96 DPI,
// in which a digit is 6 pixels wide. The list's cells are mostly digits
// (addresses, the version, the MAC), so the sizes grow with the digit width of
// the font in use, whose pixel size already follows the screen's DPI; a
// smaller font keeps them as they are.
constexpr double kDesignDigitWidth = 6.0;

// Averaging ten digits evens out fonts whose digits differ in width. A 9-pixel digit gives 1.5, so
// a 90-pixel column becomes 135; a 5-pixel digit still gives 1.0.
double fontScale(const QFont& font) {
  const double digit = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0123456789")) / 10.0;
  return std::max(1.0, digit / kDesignDigitWidth);
}

}  // namespace

ScanWindow::ScanWindow(ScanDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
  setObjectName("CScanDialog");
  setWindowTitle(QString::fromStdString(logic_.caption()));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  setSizeGripEnabled(true);
  setMinimumSize(194, 130);

  list_ = new QTreeWidget(this);
  list_->setObjectName("moduleList");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setUniformRowHeights(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Must be set before the first call of scaled, which the column widths and the window size below
  // depend on.
  scale_ = fontScale(list_->font());
  QStringList names;
  for (const auto& c : columns()) names << c.name;
  list_->setHeaderLabels(names);
  for (size_t i = 0; i < columns().size(); ++i) list_->setColumnWidth(static_cast<int>(i), scaled(columns()[i].width));
  list_->header()->setSectionsClickable(true);
  // Only the arrow is shown. The tree's own sorting stays off, because the model sorts and a
  // second order would break the match between tree and model indexes.
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  scan_ = new QPushButton("Scan", this);
  scan_->setObjectName("scan");
  scan_->setDefault(true);
  exit_ = new QPushButton(QString::fromStdString(logic_.exitButtonText()), this);
  exit_->setObjectName("exit");
  // Buttons in a dialog are auto-default and would take over Enter when focused; switching that
  // off keeps Enter on Scan.
  exit_->setAutoDefault(false);
  settings_ = new QPushButton("Settings", this);
  settings_->setObjectName("settings");
  settings_->setAutoDefault(false);
  // Linux windows have no system menu to hold the About entry.
  about_ = new QPushButton("&About ipwarden...", this);
  about_->setObjectName("about");
  about_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(about_);
  buttons->addStretch();
  buttons->addWidget(settings_);
  buttons->addWidget(scan_);
  buttons->addWidget(exit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(scaled(640), scaled(320));

  connect(scan_, &QPushButton::clicked, this, [this] { logic_.ScanButtonClick(); });
  connect(exit_, &QPushButton::clicked, this, [this] { logic_.ExitButtonClick(selectedRow()); });
  connect(settings_, &QPushButton::clicked, this, [this] { logic_.SettingsButtonClick(); });
  connect(about_, &QPushButton::clicked, this, [this] { logic_.AboutCommand(); });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { logic_.ColumnClick(column); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (item) logic_.ConfigureModule(static_cast<size_t>(list_->indexOfTopLevelItem(item)));
  });
  connect(list_, &QWidget::customContextMenuRequested, this, &ScanWindow::showRowMenu);

  logic_.onListChanged = [this] { refreshList(); };
  // A failed start reports its close before exec has shown the window. There is no modal loop to
  // end then, and run returns kIdCancel by itself.
  logic_.onClose = [this](int result) {
    if (isVisible()) done(result == kIdOk ? QDialog::Accepted : QDialog::Rejected);
  };
  logic_.configureView = runConfigureView;
  logic_.settingsView = runSettingsView;
  logic_.aboutView = runAboutView;
}

// Destroy comes first because it empties the list and calls onListChanged, which needs the tree
// that is still alive here. After run it has already been called and returns at once. The hooks
// are then cleared because they hold this window's address and the logic outlives it.
ScanWindow::~ScanWindow() {
  logic_.Destroy();
  logic_.onListChanged = nullptr;
  logic_.onClose = nullptr;
}

// The start already sends a scan, but answers are posted to the window thread and are handled once
// exec runs the event loop.
int ScanWindow::run() {
  if (!logic_.OnInitDialog()) {
    logic_.Destroy();
    return kIdCancel;
  }
  const int code = exec();
  logic_.Destroy();
  return code == QDialog::Accepted ? kIdOk : kIdCancel;
}

// QDialog's own close handling also goes through reject, so with this empty the window can close
// only through closeEvent or the logic's onClose.
void ScanWindow::reject() {}

// CloseCommand comes back through onClose and ends exec with Accepted, so closing the window
// counts as kIdOk. Unlike the Exit button it stores no selection, and the chosen address and MAC
// stay empty.
void ScanWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  logic_.CloseCommand();
}

std::optional<size_t> ScanWindow::selectedRow() const {
  auto items = list_->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  return static_cast<size_t>(list_->indexOfTopLevelItem(items.front()));
}

std::optional<size_t> ScanWindow::rowAt(const QPoint& viewportPos) const {
  // Any point along a row finds it, whatever column it lies in.
  QTreeWidgetItem* item = list_->itemAt(QPoint(2, viewportPos.y()));
  if (!item) return std::nullopt;
  return static_cast<size_t>(list_->indexOfTopLevelItem(item));
}

void ScanWindow::showRowMenu(const QPoint& pos) {
  auto row = rowAt(pos);
  if (!row) return;
  QMenu menu(this);
  QAction* configure = menu.addAction("Configuration");
  QAction* web = menu.addAction("Open Web-Interface");
  // The default entry matches what a double click on the row does.
  menu.setDefaultAction(configure);
  // A dismissed menu returns null, which matches neither action.
  QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(pos));
  if (chosen == configure)
    logic_.ConfigureModule(row);
  else if (chosen == web)
    logic_.OpenWebInterface(row);
}

// The key is read before clear, which deletes the old items. It joins MAC and IP, so a row is
// selected again only if both are unchanged. A new scan empties the model first, and that redraw
// drops the selection for good.
void ScanWindow::refreshList() {
  // The selection follows its module across a re-sort or a new answer.
  QString selectedMac;
  if (auto row = selectedRow(); row && *row < static_cast<size_t>(list_->topLevelItemCount()))
    selectedMac = list_->topLevelItem(static_cast<int>(*row))->text(kColMac) + "|" +
                  list_->topLevelItem(static_cast<int>(*row))->text(kColIp);
  list_->clear();
  const auto& model = logic_.list();
  QTreeWidgetItem* reselect = nullptr;
  for (size_t i = 0; i < model.rowCount(); ++i) {
    const auto& texts = model.row(i).texts;
    QStringList cells;
    for (const auto& t : texts) cells << QString::fromStdString(t);
    // Constructing the item with the tree as parent appends it and hands over ownership, so its
    // index equals i.
    auto* item = new QTreeWidgetItem(list_, cells);
    if (!selectedMac.isEmpty() && cells[kColMac] + "|" + cells[kColIp] == selectedMac) reselect = item;
  }
  if (reselect) reselect->setSelected(true);
  list_->header()->setSortIndicator(model.sortColumn(), model.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace ipwarden
