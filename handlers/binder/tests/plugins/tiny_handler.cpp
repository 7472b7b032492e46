// A file and module handler that does nothing, built in variants that each
// lack one name (OMIT_<name>), for the handler binder's tables.
#include "zym/handler.h"

// Exports stub entry points whose fixed return values stand in for a real handler. The OMIT_ and
// WITH_ switches decide at build time which names a variant exports, so a lookup can fail on
// exactly one name.
#define HANDLER_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

#ifndef OMIT_OpenFwFile
HANDLER_API(uint8_t) OpenFwFile(const char*, const char*) { return 1; }
#endif
#ifdef WITH_OpenFwFileEx
// Answers 2 where OpenFwFile answers 1, so calling the bound opener shows which of the two was
// taken.
HANDLER_API(uint8_t) OpenFwFileEx(const char*, const char*) { return 2; }
#endif
#ifndef OMIT_ResetFwFile
HANDLER_API(int32_t) ResetFwFile() { return 0; }
#endif
#ifndef OMIT_CloseFwFile
HANDLER_API(void) CloseFwFile() {}
#endif
#ifndef OMIT_GetErrorString
HANDLER_API(const char*) GetErrorString() { return ""; }
#endif
#ifndef OMIT_GetNextFwRecord
HANDLER_API(uint8_t) GetNextFwRecord(FwRecord* r) {
  // Length is the one field written; the rest of the caller's record stays as it was.
  r->Length = 0;
  return 1;
}
#endif
#ifndef OMIT_ValidateFwFile
HANDLER_API(int32_t) ValidateFwFile(void*) { return 0; }
#endif
#ifndef OMIT_Initialise
HANDLER_API(int32_t) Initialise(FwRecordCallback, HandlerMessageCallback, TpPath*, const char*) { return 0; }
#endif
#ifndef OMIT_DoDownload
HANDLER_API(DownloadStep) DoDownload() { return DOWNLOAD_STEP_DONE; }
#endif
#ifndef OMIT_GetBytesTransferred
HANDLER_API(uint32_t) GetBytesTransferred() { return 0; }
#endif
#ifndef OMIT_Abort
HANDLER_API(void) Abort() {}
#endif
#ifdef WITH_InitialiseVRXCOMPORT
HANDLER_API(void) InitialiseVRXCOMPORT(const char*) {}
#endif
