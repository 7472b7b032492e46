// A setup library for the installer's tests. Built several times:
// FAKE_COPY_OK chooses its answer, FAKE_NO_FUNCTION leaves the function out.
// Each call appends one line with its arguments to the file named by
// $DRVSETUP_FAKE_LOG.
#include <string>

#include "fake_log.h"
#include "zym/drvsetup.h"

#ifndef FAKE_NO_FUNCTION
extern "C" ZYM_EXPORT int32_t ZYM_CALL SetupCopyOEMInfA(const char* sourceInfFileName,
                                                        const char* oemSourceMediaLocation,
                                                        uint32_t oemSourceMediaType, uint32_t copyStyle,
                                                        char* destinationInfFileName,
                                                        uint32_t destinationInfFileNameSize, uint32_t* requiredSize,
                                                        char** destinationInfFileNameComponent) {
  auto given = [](const void* p) { return std::string(p == nullptr ? "none" : "set"); };
  std::string line = "copy inf=" + std::string(sourceInfFileName != nullptr ? sourceInfFileName : "(null)") +
                     " media=" + given(oemSourceMediaLocation) + " type=" + std::to_string(oemSourceMediaType) +
                     " style=" + std::to_string(copyStyle) + " dest=" + given(destinationInfFileName) + "/" +
                     std::to_string(destinationInfFileNameSize) + " required=" + given(requiredSize) +
                     " component=" + given(destinationInfFileNameComponent) + "\n";
  appendToFakeLog(line);
#ifdef FAKE_COPY_OK
  return 1;
#else
  return 0;
#endif
}
#else
extern "C" ZYM_EXPORT int ZYM_CALL SomethingElse() { return 0; }
#endif
