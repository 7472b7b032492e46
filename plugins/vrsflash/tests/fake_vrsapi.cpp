// A stand-in module access library for the binding test: the eleven VRS_
// functions the plug-in fetches (one left out in the "incomplete" build) and
// a counter that tells which copy the plug-in called.
#include "zym/vrs.h"

namespace {
int g_selects = 0;
VrsHandle g_handle{};
}  // namespace

extern "C" {
ZYM_EXPORT int ZYM_CALL FakeVrsapiSelectCalls() { return g_selects; }

ZYM_EXPORT VrsResult ZYM_CALL VRS_SelectPath(uint32_t, VrsHandle** h) {
  ++g_selects;
  *h = &g_handle;
  return 0;
}
ZYM_EXPORT VrsResult ZYM_CALL VRS_UserSelectPath(uint32_t*, VrsHandle** h) {
  *h = nullptr;
  return 5;
}
ZYM_EXPORT VrsResult ZYM_CALL VRS_DestroyPath(VrsHandle*) { return 0; }
ZYM_EXPORT VrsResult ZYM_CALL VRS_ModuleInfo(VrsHandle*, VrsModuleInfo*, uint16_t) { return 1; }
#ifndef FAKE_VRSAPI_INCOMPLETE
ZYM_EXPORT VrsResult ZYM_CALL VRS_ParallelRead(VrsHandle*, uint16_t, uint8_t*, uint16_t) { return 1; }
#endif
ZYM_EXPORT VrsResult ZYM_CALL VRS_ParallelWrite(VrsHandle*, uint16_t, const uint8_t*, uint16_t) { return 1; }
ZYM_EXPORT VrsResult ZYM_CALL VRS_ParallelVerifyRead(VrsHandle*, uint16_t, uint8_t*, uint16_t, uint16_t) { return 1; }
ZYM_EXPORT VrsResult ZYM_CALL VRS_ParallelVerifyWrite(VrsHandle*, uint16_t, const uint8_t*, uint16_t, uint16_t) {
  return 1;
}
ZYM_EXPORT VrsResult ZYM_CALL VRS_SendMail(VrsHandle*, Mail*, uint16_t) { return 1; }
ZYM_EXPORT VrsResult ZYM_CALL VRS_ReceiveMail(VrsHandle*, Mail*, uint16_t) { return 1; }
ZYM_EXPORT VrsResult ZYM_CALL VRS_Reset(VrsHandle*, uint8_t, uint16_t) { return 1; }
}
