// vrxmodbus: the two-stage serial-boot plug-in. It downloads a loader item,
// waits for the loader to report new ids, downloads the item for those ids
// and then the item for the device's own ids, and acts after each file on
// the keywords of its module options (RAM loader, brand check, ready byte).
#pragma once

#include <optional>

#include "handlers/loader_answer.h"
#include "vrxcomport/serial_boot.h"

namespace zym::serialboot {

inline constexpr uint8_t kGoToRamLoaderFrame[] = {0x05, 0x00, 0x00, 0xFB};
inline constexpr uint8_t kBrandQueryFrame[] = {0x09, 0x04, 0x00, 0x04, 0xEF};
inline constexpr uint8_t kReadyByte = 0xAA;
// The brand query answers 16 bits.
inline constexpr uint32_t kBrandMax = 0xFFFF;

class VrxModbus : public SerialBootPlugin {
 public:
  explicit VrxModbus(Options options = {}) : SerialBootPlugin(std::move(options)) {}
  int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings) override;

 protected:
  int32_t Step() override;

 private:
  int32_t ReadModuleIds(bool firstWindow);
  const PackageItem* FindItem(uint32_t moduleType, uint32_t networkType, uint32_t hwFuncId) const;
  int32_t StartItem(const PackageItem* item, int32_t afterItem);
  int32_t TimedOut(uint64_t since);
  int32_t RamLoaderAnswer();

  // When the current step began, before it looked at the line: a reply found
  // by the step was there by then or came while it looked.
  uint64_t stepAt_ = 0;
  uint64_t t_ = 0;  // time mark of the reply awaited
  uint64_t w_ = 0;  // wait mark of the boot code's wake-up
  ModuleIds first_;
  ModuleIds second_;
  bool secondPass_ = false;
  const PackageItem* item_ = nullptr;
  int32_t afterItem_ = 0;
  int32_t afterRamLoader_ = 0;
  int32_t afterBrand_ = 0;
  int32_t afterReady_ = 0;
  // The brand the file is for; none when its BRAND= number does not fit.
  std::optional<uint32_t> expectedBrand_;
  // The RAM loader's acceptance and what followed it, once it came.
  std::optional<AcceptanceJudge> answer_;
};

}  // namespace zym::serialboot
