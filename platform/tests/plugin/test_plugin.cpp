// A small library that the platform tests load by name and by path.
#include "platform/dynlib.h"
#include "zym/platform.h"

ZYM_EXTERN_C ZYM_EXPORT int ZYM_CALL zymTestAnswer() { return 42; }

// The folder this library was loaded from, as the library itself sees it.
ZYM_EXTERN_C ZYM_EXPORT const char* ZYM_CALL zymTestOwnFolder() {
  static const std::string folder = zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&zymTestAnswer));
  return folder.c_str();
}
