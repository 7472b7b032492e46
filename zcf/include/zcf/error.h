// The framework's error convention: functions answer a boolean or a null
// pointer on failure and record a 32-bit code with the high bit set in one
// word per deliverable. No exception leaves the framework.
#pragma once

#include <cstdint>
#include <string_view>

namespace zym::zcf {

inline constexpr uint32_t kErrorMemory = 0x80000001;
inline constexpr uint32_t kErrorTextTooLong = 0x80000003;
inline constexpr uint32_t kErrorPathTooLong = 0x80000004;
inline constexpr uint32_t kErrorFileOpen = 0x80000005;
inline constexpr uint32_t kErrorFileRead = 0x80000008;
inline constexpr uint32_t kErrorXml = 0x80000011;

class Log;

// The code of the last failure (0 when none was recorded since the clear).
uint32_t lastError();
void clearLastError();

// With quiet false and a log attached, every failure is also written to the
// log at level 3. Defaults: not quiet, no log.
void setQuiet(bool quiet);
bool quiet();
void attachLog(Log* log);
Log* attachedLog();

// Record `code` (and report it as above); always false, so callers can
// `return fail(code);`.
bool fail(uint32_t code);
// The same for the two file errors, whose report names the file.
bool failFile(uint32_t code, std::u16string_view path);

}  // namespace zym::zcf
