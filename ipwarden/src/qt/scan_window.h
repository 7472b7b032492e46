// The Qt view of the scan window, bound to its logic object.
#pragma once

#include <QDialog>
#include <optional>

class QPushButton;
class QTreeWidget;

namespace ipwarden {

class ScanDialog;

class ScanWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ScanWindow(ScanDialog& logic, QWidget* parent = nullptr);
  ~ScanWindow() override;

  // Opens the window: runs the logic's start; a failed start ends with
  // kIdCancel before the window shows. Otherwise runs it modally and, once it
  // has closed, ends the logic (library stopped and freed) before returning.
  int run();

  QTreeWidget* moduleList() const { return list_; }
  std::optional<size_t> selectedRow() const;
  void refreshList();

 public slots:
  void reject() override;  // Escape does nothing

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showRowMenu(const QPoint& pos);
  std::optional<size_t> rowAt(const QPoint& viewportPos) const;
  int scaled(int designPixels) const { return static_cast<int>(designPixels * scale_ + 0.5); }

  ScanDialog& logic_;
  QTreeWidget* list_ = nullptr;
  QPushButton* scan_ = nullptr;
  QPushButton* exit_ = nullptr;
  QPushButton* settings_ = nullptr;
  QPushButton* about_ = nullptr;
  double scale_ = 1.0;  // font in use against the design's font
};

}  // namespace ipwarden
