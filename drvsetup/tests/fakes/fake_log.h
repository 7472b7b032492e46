// The call log of the installer's fake libraries: each call appends one line
// to the file named by $DRVSETUP_FAKE_LOG (nothing when it is not set).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline void appendToFakeLog(const std::string& line) {
  const char* log = std::getenv("DRVSETUP_FAKE_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}
