/*
 * Loads a file in one pass: the path is normalised, the file opened and measured, the buffer sized
 * to that length and filled. The descriptor stays open after success until close() or the
 * destructor.
 */
#include "zcf/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "zcf/error.h"
#include "zcf/text.h"

namespace zym::zcf {

bool FileReader::readWhole(std::string_view path) {
  close();
  std::u16string normal;
  if (!normalisePath(normal, path)) return false;
  std::string native = lowBytes(normal);
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failFile(kErrorFileOpen, normal);
  // Stored at once, so that close() releases the descriptor on each failure path below.
  fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    close();
    return failFile(kErrorFileRead, normal);
  }
  try {
    buffer_.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    close();
    return fail(kErrorMemory);
  } catch (const std::length_error&) {
    close();
    return fail(kErrorMemory);
  }
  size_t got = 0;
  while (got < buffer_.size()) {
    ssize_t n = ::read(fd, buffer_.data() + got, buffer_.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave; a partly filled buffer is never handed
    // out.
    if (n <= 0) {
      close();
      return failFile(kErrorFileRead, normal);
    }
    got += static_cast<size_t>(n);
  }
  flags_ = kOpenedForReading;
  return true;
}

void FileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::vector<uint8_t>().swap(buffer_);
  position_ = 0;
  flags_ = 0;
}

}  // namespace zym::zcf
