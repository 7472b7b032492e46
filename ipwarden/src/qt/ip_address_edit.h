// An IPv4 address editor: four fields of 0-255 with dots between them. An
// empty field reads as 0; a cleared editor shows four empty fields.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace ipwarden {

class IpAddressEdit : public QWidget {
  Q_OBJECT
 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);
  void setAddress(uint32_t address);  // first octet in bits 31-24
  uint32_t address() const;
  void clear();
  QLineEdit* field(int i) const { return fields_[static_cast<size_t>(i)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace ipwarden
