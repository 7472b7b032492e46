// Mails over a serial router path: the open frame while a serial path opens,
// then one request frame and one reply frame per VRS_SendMail and
// VRS_ReceiveMail (frames in serial_frame.h). Every other VRS_ function
// answers 4099 on such a path.
#pragma once

#include "router_binding.h"
#include "zym/vrs.h"

namespace zym::vrsapi {

// Opens the serial channel (57600 baud, 8 data bits, 0, 0) and asks the far
// end for its mail service. On any failure the channel is closed, the path is
// destroyed (h.Path becomes null) and the result returned.
VrsResult openSerialPath(const RouterApi& api, VrsHandle& h);
// Forgets what the handle's serial link still owes (its destruction).
void forgetSerialLink(const VrsHandle& h);
VrsResult serialSendMail(const RouterApi& api, VrsHandle& h, const Mail* mail, uint16_t timeoutMs);
VrsResult serialReceiveMail(const RouterApi& api, VrsHandle& h, Mail* mail, uint16_t timeoutMs);

}  // namespace zym::vrsapi
