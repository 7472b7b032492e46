// Qt view of TConfigForm: shows the logic's state and reports the engineer's
// entries back to it.
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config_form.h"

namespace zym::vrsgate {
namespace {

// Holds a reference to the logic and never owns it, so the logic has to outlive the dialog.
// Entries go into the logic as they are made, not on OK; in the other direction the logic calls
// changed, which runs fill().
class ConfigDialog : public QDialog {
 public:
  explicit ConfigDialog(TConfigForm& logic) : logic_(logic) {
    setObjectName("ConfigForm");
    setWindowTitle(QString::fromStdString(logic.Caption));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* group = new QGroupBox(this);
    slot_ = new QComboBox(group);
    slot_->setObjectName("VR_Slot");
    for (const auto& item : logic.VR_Slot.items) slot_->addItem(QString::fromStdString(item));
    timeout_ = new QLineEdit(group);
    timeout_->setObjectName("VR_Timeout");
    auto* form = new QFormLayout(group);
    form->addRow("Slot:", slot_);
    form->addRow("Timeout (Sec):", timeout_);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    fill();
    logic_.changed = [this] { fill(); };
    // setCurrentIndex also raises this signal when fill() calls it, and filling_ keeps such an
    // echo from being written back. textEdited below fires for typing only, so it needs no such
    // guard.
    connect(slot_, &QComboBox::currentIndexChanged, this, [this](int index) {
      if (!filling_) logic_.VR_Slot.itemIndex = index;
    });
    connect(timeout_, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_.VR_Timeout = text.toStdString(); });
    // When OKButtonClick returns false the dialog stays open with the entries as they are.
    connect(ok, &QPushButton::clicked, this, [this] {
      if (logic_.OKButtonClick()) done(TConfigForm::mrOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { done(TConfigForm::mrCancel); });
    resize(TConfigForm::kClientWidth, TConfigForm::kClientHeight);
  }
  // The callback captured this, so it must be gone before the logic can call it again.
  ~ConfigDialog() override { logic_.changed = nullptr; }

 private:
  void fill() {
    filling_ = true;
    slot_->setCurrentIndex(logic_.VR_Slot.itemIndex);
    timeout_->setText(QString::fromStdString(logic_.VR_Timeout));
    filling_ = false;
  }

  TConfigForm& logic_;
  QComboBox* slot_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  bool filling_ = false;
};

}  // namespace

ui::ViewRunner configFormView() {
  return [](ui::DialogLogic& logic) {
    ConfigDialog dialog(static_cast<TConfigForm&>(logic));
    // Escape and the window's close button end exec() with Qt's own reject code; whatever is not
    // mrOk counts as Cancel.
    return dialog.exec() == TConfigForm::mrOk ? TConfigForm::mrOk : TConfigForm::mrCancel;
  };
}

}  // namespace zym::vrsgate
