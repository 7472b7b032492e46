// A device-installation library for the installer's tests. Built several
// times: FAKE_UPDATE_OK and FAKE_RESTART choose its answer, FAKE_NO_FUNCTION
// leaves the function out. Each call appends one line with its arguments to
// the file named by $DRVSETUP_FAKE_LOG.
#include <string>

#include "fake_log.h"
#include "zym/drvsetup.h"

#ifndef FAKE_NO_FUNCTION
extern "C" ZYM_EXPORT int32_t ZYM_CALL UpdateDriverForPlugAndPlayDevicesA(void* hwndParent, const char* hardwareId,
                                                                           const char* fullInfPath,
                                                                           uint32_t installFlags,
                                                                           int32_t* rebootRequired) {
  std::string line = "update parent=" + std::string(hwndParent == nullptr ? "none" : "set") +
                     " id=" + (hardwareId != nullptr ? hardwareId : "(null)") +
                     " inf=" + (fullInfPath != nullptr ? fullInfPath : "(null)") +
                     " flags=" + std::to_string(installFlags) + " restart=" +
                     (rebootRequired == nullptr ? std::string("none") : std::to_string(*rebootRequired)) + "\n";
  appendToFakeLog(line);
#ifdef FAKE_RESTART
  if (rebootRequired != nullptr) *rebootRequired = 1;
#endif
#ifdef FAKE_UPDATE_OK
  return 1;
#else
  return 0;
#endif
}
#else
extern "C" ZYM_EXPORT int ZYM_CALL SomethingElse() { return 0; }
#endif
