// A krqcom.so for the binding test: every entry point answers 0, and a
// compile definition OMIT_<name> leaves that one out.
#include "zym/krqcom.h"

extern "C" {
#ifndef OMIT_KRQCOM_SerialNegotiation
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_SerialNegotiation(uint8_t, const char*, uint8_t) { return 0; }
#endif
#ifndef OMIT_KRQCOM_Format
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Format(void) { return 0; }
#endif
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Reboot(void) { return 0; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_HwTest(void) { return 0; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_JavaVersion(uint8_t* v) {
  v[3] = 7;  // tells this library from the installed one
  return 0;
}
#ifndef OMIT_KRQCOM_VRVersion
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_VRVersion(uint8_t*) { return 0; }
#endif
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_AppStatus(void) { return 0; }
#ifndef OMIT_KRQCOM_YModem
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_YModem(const char*, const char*) { return 0; }
#endif
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_FwDownload(const char*) { return 0; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Serial(void) { return 0; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_MkDir(const char*, uint8_t) { return 0; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_ChangeDir(const char*, uint8_t) { return 0; }
#ifndef OMIT_KRQCOM_Disconnect
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Disconnect(void) { return 0; }
#endif
}
