/*
 * Joins four line edits into one address field and converts between their texts and a 32-bit
 * number. The constructor makes the widget the event filter of its fields, so eventFilter sees a
 * typed dot before the field does and can use it to move on.
 */
#include "ip_address_edit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace ipwarden {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel(".", this));
    auto* f = new QLineEdit(this);
    f->setMaxLength(3);
    f->setValidator(new QIntValidator(0, 255, f));
    f->setAlignment(Qt::AlignCenter);
    f->setFixedWidth(f->fontMetrics().horizontalAdvance("0000") + 8);
    f->installEventFilter(this);
    fields_[i] = f;
    layout->addWidget(f);
    // Three digits, or a value that no further digit can keep below 256,
    // move on to the next field, as an address control does.
    if (i + 1 < fields_.size()) {
      // textEdited reports typing only, so setAddress does not move the focus. After 25 the field
      // waits, as 250 to 255 are possible; 26 moves on.
      connect(f, &QLineEdit::textEdited, this, [this, i](const QString& text) {
        if (text.size() == 3 || text.toInt() > 25) {
          fields_[i + 1]->setFocus();
          fields_[i + 1]->selectAll();
        }
      });
    }
  }
  layout->addStretch();
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    for (size_t i = 0; i + 1 < fields_.size(); ++i) {
      if (watched == fields_[i] && key->text() == ".") {
        fields_[i + 1]->setFocus();
        fields_[i + 1]->selectAll();
        // Returning true swallows the dot, which would otherwise reach the field.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void IpAddressEdit::setAddress(uint32_t a) {
  // The shifts are 24, 16, 8 and 0, so 0xC0A80001 shows as 192, 168, 0 and 1.
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(QString::number((a >> (24 - 8 * i)) & 0xFFu));
}

uint32_t IpAddressEdit::address() const {
  uint32_t a = 0;
  // Clamping keeps a value set from code from spilling into the neighbouring octet.
  for (auto* f : fields_) a = (a << 8) | static_cast<uint32_t>(std::min(255, std::max(0, f->text().toInt())));
  return a;
}

void IpAddressEdit::clear() {
  for (auto* f : fields_) f->clear();
}

}  // namespace ipwarden
