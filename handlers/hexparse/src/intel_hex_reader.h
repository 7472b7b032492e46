// Reader of Intel hex firmware files from memory: checks every record,
// applies the extended-address records and hands out the data as FwRecord
// runs, consecutive data records merged up to 255 bytes, with one record of
// look-ahead so no second pass over the file is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zym/handler.h"

namespace zym::hexparse {

class IntelHexReader {
 public:
  IntelHexReader() = default;
  explicit IntelHexReader(std::vector<uint8_t> content) { load(std::move(content)); }

  // Takes the file content and rewinds.
  void load(std::vector<uint8_t> content);
  // Forgets the content.
  void clear();
  bool loaded() const { return loaded_; }

  // Position 0, base address 0, no look-ahead.
  void rewind();
  // The next run into *out (length 0: the end record). False on a failure,
  // whose text error() then holds; the position stays where it failed.
  bool next(FwRecord* out);
  // Data bytes of the whole file, or -1 when a record fails; rewinds before
  // and after.
  int32_t validate();

  // Text of the last failure; empty until the first one.
  const std::string& error() const { return error_; }

 private:
  bool readRecord(FwRecord* into);
  bool readPair(uint8_t* value);
  bool fail(std::string text);

  std::vector<uint8_t> data_;
  bool loaded_ = false;
  size_t position_ = 0;
  uint32_t base_ = 0;
  FwRecord lookAhead_{};
  bool lookAheadValid_ = false;
  std::string error_;
};

}  // namespace zym::hexparse
