// Reads a whole file into memory. The framework only ever reads files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zym::zcf {

class FileReader {
 public:
  static constexpr uint32_t kOpenedForReading = 1;

  FileReader() = default;
  ~FileReader() { close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Closes what the reader held, then reads all of `path` (normalised by the
  // framework's rule). Fails with 0x80000004, 0x80000005 (cannot open),
  // 0x80000001 or 0x80000008 (read short); a failed read leaves the reader
  // closed.
  bool readWhole(std::string_view path);
  void close();

  const std::vector<uint8_t>& buffer() const { return buffer_; }
  size_t size() const { return buffer_.size(); }
  size_t position() const { return position_; }
  uint32_t flags() const { return flags_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  uint32_t flags_ = 0;
  int fd_ = -1;
};

}  // namespace zym::zcf
