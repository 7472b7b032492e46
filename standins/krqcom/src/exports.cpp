// krqcom.so: the thirteen entry points; each turns any failure into its code.
#include <cstring>
#include <exception>
#include <string>

#include "session.h"
#include "zym/krqcom.h"

using zym::krqcom::session;

namespace {
// No exception may cross the C interface. session() is called inside the callable, so a failure
// while the session object is first built is caught too. Codes returned normally pass through
// unchanged.
template <typename F>
KrqcomResult guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return KRQCOM_PORT_ERROR;
  }
}

// The file-name part of a local path.
std::string baseName(const char* path) {
  // The path must not be null. Both separators count, so "fw\app.bin" gives "app.bin"; a path
  // ending in one gives an empty name, which sendFile() refuses.
  std::string p(path);
  const auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
}  // namespace

extern "C" {

ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_SerialNegotiation(uint8_t protocol, const char* portName, uint8_t flags) {
  return guarded([&] { return session().negotiate(protocol, portName, flags); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Format(void) {
  return guarded([] { return session().format(); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Reboot(void) {
  return guarded([] { return session().reboot(); });
}
// Answers OK without touching the session, so it succeeds even when none is open.
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_HwTest(void) { return KRQCOM_OK; }
// The buffer must hold KRQCOM_VERSION_SIZE bytes. The command word also selects which record kind
// is accepted as the answer.
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_JavaVersion(uint8_t* version) {
  return guarded([&] { return session().version("JVER", version); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_VRVersion(uint8_t* version) {
  return guarded([&] { return session().version("VRVER", version); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_AppStatus(void) { return KRQCOM_OK; }
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_YModem(const char* fullPath, const char* fileName) {
  // Checked here because the name becomes a string_view, which cannot be built from null;
  // sendFile() checks fullPath itself.
  if (!fileName) return KRQCOM_BAD_ARGUMENT;
  return guarded([&] { return session().sendFile("PUT", fullPath, fileName); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_FwDownload(const char* fullPath) {
  if (!fullPath) return KRQCOM_BAD_ARGUMENT;
  return guarded([&] { return session().sendFile("FWDL", fullPath, baseName(fullPath)); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Serial(void) { return KRQCOM_OK; }
// The length includes the terminating zero: "LOG" needs 4.
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_MkDir(const char* name, uint8_t length) {
  return guarded([&] { return session().folder("MKDIR", name, length); });
}
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_ChangeDir(const char* name, uint8_t length) {
  return guarded([&] { return session().folder("CD", name, length); });
}
// Gives OK even when no session is open.
ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Disconnect(void) {
  return guarded([] { return session().disconnect(); });
}

}  // extern "C"
