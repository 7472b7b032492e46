// The Qt view of the main window: mirrors MainForm's state and forwards the
// engineer's actions to its handlers.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>

#include "main_form.h"

class QAction;
class QCheckBox;
class QFont;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace trelvo {

// Whether every printable ASCII character of the face is as wide as the next:
// what the listing's columns need. Qt's fixed-pitch flag is no judge of it, as
// some faces whose glyphs are all equally wide do not declare themselves so.
bool charactersEquallyWide(const QFont& font);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(MainForm& form, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Copies the logic's state into the widgets.
  void refresh();

  QPushButton* startButton() const { return start_; }
  QProgressBar* progressBar() const { return progress_; }
  QPlainTextEdit* listing() const { return listing_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* buildControlSheet();
  QWidget* buildSettingsSheet();
  QWidget* buildInfoSheet();
  void buildMenus();

  MainForm& form_;
  QRadioButton* firmware_ = nullptr;
  QRadioButton* configuration_ = nullptr;
  QCheckBox* autoDownload_ = nullptr;
  QLabel* checksum_ = nullptr;
  QLabel* crc_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* start_ = nullptr;
  QLabel* interfaceName_ = nullptr;
  QLabel* pathName_ = nullptr;
  QLabel* userName_ = nullptr;
  std::array<QLabel*, 3> extendedLabel_{};
  std::array<QLabel*, 3> extendedValue_{};
  QPlainTextEdit* listing_ = nullptr;
  QLabel* status_ = nullptr;
  QAction* load_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  std::array<QAction*, 4> recent_{};
  QAction* changePath_ = nullptr;
  QAction* changeInterface_ = nullptr;
  QAction* changeDelay_ = nullptr;
  uint64_t shownListing_ = ~0ull;
};

}  // namespace trelvo
