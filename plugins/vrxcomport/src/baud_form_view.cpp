// Qt view of TBaudForm: a drop-down list and OK, no cancel button; the close
// box ends the dialog without a change.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "vrxcomport/vrxcomport.h"

namespace zym::serialboot {

ui::ViewRunner baudFormView() {
  return [](ui::DialogLogic& logic) {
    auto& form = static_cast<TBaudForm&>(logic);
    QDialog dialog;
    dialog.setObjectName("BaudForm");
    dialog.setWindowTitle(QString::fromStdString(form.Caption));
    auto* list = new QComboBox(&dialog);
    list->setObjectName("BaudrateList");
    for (const auto& item : form.Items) list->addItem(QString::fromStdString(item));
    list->setCurrentIndex(form.ItemIndex);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setObjectName("OkButton");
    ok->setDefault(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(ok);
    QObject::connect(list, &QComboBox::currentIndexChanged, &dialog, [&form](int i) { form.SelectItem(i); });
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(TBaudForm::mrOk); });
    return dialog.exec() == TBaudForm::mrOk ? TBaudForm::mrOk : TBaudForm::mrCancel;
  };
}

}  // namespace zym::serialboot
