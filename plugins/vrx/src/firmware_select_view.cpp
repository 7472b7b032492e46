// Qt view of TFirmwareSelectForm: two drop-down lists in their group boxes,
// OK and Cancel; every choice goes to the logic, which decides.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "carrier_package.h"

namespace zym::vrx {
namespace {

// Holds no choice of its own: the lists and their selected rows are copied from logic_, which has
// to outlive the dialog.
class FirmwareSelectDialog : public QDialog {
 public:
  explicit FirmwareSelectDialog(TFirmwareSelectForm& logic) : logic_(logic) {
    setObjectName("FirmwareSelectForm");
    setWindowTitle("Firmware");
    auto* hwGroup = new QGroupBox("Please select hardware version", this);
    hwGroup->setObjectName("GroupBoxHwVer");
    hw_ = new QComboBox(hwGroup);
    hw_->setObjectName("ComboBoxHwVer");
    (new QVBoxLayout(hwGroup))->addWidget(hw_);
    auto* swGroup = new QGroupBox("Please select software version", this);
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
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hwGroup);
    layout->addWidget(swGroup);
    layout->addLayout(buttons);

    fill();
    // Captures this, so the callback must not outlast the dialog; the destructor takes it back.
    logic_.changed = [this] { fill(); };
    // Qt emits activated for a user's choice only, not for setCurrentIndex, so refilling a box
    // never comes back to the logic as a new choice.
    connect(hw_, &QComboBox::activated, this, [this](int index) { logic_.ComboBoxHwVerChange(index); });
    connect(sw_, &QComboBox::activated, this, [this](int index) { logic_.ComboBoxSwVerChange(index); });
    connect(ok, &QPushButton::clicked, this, [this] {
      // A false answer from the logic leaves the dialog open for another choice.
      if (logic_.OkButtonClick()) done(TFirmwareSelectForm::mrOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
      logic_.CancelButtonClick();
      done(TFirmwareSelectForm::mrCancel);
    });
    resize(TFirmwareSelectForm::kClientWidth, TFirmwareSelectForm::kClientHeight);
  }
  ~FirmwareSelectDialog() override { logic_.changed = nullptr; }

 private:
  static void fillList(QComboBox* box, const TFirmwareSelectForm::ComboBox& list) {
    // Clearing and adding items move the current index, which would emit signals while the list is
    // half built.
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& item : list.items) box->addItem(QString::fromStdString(item));
    // Needed even for the first row's sake: Qt selects row 0 by itself when an item enters an
    // empty box, and an itemIndex of -1 has to undo that.
    box->setCurrentIndex(list.itemIndex);
  }
  // Both boxes are rebuilt at each change, so a hardware choice that alters the software list
  // shows at once.
  void fill() {
    fillList(hw_, logic_.ComboBoxHwVer);
    fillList(sw_, logic_.ComboBoxSwVer);
  }

  TFirmwareSelectForm& logic_;
  QComboBox* hw_ = nullptr;
  QComboBox* sw_ = nullptr;
};

}  // namespace

ui::ViewRunner firmwareSelectFormView() {
  return [](ui::DialogLogic& logic) {
    // The cast is not checked at run time: this runner may be given a TFirmwareSelectForm only.
    FirmwareSelectDialog dialog(static_cast<TFirmwareSelectForm&>(logic));
    // Anything but mrOk becomes mrCancel, including the code Qt itself returns when Escape closes
    // the dialog.
    return dialog.exec() == TFirmwareSelectForm::mrOk ? TFirmwareSelectForm::mrOk : TFirmwareSelectForm::mrCancel;
  };
}

}  // namespace zym::vrx
