/*
 * Builds the main window's widgets once and from then on treats them as a mirror of MainFormState.
 * An action goes from a widget's signal to a MainForm handler; the form changes its state and
 * calls the onChanged callback, and refresh() copies the whole state back into the widgets.
 * Nothing is decided here beyond presentation, so a widget's own value is never the source of
 * truth. The sheets and menus must be built before the first refresh(), which dereferences the
 * widgets they create, and the form must outlive the window.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "messages.h"

namespace trelvo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Menu captions keep their '&' shortcut; a '&' inside a path is shown as is.
QString recentCaption(const std::string& caption) {
  // The first three characters are the shortcut part and stay as they are; in the rest each '&' is
  // doubled, as Qt would otherwise swallow it as a shortcut mark. "&1 R&D.bin" becomes "&1
  // R&&D.bin".
  if (caption.size() <= 3) return q(caption);
  return q(caption.substr(0, 3)) + q(caption.substr(3)).replace("&", "&&");
}

}  // namespace

bool charactersEquallyWide(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
  // A space without width gives nothing to compare against, so the face is turned down.
  if (space <= 0) return false;
  // Runs over the 94 characters from '!' to '~'. Widths are compared exactly and in fractions of a
  // pixel, because a small difference adds up along a line and shifts the columns.
  for (char c = '!'; c <= '~'; ++c)
    if (metrics.horizontalAdvance(QLatin1Char(c)) != space) return false;
  return true;
}

MainWindow::MainWindow(MainForm& form, QWidget* parent) : QMainWindow(parent), form_(form) {
  setWindowTitle(msg::kDesignCaption);
  auto* tabs = new QTabWidget(this);
  tabs->addTab(buildControlSheet(), "Control");
  tabs->addTab(buildSettingsSheet(), "Settings Info");
  tabs->addTab(buildInfoSheet(), "File Info");
  setCentralWidget(tabs);
  status_ = new QLabel(this);
  status_->setMinimumWidth(50);
  statusBar()->addWidget(status_, 1);
  buildMenus();
  setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
  // Connected only after all widgets exist, since the form may call back at any later change. The
  // refresh() that follows brings in whatever state the form already has.
  form_.setOnChanged([this] { refresh(); });
  refresh();
  // Comes after the first refresh so that the size hint counts the texts already shown; the window
  // is then fixed at that size, but at least 520 by 440.
  setFixedSize(sizeHint().expandedTo(QSize(520, 440)));
}

// The callback captures this, so it is taken out before the window goes; a later change in the
// form would otherwise call into a destroyed object.
MainWindow::~MainWindow() { form_.setOnChanged(nullptr); }

QWidget* MainWindow::buildControlSheet() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);

  auto* mode = new QGroupBox("Program Mode");
  auto* modeLayout = new QVBoxLayout(mode);
  firmware_ = new QRadioButton("Firmware");
  configuration_ = new QRadioButton("Configuration");
  modeLayout->addWidget(firmware_);
  modeLayout->addWidget(configuration_);
  // clicked fires for the engineer's action only, whereas toggled would also fire on the
  // setChecked calls in refresh() and feed the state back into the handler. Qt has already moved
  // the mark by now, so the refresh afterwards restores the form's own choice if the handler did
  // not take the new one.
  connect(firmware_, &QRadioButton::clicked, this, [this] {
    form_.ProgramModeItemSelected(0);
    refresh();
  });
  connect(configuration_, &QRadioButton::clicked, this, [this] {
    form_.ProgramModeItemSelected(1);
    refresh();
  });
  layout->addWidget(mode, 0, 0);

  auto* instruction = new QGroupBox("Instruction");
  auto* instructionLayout = new QVBoxLayout(instruction);
  for (const char* line : {"1. Connect and power up the module",
                           "2. Choose the interface in \"Settings->Change Interface\"",
                           "3. Choose the path to the module in \"Settings->Change Path\"",
                           "4. Select \"Program Mode\"", "5. Load Firmware/Configuration file", "6. Press Start"}) {
    auto* label = new QLabel(line);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("color: blue;");
    instructionLayout->addWidget(label);
  }
  layout->addWidget(instruction, 0, 1, 2, 1);

  auto* autoGroup = new QGroupBox("Auto Download");
  auto* autoLayout = new QVBoxLayout(autoGroup);
  autoDownload_ = new QCheckBox("Start download when file loaded");
  autoLayout->addWidget(autoDownload_);
  connect(autoDownload_, &QCheckBox::clicked, this, [this](bool checked) { form_.AutoDownloadBoxClick(checked); });
  layout->addWidget(autoGroup, 1, 0);

  auto* checks = new QGroupBox("File Checksums");
  auto* checksLayout = new QGridLayout(checks);
  checksum_ = new QLabel;
  crc_ = new QLabel;
  checksLayout->addWidget(new QLabel("Checksum:"), 0, 0);
  checksLayout->addWidget(checksum_, 0, 1);
  checksLayout->addWidget(new QLabel("CRC:"), 1, 0);
  checksLayout->addWidget(crc_, 1, 1);
  layout->addWidget(checks, 2, 0, 1, 2);

  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  layout->addWidget(progress_, 3, 0, 1, 2);

  start_ = new QPushButton("Start");
  start_->setEnabled(false);
  connect(start_, &QPushButton::clicked, this, [this] { form_.StartButtonClick(); });
  layout->addWidget(start_, 4, 1, Qt::AlignRight);
  return page;
}

QWidget* MainWindow::buildSettingsSheet() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* settings = new QGroupBox("Settings");
  auto* grid = new QGridLayout(settings);
  interfaceName_ = new QLabel;
  pathName_ = new QLabel;
  userName_ = new QLabel;
  grid->addWidget(new QLabel("Interface:"), 0, 0);
  grid->addWidget(interfaceName_, 0, 1);
  grid->addWidget(new QLabel("Path:"), 1, 0);
  grid->addWidget(pathName_, 1, 1);
  grid->addWidget(new QLabel("Path Name:"), 2, 0);
  grid->addWidget(userName_, 2, 1);
  grid->setColumnStretch(1, 1);
  layout->addWidget(settings);

  auto* extended = new QGroupBox("Extended Settings");
  auto* extGrid = new QGridLayout(extended);
  // Created without text: both captions and values come from the state, and refresh() hides all
  // three rows unless extendedVisible is set.
  for (int i = 0; i < 3; ++i) {
    extendedLabel_[static_cast<size_t>(i)] = new QLabel;
    extendedValue_[static_cast<size_t>(i)] = new QLabel;
    extGrid->addWidget(extendedLabel_[static_cast<size_t>(i)], i, 0);
    extGrid->addWidget(extendedValue_[static_cast<size_t>(i)], i, 1);
  }
  extGrid->setColumnStretch(1, 1);
  layout->addWidget(extended);
  layout->addStretch();
  // These names come from outside the view; as plain text a '<' in one is shown literally instead
  // of being taken for markup.
  for (QLabel* l : {interfaceName_, pathName_, userName_}) l->setTextFormat(Qt::PlainText);
  return page;
}

QWidget* MainWindow::buildInfoSheet() {
  listing_ = new QPlainTextEdit;
  listing_->setReadOnly(true);
  listing_->setLineWrapMode(QPlainTextEdit::NoWrap);
  listing_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // The listing's columns only line up when every character is as wide as the
  // next; where the face that matches the name is not, take the system's fixed font.
  if (!charactersEquallyWide(font)) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Must precede the tab stop setting, which measures the widget's own font: a space 7.5 pixels
  // wide gives stops 60 pixels apart.
  listing_->setFont(font);
  // Its lines are tab-separated for stops every eight characters; the default
  // stops lie at a fixed pixel distance that matches no character count.
  listing_->setTabStopDistance(8 * QFontMetricsF(listing_->font()).horizontalAdvance(QLatin1Char(' ')));
  return listing_;
}

void MainWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  load_ = file->addAction("&Load");
  connect(load_, &QAction::triggered, this, [this] { form_.OpenClick(); });
  recentMenu_ = file->addMenu("&Recent files");
  // The four entries are made once and stay hidden until refresh() gives them a caption. Each
  // lambda copies i, so an entry keeps passing the index of the state slot it displays.
  for (int i = 0; i < 4; ++i) {
    QAction* a = recentMenu_->addAction(QString());
    a->setVisible(false);
    connect(a, &QAction::triggered, this, [this, i] { form_.RecentFilesClick(i); });
    recent_[static_cast<size_t>(i)] = a;
  }
  recentMenu_->menuAction()->setVisible(false);
  file->addSeparator();
  // Goes through close(), so that leaving by the menu passes the same FormClose check in
  // closeEvent as the title bar does.
  connect(file->addAction("E&xit"), &QAction::triggered, this, [this] { close(); });

  QMenu* settings = menuBar()->addMenu("&Settings");
  changePath_ = settings->addAction("Change Path");
  connect(changePath_, &QAction::triggered, this, [this] { form_.SelectTransportProvider1Click(); });
  changeInterface_ = settings->addAction("Change Interface");
  connect(changeInterface_, &QAction::triggered, this, [this] { form_.ChangeInterface1Click(); });
  changeDelay_ = settings->addAction("Change Delay");
  connect(changeDelay_, &QAction::triggered, this, [this] { form_.ChangeDelayClick(); });

  QMenu* help = menuBar()->addMenu("&Help");
  connect(help->addAction("&ZYM Home Page"), &QAction::triggered, this, [this] { form_.MHomePageClick(); });
  connect(help->addAction("&Contact ZYM"), &QAction::triggered, this, [this] { form_.MContactClick(); });
  help->addSeparator();
  connect(help->addAction("&About..."), &QAction::triggered, this, [this] { form_.MAboutClick(); });
}

void MainWindow::refresh() {
  const MainFormState& s = form_.state();
  setWindowTitle(q(s.caption));
  // The two buttons exclude each other, and Qt refuses to uncheck the checked one directly. Going
  // from item 0 to 1, the mark therefore moves when the second call checks Configuration.
  firmware_->setChecked(s.programModeItem == 0);
  configuration_->setChecked(s.programModeItem == 1);
  firmware_->setEnabled(s.firmwareItemEnabled);
  configuration_->setEnabled(s.configurationItemEnabled);
  autoDownload_->setChecked(s.autoDownloadChecked);
  checksum_->setText(q(s.checksumText));
  crc_->setText(q(s.crcText));
  // The maximum goes first because QProgressBar ignores a value outside its range: on a change
  // from 100 to 300, a position of 200 set beforehand would be lost.
  progress_->setMaximum(s.progressMax);
  progress_->setValue(s.displayedProgress());
  start_->setEnabled(s.startEnabled && s.commandsEnabled);
  interfaceName_->setText(q(s.interfaceName));
  pathName_->setText(q(s.pathName));
  userName_->setText(q(s.userName));
  for (size_t i = 0; i < 3; ++i) {
    extendedLabel_[i]->setText(q(s.extendedLabel[i]));
    extendedValue_[i]->setText(q(s.extendedValue[i]));
    extendedLabel_[i]->setVisible(s.extendedVisible);
    extendedValue_[i]->setVisible(s.extendedVisible);
  }
  // Setting the text resets the scroll position and is costly for a long listing, so it happens
  // only when the version moves. shownListing_ starts at the largest value, so version 0 also
  // counts as new on the first call.
  if (shownListing_ != s.listingVersion) {
    QStringList lines;
    for (const std::string& line : s.listing) lines << q(line);
    listing_->setPlainText(lines.join('\n'));
    shownListing_ = s.listingVersion;
  }
  status_->setText(q(s.statusText));
  bool anyRecent = false;
  for (size_t i = 0; i < 4; ++i) {
    recent_[i]->setText(recentCaption(s.recentCaption[i]));
    recent_[i]->setVisible(s.recentVisible[i]);
    anyRecent = anyRecent || s.recentVisible[i];
  }
  recentMenu_->menuAction()->setVisible(anyRecent);
  recentMenu_->setEnabled(s.commandsEnabled);
  load_->setEnabled(s.commandsEnabled);
  changePath_->setEnabled(s.commandsEnabled);
  changeInterface_->setEnabled(s.commandsEnabled);
  // Follows its own flag rather than commandsEnabled, so a running download does not by itself
  // grey this entry.
  changeDelay_->setEnabled(s.changeDelayEnabled);
  setAcceptDrops(s.acceptDrops);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A false from FormClose means the window must stay; ignoring the event is what stops Qt from
  // closing it.
  if (form_.FormClose())
    event->accept();
  else
    event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any URL is welcome at this point; whether it names a local file is checked on the drop. While
  // commands are locked the drag is not accepted, so no drop follows.
  if (event->mimeData()->hasUrls() && form_.state().commandsEnabled) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  // Web links are left out. If nothing else was dropped, the empty list still goes to
  // FilesDropped, whose false result sounds the beep.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  if (!form_.FilesDropped(paths)) QApplication::beep();
}

}  // namespace trelvo
