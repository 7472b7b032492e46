// hexparse.so: the file handler for Intel hex firmware files. One file at a
// time in library-wide state; the records come from IntelHexReader.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "intel_hex_reader.h"
#include "platform/files.h"
#include "zym/handler.h"

namespace {

struct HexParseState {
  std::mutex mutex;
  zym::hexparse::IntelHexReader reader;
  // The text GetErrorString hands out: it stays valid until the next failure.
  char error[256] = {};
};

HexParseState& state() {
  static HexParseState s;
  return s;
}

void setError(HexParseState& s, const std::string& text) {
  std::snprintf(s.error, sizeof s.error, "%s", text.c_str());
}

// Keeps the reader's text after a failing call.
template <class R>
R withReaderError(HexParseState& s, R result, bool failed) {
  if (failed) setError(s, s.reader.error());
  return result;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole file; false when fewer bytes arrive than it holds.
bool readAll(int fd, std::vector<uint8_t>* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  try {
    out->assign(size, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

#define HEXPARSE_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

HEXPARSE_API(uint8_t) OpenFwFile(const char* path, const char* /*options: not read*/) {
  HexParseState& s = state();
  std::lock_guard lock(s.mutex);
  try {
    const std::string file = path ? path : "";
    if (file.empty() || !zym::fs::fileExists(file)) {
      setError(s, "The indicated firmware file does not seem to exist");
      return 0;
    }
    // Exclusive access: a file another program holds locked is not read
    // while it may be changing. A file loaded before stays loaded.
    // Non-blocking, so a FIFO or device named as the file cannot hang the open.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A file system without locks does not stop the read; a lock held by
    // another program does.
    if (fd.get() < 0 || (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
      setError(s, "Could not open the indicated firmware file");
      return 0;
    }
    s.reader.clear();
    std::vector<uint8_t> content;
    if (!readAll(fd.get(), &content)) {
      setError(s, "Failed to read from the indicated firmware file");
      return 0;
    }
    s.reader.load(std::move(content));
    return 1;
  } catch (...) {
    s.reader.clear();
    setError(s, "Failed to read from the indicated firmware file");
    return 0;
  }
}

HEXPARSE_API(int32_t) ResetFwFile() {
  HexParseState& s = state();
  std::lock_guard lock(s.mutex);
  s.reader.rewind();
  return 0;
}

HEXPARSE_API(void) CloseFwFile() {
  HexParseState& s = state();
  std::lock_guard lock(s.mutex);
  s.reader.clear();
}

HEXPARSE_API(const char*) GetFwFileType() { return "Intel hex file"; }

HEXPARSE_API(const char*) GetFwFileExt() { return "hex"; }

HEXPARSE_API(const char*) GetErrorString() { return state().error; }

HEXPARSE_API(uint8_t) GetNextFwRecord(FwRecord* record) {
  HexParseState& s = state();
  std::lock_guard lock(s.mutex);
  if (record == nullptr) return 0;
  const bool ok = s.reader.next(record);
  return withReaderError(s, static_cast<uint8_t>(ok ? 1 : 0), !ok);
}

HEXPARSE_API(int32_t) ValidateFwFile(void* /*not read*/) {
  HexParseState& s = state();
  std::lock_guard lock(s.mutex);
  const int32_t total = s.reader.validate();
  return withReaderError(s, total, total < 0);
}
