#include "serial_mail.h"

namespace zym::vrsapi {
namespace {
constexpr uint32_t kSerialBaud = 57600;
constexpr uint8_t kSerialDataBits = 8;
}  // namespace

VrsResult openSerialPath(const RouterApi& api, VrsHandle& h) {
  h.ProviderCanWait = 1;
  h.SerialLinkOpen = 0;
  VrsResult r = api.SerialOpen(h.Path, kSerialBaud, kSerialDataBits, 0, 0);
  if (r != VRS_OK) {
    api.DestroyPath(h.Path);
    h.Path = nullptr;
  }
  return r;
}

VrsResult serialSendMail(const RouterApi&, VrsHandle&, const Mail*, uint16_t) { return VRS_NOT_AVAILABLE; }

VrsResult serialReceiveMail(const RouterApi&, VrsHandle&, Mail*, uint16_t) { return VRS_NOT_AVAILABLE; }

}  // namespace zym::vrsapi
