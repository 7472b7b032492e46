// Qt view of TFirmwarePackage: two drop-down lists in their group boxes and
// the OK and Cancel buttons; every event goes to the logic, which the view
// then shows again.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "firmware_package.h"

namespace vrsflash {
namespace {

// Keeps no selection of its own: indexes go to logic_, and refresh copies lists and indexes back.
// It holds logic_ by reference, so the logic must outlive the dialog.
class FirmwarePackageDialog : public QDialog {
 public:
  FirmwarePackageDialog(TFirmwarePackage& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
    setObjectName("FirmwarePackage");
    setWindowTitle(TFirmwarePackage::kCaption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* hwGroup = new QGroupBox(TFirmwarePackage::kHwGroupText, this);
    hwGroup->setObjectName("GroupBoxHwVer");
    hw_ = new QComboBox(hwGroup);
    hw_->setObjectName("ComboBoxHwVer");
    (new QVBoxLayout(hwGroup))->addWidget(hw_);
    auto* swGroup = new QGroupBox(TFirmwarePackage::kSwGroupText, this);
    swGroup->setObjectName("GroupBoxSwVer");
    sw_ = new QComboBox(swGroup);
    sw_->setObjectName("ComboBoxSwVer");
    (new QVBoxLayout(swGroup))->addWidget(sw_);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hwGroup);
    layout->addWidget(swGroup);
    layout->addLayout(buttons);

    // A new hardware version may replace the software list and its index, so both boxes are filled
    // again.
    connect(hw_, &QComboBox::currentIndexChanged, this, [this](int index) {
      logic_.ComboBoxHwVerChange(index);
      refresh();
    });
    // No refresh here: the logic only records the index, which the box already shows.
    connect(sw_, &QComboBox::currentIndexChanged, this, [this](int index) { logic_.ComboBoxSwVerSelect(index); });
    connect(ok, &QPushButton::clicked, this, [this] {
      // False leaves the dialog open after the error message. True can also mean a cancelled
      // close, hence the look at modalResult().
      if (logic_.OkButtonClick()) done(logic_.modalResult() == TFirmwarePackage::mrOk ? Accepted : Rejected);
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
      logic_.CancelButtonClick();
      reject();
    });
    refresh();
    // The size is settled first, because centring uses rect(). Without a parent the position is
    // left to the window system.
    if (parent) adjustSize(), move(parent->geometry().center() - rect().center());
  }

 private:
  static void fill(QComboBox* box, const std::vector<std::string>& entries, int index) {
    // clear, addItem and setCurrentIndex can each emit currentIndexChanged. Unblocked, those
    // signals would reach the logic as if the engineer had picked an entry, and the hardware box
    // would call refresh again from within itself.
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& e : entries) box->addItem(QString::fromStdString(e));
    // Set even for -1, since Qt selects the first entry added to an empty box by itself.
    box->setCurrentIndex(index);
  }
  void refresh() {
    fill(hw_, logic_.ComboBoxHwVer(), logic_.HwIndex());
    fill(sw_, logic_.ComboBoxSwVer(), logic_.SwIndex());
  }

  TFirmwarePackage& logic_;
  QComboBox* hw_ = nullptr;
  QComboBox* sw_ = nullptr;
};

}  // namespace

zym::ui::ViewRunner firmwarePackageView() {
  return [](zym::ui::DialogLogic& logic) -> int {
    // Unchecked cast: this runner may be passed to showDialog with a TFirmwarePackage only.
    auto& form = static_cast<TFirmwarePackage&>(logic);
    // Qt widgets can't be created without an application object, so this case counts as a cancel.
    if (!QApplication::instance()) return TFirmwarePackage::mrCancel;
    FirmwarePackageDialog dialog(form, QApplication::activeWindow());
    const int shown = dialog.exec();
    if (form.modalResult() == TFirmwarePackage::mrNone) form.CancelButtonClick();  // closed by the window's close box
    return shown == QDialog::Accepted ? TFirmwarePackage::mrOk : TFirmwarePackage::mrCancel;
  };
}

}  // namespace vrsflash
