/*
 * Formats a message outside the lock, then hands it to the listeners while holding it. A
 * listener's write() must therefore not call back into the same log, as the mutex is not
 * recursive.
 */
#include "zcf/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "zcf/error.h"
#include "zcf/text.h"

namespace zym::zcf {

void Log::addListener(LogListener* listener) {
  std::lock_guard guard(lock_);
  listeners_.push_back(listener);
}

void Log::removeListener(LogListener* listener) {
  std::lock_guard guard(lock_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool Log::message(int level, const char* format, ...) {
  char buffer[kTextUnits];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // n leaves out the terminator, so 4094 fits and 4095 does not. This must come before the lock,
  // because fail() may log through this same object.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return fail(kErrorTextTooLong);
  std::string text(buffer, static_cast<size_t>(n));
  text += '\n';
  std::lock_guard guard(lock_);
  for (LogListener* l : listeners_)
    if (l->threshold() <= level) l->write(std::string_view(text));
  return true;
}

bool Log::message16(int level, std::u16string_view text) {
  if (text.size() + 1 > kTextUnits) return fail(kErrorTextTooLong);
  std::u16string line(text);
  line += u'\n';
  std::lock_guard guard(lock_);
  for (LogListener* l : listeners_)
    if (l->threshold() <= level) l->write(std::u16string_view(line));
  return true;
}

}  // namespace zym::zcf
