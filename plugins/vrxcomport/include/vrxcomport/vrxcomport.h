// vrxcomport: the serial-boot plug-in for devices whose boot code takes a
// loader item and a target item, each downloaded through its handlers.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"
#include "vrxcomport/serial_boot.h"

namespace zym::serialboot {

// "Select Baudrate": the rate handed to the module handler's optional
// InitialiseVRXCOMPORT; the serial path itself always runs at 57600.
class TBaudForm : public ui::DialogLogic {
 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  explicit TBaudForm(int32_t baudRate);
  std::string dialogName() const override { return "TBaudForm"; }

  std::string Caption = "Select Baudrate";
  std::vector<std::string> Items;  // "57600", "115200", "500000"
  int ItemIndex = 0;

  void SelectItem(int index);
  // "OK": the chosen rate, or the old one when the list's text is empty.
  int32_t OkClick(int32_t oldRate) const;
};

ui::ViewRunner baudFormView();

class VrxComPort : public SerialBootPlugin {
 public:
  explicit VrxComPort(Options options = {}) : SerialBootPlugin(std::move(options)) {}

  int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings) override;
  int32_t baudRate() const { return baudRate_; }

 protected:
  int32_t Step() override;
  void BeforeChangePath() override;

 private:
  int32_t CheckModuleIds(bool firstWindow);

  int32_t baudRate_ = 115200;
  uint64_t timeMark_ = 0;
  const PackageItem* loader_ = nullptr;
  const PackageItem* target_ = nullptr;
  std::string loaderText_;
  std::string currentLoaderText_;
};

}  // namespace zym::serialboot
