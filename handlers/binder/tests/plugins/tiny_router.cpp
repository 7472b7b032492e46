// A router that only has the names (OMIT_<name> leaves one out), for the
// router binder's tables.
#include "zym/router.h"

// Exports stub router functions with fixed results and no device behind them, so a bind can be
// tested by names alone. Both macros put C linkage on each function, which keeps the exported name
// equal to the one looked up.
#define ROUTER_API extern "C" ZYM_EXPORT TpResult ZYM_CALL
#define NAME(n) ROUTER_API n

#ifndef OMIT_TP_SelectPath
NAME(TP_SelectPath)(int32_t*, uint32_t, TpPath**) { return 11; }
#endif
NAME(TP_UserSelectPath)(int32_t*, uint32_t*, TpPath**) { return 5; }
NAME(TP_DestroyPath)(TpPath*) { return 0; }
NAME(TP_PathName)(TpPath*, const char**) { return 0; }
#ifndef OMIT_TP_GetProviderHandleAndPath
// A router built without this name still binds, with result 0.
NAME(TP_GetProviderHandleAndPath)(TpPath*, void**, void**) { return 0; }
#endif
NAME(TP_ProviderSpecificCommand)(TpPath*, PscBlock*) { return 1; }
NAME(TP_ParallelOpen)(TpPath*, uint16_t) { return 0; }
NAME(TP_ParallelClose)(TpPath*) { return 0; }
NAME(TP_ParallelRead)(TpPath*, uint16_t, uint8_t*, uint16_t) { return 0; }
NAME(TP_ParallelWrite)(TpPath*, uint16_t, const uint8_t*, uint16_t) { return 0; }
NAME(TP_ParallelVerifyRead)(TpPath*, uint16_t, uint8_t*, uint16_t, uint16_t) { return 0; }
NAME(TP_ParallelVerifyWrite)(TpPath*, uint16_t, const uint8_t*, uint16_t, uint16_t) { return 0; }
NAME(TP_SerialOpen)(TpPath*, uint32_t, uint8_t, uint8_t, uint8_t) { return 0; }
NAME(TP_SerialClose)(TpPath*) { return 0; }
// Sets the count to zero and succeeds, which a caller sees as a read that found nothing.
NAME(TP_SerialRead)(TpPath*, uint8_t*, uint16_t* count, uint16_t) {
  *count = 0;
  return 0;
}
NAME(TP_SerialWrite)(TpPath*, const uint8_t*, uint16_t*, uint16_t) { return 0; }
NAME(TP_SerialGetInAmount)(TpPath*, uint16_t* amount) {
  *amount = 0;
  return 0;
}
#ifndef OMIT_TP_SerialGetOutAmount
// Without this name the bind fails with 2 and the error text names it.
NAME(TP_SerialGetOutAmount)(TpPath*, uint16_t* amount) {
  *amount = 0;
  return 0;
}
#endif
