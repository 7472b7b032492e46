/*
 * Builds and runs the Qt dialogs for four of the tool's dialog logic objects. Each run function
 * casts the logic to its concrete form, fills widgets from the form's fields, blocks in exec() and
 * answers with a modal result, leaving any input in the form for the caller. Button clicks go to
 * the form's handlers, and for the interface and settings dialogs the form's modalResult, not Qt's
 * return code, decides the answer. installDialogViews puts the functions into dialogViews(),
 * through which they are reached.
 */
#include "dialog_views.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs.h"

namespace trelvo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

int runInterfaceForm(zym::ui::DialogLogic& logic) {
  // The reference cast throws std::bad_cast if the logic is another form. The stack dialog owns
  // the widgets its layout takes in, so they go when the function returns.
  auto& form = dynamic_cast<InterfaceForm&>(logic);
  QDialog dialog;
  dialog.setWindowTitle("Interface");
  auto* layout = new QVBoxLayout(&dialog);
  // Row 0 of form.cells holds the headings, so form row r sits in grid row r - 1: a rowCount of 4
  // gives 3 grid rows. With headings alone, one empty row remains.
  auto* grid = new QTableWidget(std::max(form.rowCount() - 1, 1), 2, &dialog);
  grid->setHorizontalHeaderLabels({q(form.cells[0][0]), q(form.cells[0][1])});
  grid->setColumnWidth(0, 457);
  grid->setColumnHidden(1, true);  // the library names are kept, not shown
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(16);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setStyleSheet(
      "QTableWidget::item:selected { background: palette(tooltip-base); color: black; font-weight: bold; }");
  for (int r = 1; r < form.rowCount(); ++r)
    for (int c = 0; c < 2; ++c)
      grid->setItem(r - 1, c, new QTableWidgetItem(q(form.cells[static_cast<size_t>(r)][static_cast<size_t>(c)])));
  // Selected before the signal is connected, so the initial selection does not reach
  // InterfaceGridSelectCell.
  grid->selectRow(form.selectedRow - 1);
  QObject::connect(grid, &QTableWidget::currentCellChanged, &dialog,
                   [&form](int row, int, int, int) { form.InterfaceGridSelectCell(row + 1); });
  layout->addWidget(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    form.OkButtonClick();
    dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&] {
    form.CancelButtonClick();
    dialog.reject();
  });
  layout->addWidget(buttons);
  dialog.resize(480, 240);
  dialog.exec();
  // Escape or the title bar ends exec() without CancelButtonClick, so anything but kModalOk counts
  // as cancel.
  return form.modalResult == kModalOk ? kModalOk : kModalCancel;
}

int runProgramSettings(zym::ui::DialogLogic& logic) {
  auto& settings = dynamic_cast<ProgramSettings&>(logic);
  QDialog dialog;
  dialog.setWindowTitle("ProgramSettings");
  auto* layout = new QVBoxLayout(&dialog);
  auto* group = new QGroupBox("Erase Delay Time");
  auto* groupLayout = new QVBoxLayout(group);
  auto* delay = new QLineEdit(q(settings.delayText));
  groupLayout->addWidget(delay);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    settings.delayText = delay->text().toStdString();
    settings.OkButtonClick();
    // When OkButtonClick leaves modalResult at kModalNone, the dialog stays open with the typed
    // text still in the field.
    if (settings.modalResult != kModalNone) dialog.done(settings.modalResult);
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&] {
    settings.CancelClick();
    dialog.done(kModalCancel);
  });
  layout->addWidget(buttons);
  dialog.exec();
  return settings.modalResult == kModalOk ? kModalOk : kModalCancel;
}

int runAbout(zym::ui::DialogLogic& logic) {
  auto& about = dynamic_cast<AboutForm&>(logic);
  about.FormActivate();
  QDialog dialog;
  dialog.setWindowTitle("About ZYM Trelvo");
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLabel("ZYM Trelvo");
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(new QLabel("Program version: " + q(about.versionLabel)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.exec();
  return kModalOk;
}

// "Description|pattern; pattern|..." -> Qt's "Description (pattern pattern)".
QStringList qtFilters(const std::string& filter) {
  const QStringList parts = q(filter).split('|');
  QStringList out;
  // Parts come in pairs, description then patterns; a last part without a partner is ignored.
  // "Data (*.a;*.b)|*.a; *.b" becomes "Data (*.a *.b)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    const int paren = label.indexOf(" (");
    if (paren >= 0) label.truncate(paren);
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';')) patterns << p.trimmed();
    out << label + " (" + patterns.join(' ') + ")";
  }
  return out;
}

int runOpenDialog(zym::ui::DialogLogic& logic) {
  auto& open = dynamic_cast<OpenDialog&>(logic);
  QFileDialog dialog(nullptr, QString(), q(open.initialDir));
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = qtFilters(OpenDialog::kFilter);
  dialog.setNameFilters(filters);
  // filterIndex counts from 1, so 2 selects filters[1]; a value out of range keeps Qt's initial
  // choice.
  if (open.filterIndex >= 1 && open.filterIndex <= filters.size()) dialog.selectNameFilter(filters[open.filterIndex - 1]);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kModalCancel;
  open.fileName = dialog.selectedFiles().first().toStdString();
  return kModalOk;
}

}  // namespace

void installDialogViews() {
  DialogViews& views = dialogViews();
  views.interfaceForm = runInterfaceForm;
  views.programSettings = runProgramSettings;
  views.about = runAbout;
  views.openDialog = runOpenDialog;
}

}  // namespace trelvo
