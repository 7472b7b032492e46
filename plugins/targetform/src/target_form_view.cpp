// Qt view of TTargetForm: a group box with the drop-down list, OK and Cancel.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "target_form.h"

namespace zym::targetform {
namespace {

class TargetDialog : public QDialog {
 public:
  explicit TargetDialog(TTargetForm& logic) : logic_(logic) {
    setObjectName("TargetForm");
    setWindowTitle(QString::fromStdString(logic.Caption));
    auto* group = new QGroupBox(QString::fromStdString(logic.GroupBox2Caption), this);
    group->setObjectName("GroupBox2");
    combo_ = new QComboBox(group);
    combo_->setObjectName("ComboBox2");
    combo_->setEditable(false);
    for (const auto& item : logic.ComboBox2.items) combo_->addItem(QString::fromStdString(item));
    combo_->setCurrentIndex(logic.ComboBox2.itemIndex);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(combo_);
    auto* ok = new QPushButton(QString::fromStdString(logic.OkButtonCaption), this);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromStdString(logic.CancelButtonCaption), this);
    cancel->setObjectName("CancelButton");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int i) { logic_.ComboBox2.itemIndex = i; });
    connect(ok, &QPushButton::clicked, this, [this] {
      logic_.OkButtonClick();
      done(logic_.ModalResult);
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
      logic_.CancelButtonClick();
      done(logic_.ModalResult);
    });
    setMinimumSize(174, 98);
    adjustSize();
  }

 private:
  TTargetForm& logic_;
  QComboBox* combo_ = nullptr;
};

}  // namespace

ui::ViewRunner targetFormView() {
  return [](ui::DialogLogic& logic) {
    TargetDialog dialog(static_cast<TTargetForm&>(logic));
    const int r = dialog.exec();
    // The window's close box rejects: that is Cancel.
    return r == TTargetForm::mrOk ? TTargetForm::mrOk : TTargetForm::mrCancel;
  };
}

}  // namespace zym::targetform
