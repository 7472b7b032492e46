// Mails over a serial router path. The serial mail frames are not carried
// yet: opening sends no open frame, and the two mail functions answer 4099.
// The frames take their place here, with the same signatures, so the exports
// need no change when they arrive.
#pragma once

#include "router_binding.h"
#include "zym/vrs.h"

namespace zym::vrsapi {

// Opens the serial channel (57600 baud, 8 data bits, 0, 0); on failure the
// path is destroyed and the result returned.
VrsResult openSerialPath(const RouterApi& api, VrsHandle& h);
VrsResult serialSendMail(const RouterApi& api, VrsHandle& h, const Mail* mail, uint16_t timeoutMs);
VrsResult serialReceiveMail(const RouterApi& api, VrsHandle& h, Mail* mail, uint16_t timeoutMs);

}  // namespace zym::vrsapi
