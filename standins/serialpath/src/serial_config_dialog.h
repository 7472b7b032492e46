// The serial provider's configuration dialog: the COM port of one path.
// Logic here, Qt view in serial_config_view.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui.h"

namespace zym::serialpath {

class SerialConfigDialog : public ui::DialogLogic {
 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  static constexpr uint16_t kMinPort = 1;
  static constexpr uint16_t kMaxPort = 256;

  explicit SerialConfigDialog(uint16_t comPort) : ComPort(comPort < kMinPort || comPort > kMaxPort ? 1 : comPort) {}
  std::string dialogName() const override { return "SerialConfigDialog"; }

  std::string Caption = "Serial port path";
  uint16_t ComPort;
  // False (the dialog stays open) for a port outside 1..256.
  bool OkButtonClick() const { return ComPort >= kMinPort && ComPort <= kMaxPort; }
};

ui::ViewRunner serialConfigView();

}  // namespace zym::serialpath
