/*
 * Keeps the last failure code, the quiet flag and the attached log in process-wide atomics, so
 * every thread shares one code and a later failure overwrites an earlier one.
 */
#include "zcf/error.h"

#include <atomic>

#include "zcf/log.h"
#include "zcf/text.h"

namespace zym::zcf {
namespace {

std::atomic<uint32_t> g_lastError{0};
std::atomic<bool> g_quiet{false};
std::atomic<Log*> g_log{nullptr};

}  // namespace

uint32_t lastError() { return g_lastError.load(); }
void clearLastError() { g_lastError = 0; }
void setQuiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet.load(); }
void attachLog(Log* log) { g_log = log; }
Log* attachedLog() { return g_log.load(); }

bool fail(uint32_t code) {
  // Recorded before the log is looked at, so the code is kept even when quiet or with no log
  // attached.
  g_lastError = code;
  if (Log* log = g_log.load(); log && !g_quiet.load()) log->message(3, "ERROR: %x\n", code);
  return false;
}

bool failFile(uint32_t code, std::u16string_view path) {
  g_lastError = code;
  if (Log* log = g_log.load(); log && !g_quiet.load())
    log->message(3, "ERROR: %x (%s)\n", code, lowBytes(path).c_str());
  return false;
}

}  // namespace zym::zcf
