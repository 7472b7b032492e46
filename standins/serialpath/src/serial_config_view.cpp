/*
 * Shows the serial port dialog as a Qt window. The returned runner fills a spin box from the logic
 * object, blocks until the window closes, and turns the outcome into mrOk or mrCancel. Only OK
 * writes the port back, before the logic decides whether the window may close; Cancel writes
 * nothing.
 */
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include "serial_config_dialog.h"

namespace zym::serialpath {

ui::ViewRunner serialConfigView() {
  return [](ui::DialogLogic& logic) -> int {
    auto& form = static_cast<SerialConfigDialog&>(logic);
    // Qt widgets need a QApplication, so without one the runner answers as if the user had
    // cancelled.
    if (!QApplication::instance()) return SerialConfigDialog::mrCancel;
    QDialog dialog;
    dialog.setObjectName("SerialConfigDialog");
    dialog.setWindowTitle(QString::fromStdString(form.Caption));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* port = new QSpinBox(&dialog);
    port->setObjectName("ComPort");
    port->setPrefix("COM");
    port->setRange(SerialConfigDialog::kMinPort, SerialConfigDialog::kMaxPort);
    port->setValue(form.ComPort);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow("&Port:", port);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
      form.ComPort = static_cast<uint16_t>(port->value());
      if (form.OkButtonClick()) dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return dialog.exec() == QDialog::Accepted ? SerialConfigDialog::mrOk : SerialConfigDialog::mrCancel;
  };
}

}  // namespace zym::serialpath
