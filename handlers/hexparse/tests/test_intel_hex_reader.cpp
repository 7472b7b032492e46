// The Intel hex reader from memory: merging, extended addresses, the end
// record, every failure text, validation.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "hex_writer.h"
#include "intel_hex_reader.h"

namespace {

using zym::hexparse::IntelHexReader;

std::string rec(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  return zymtest::hexRecord(type, address, data);
}

// The fill counts up modulo 256: bytes(3, 0xFE) gives FE, FF, 00.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// The payload starts at the low byte of the address, so data(0x110, 100) holds 0x10 to 0x73.
// Adjoining records therefore continue one counting pattern, and a byte out of place shows up.
std::string data(uint16_t address, size_t n) { return rec(0, address, bytes(n, static_cast<uint8_t>(address))); }
const std::string kEnd = ":00000001FF\r\n";

IntelHexReader reader(const std::string& text) { return IntelHexReader(std::vector<uint8_t>(text.begin(), text.end())); }

// Each record as "address:length", the end record as "end", a failure as "!"
// and its text; stops after the end or a failure (at most 40 calls).
std::vector<std::string> drain(IntelHexReader& r) {
  std::vector<std::string> out;
  // The cap keeps a reader that never reports an end from hanging the test. The longest expected
  // list in the table has three entries, so 40 calls are ample.
  for (int i = 0; i < 40; ++i) {
    FwRecord record{};
    if (!r.next(&record)) {
      out.push_back("!" + r.error());
      break;
    }
    // next() also succeeds for the end of the file, so a zero length has to be checked after the
    // failure test and before the record is formatted as data.
    if (record.Length == 0) {
      out.push_back("end");
      break;
    }
    // The longest text is eight hex digits, a colon, three decimal digits and the terminating
    // zero: 13 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%X:%u", record.Address, record.Length);
    out.push_back(text);
  }
  return out;
}

using Events = std::vector<std::string>;

TEST(IntelHexReader, RecordsMergingAddressesAndFailures) {
  // Sixteen adjoining records of 16 bytes make 256 bytes, one more than a Length byte can hold.
  // Fifteen fit (240), and the sixteenth must come out whole at F0 rather than be split to fill
  // the remaining 15.
  std::string sixteen;
  for (uint16_t i = 0; i < 16; ++i) sixteen += data(static_cast<uint16_t>(i * 16), 16);
  // Both extended records give the same base: 0x0001 shifted left by 16 and 0x1000 shifted left by
  // 4 are each 0x10000. Data at 0x2000 thus lands at 0x12000 either way, and adding the two bases
  // instead of replacing one would show as 0x22000.
  const std::string ext4 = rec(4, 0, {0x00, 0x01});
  const std::string ext2 = rec(2, 0, {0x10, 0x00});
  struct Case {
    const char* what;
    std::string text;
    Events expected;
  };
  // The literal records also pin the order of checks. The end records with a byte count or an
  // address have checksums that do not fit either, yet length and address are reported; the
  // two-byte start record has a wrong checksum and a wrong length, and the checksum wins. The two
  // end-of-file texts differ as well: the one with "in the firmware file" is for data that stops
  // inside a record, the shorter one for data that stops between records.
  const Case cases[] = {
      {"three adjoining 16-byte records merge", data(0, 16) + data(0x10, 16) + data(0x20, 16) + kEnd, {"0:48", "end"}},
      {"a gap starts a new record", data(0, 16) + data(0x11, 16) + kEnd, {"0:16", "11:16", "end"}},
      {"a run stops before passing 255 bytes", sixteen + kEnd, {"0:240", "F0:16", "end"}},
      {"200 + 55 make exactly 255", data(0, 200) + data(200, 55) + data(255, 1) + kEnd, {"0:255", "FF:1", "end"}},
      {"extended linear address", ext4 + data(0x2000, 4) + kEnd, {"12000:4", "end"}},
      {"extended segment address", ext2 + data(0x2000, 4) + kEnd, {"12000:4", "end"}},
      {"an extended record replaces the base", ext4 + ext2 + data(0x2000, 4) + rec(4, 0, {0, 0}) + data(0, 1) + kEnd,
       {"12000:4", "0:1", "end"}},
      {"runs do not merge across a base change that breaks adjacency", data(0, 4) + ext4 + data(4, 4) + kEnd,
       {"0:4", "10004:4", "end"}},
      {"a base change that keeps adjacency merges", data(0xFFFC, 4) + ext4 + data(0, 4) + kEnd, {"FFFC:8", "end"}},
      {"start records are passed over", data(0, 4) + rec(3, 0, {1, 2, 3, 4}) + rec(5, 0, {5, 6, 7, 8}) + data(4, 4) + kEnd,
       {"0:8", "end"}},
      {"only the end record", kEnd, {"end"}},
      {"text before the colon and lower case", "junk\n" + std::string(":0400000001020304f2\n") + "  " + kEnd,
       {"0:4", "end"}},
      {"a data record without bytes is skipped, not the end", data(0, 4) + rec(0, 0x1234, {}) + data(4, 4) + kEnd,
       {"0:8", "end"}},
      {"a data record without bytes never ends the file", data(0, 4) + rec(0, 0, {}),
       {"!Unexpected end-of-file encountered"}},
      {"end record with a wrong checksum byte", data(0, 4) + ":00000001FE\r\n",
       {"!Crc error encountered in the firmware file"}},
      {"end record with a byte count", ":01000001FF00\r\n", {"!Field length error encountered in the firmware file"}},
      {"end record at an address", ":00000101FF\r\n", {"!Address error encountered in the firmware file"}},
      {"data checksum", ":0400000001020304F3\r\n" + kEnd, {"!Crc error encountered in the firmware file"}},
      {"extended record with three bytes", rec(4, 0, {0, 1, 2}) + kEnd,
       {"!Field length error encountered in the firmware file"}},
      {"extended segment record at an address", rec(2, 0x10, {0, 1}) + kEnd,
       {"!Address error encountered in the firmware file"}},
      {"extended record checksum", ":020000040001F8\r\n" + kEnd, {"!Crc error encountered in the firmware file"}},
      {"start record: checksum before length", ":0200000300010A\r\n", {"!Crc error encountered in the firmware file"}},
      {"start record with two bytes", rec(5, 0, {0, 1}) + kEnd,
       {"!Field length error encountered in the firmware file"}},
      {"start record at an address", rec(3, 4, {0, 1, 2, 3}) + kEnd, {"!Address error encountered in the firmware file"}},
      {"record type 6", rec(6, 0, {}) + kEnd, {"!Unknown record type encountered in the firmware file: 6"}},
      {"record type 255", ":000000FF01\r\n", {"!Unknown record type encountered in the firmware file: 255"}},
      {"a G inside a record", ":04000000010G0304F2\r\n", {"!Unexpected character encountered in the firmware file"}},
      {"a line end inside a record", ":040000\r\n00010203", {"!Unexpected character encountered in the firmware file"}},
      {"the data ends inside a pair", ":0400000001020", {"!Unexpected end-of-file encountered in the firmware file"}},
      {"the data ends after the colon", "\r\n:", {"!Unexpected end-of-file encountered in the firmware file"}},
      {"no end record: the last run is not delivered", data(0, 16) + data(0x20, 16),
       {"0:16", "!Unexpected end-of-file encountered"}},
      {"empty file", "", {"!Unexpected end-of-file encountered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntelHexReader r = reader(c.text);
    EXPECT_EQ(drain(r), c.expected);
  }
}

TEST(IntelHexReader, MergedDataIsTheRecordsInOrder) {
  IntelHexReader r = reader(data(0x100, 16) + data(0x110, 100) + kEnd);
  FwRecord record{};
  // An assertion that stops the test, because the checks below read the record this call fills.
  ASSERT_TRUE(r.next(&record));
  ASSERT_EQ(record.Length, 116);
  EXPECT_EQ(record.Address, 0x100u);
  std::vector<uint8_t> expected = bytes(16, 0x00);
  // The second block starts at 0x10, right after the first block's 0x0F, so the merged data must
  // run from 0 to 115 without a break.
  const auto second = bytes(100, 0x10);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(std::vector<uint8_t>(record.Data, record.Data + record.Length), expected);
}

TEST(IntelHexReader, ValidateCountsAndRewinds) {
  struct Case {
    const char* what;
    std::string text;
    int32_t total;
  };
  // A file with no data totals 0, while one that does not parse gives -1 even if good records come
  // first.
  const Case cases[] = {
      {"200 and 100 bytes", data(0, 200) + data(0x1000, 100) + kEnd, 300},
      {"only the end record", kEnd, 0},
      {"no end record", data(0, 200), -1},
      {"a broken record", data(0, 4) + ":04000000010G0304F2\r\n" + kEnd, -1},
      {"records after the end are not counted", data(0, 4) + kEnd + data(4, 4), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntelHexReader r = reader(c.text);
    FwRecord record{};
    // The result is ignored on purpose: without an end record this first call can already fail,
    // and validate() must cope with that state too.
    r.next(&record);  // somewhere in the middle
    EXPECT_EQ(r.validate(), c.total);
    // An untouched reader supplies the expected list, so for broken files the failure text has to
    // repeat as well.
    IntelHexReader fresh = reader(c.text);
    EXPECT_EQ(drain(r), drain(fresh));  // rewound: the same records again
  }
}

TEST(IntelHexReader, RewindForgetsBaseAndLookAhead) {
  // The gap between 0x10003 and 0x10008 ends the first run, which the reader can only learn by
  // reading the second data record. That record is therefore already consumed when rewind() is
  // called, and must not come out ahead of the first.
  IntelHexReader r = reader(rec(4, 0, {0, 1}) + data(0, 4) + data(8, 4) + kEnd);
  FwRecord record{};
  ASSERT_TRUE(r.next(&record));
  EXPECT_EQ(record.Address, 0x10000u);
  r.rewind();
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(drain(r), (Events{"10000:4", "10008:4", "end"}));
  r.clear();
  EXPECT_FALSE(r.loaded());
  // A cleared reader behaves like one given an empty file: it fails, and does not report a normal
  // end.
  EXPECT_EQ(drain(r), (Events{"!Unexpected end-of-file encountered"}));
}

}  // namespace
