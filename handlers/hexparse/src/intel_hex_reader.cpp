/*
 * Decodes hex text held in memory into runs of bytes with their addresses. readRecord scans to the
 * next colon, decodes the fields through readPair and returns only for data with bytes, the end
 * record or a failure; extended-address records just set base_, which is added to the 16-bit
 * address of later data records. next joins adjoining records and parks the first one that does
 * not join in lookAhead_, while validate walks the same records to count bytes. Both move
 * position_ and base_, so validating loses the place next had reached.
 */
#include "intel_hex_reader.h"

#include <cstring>

namespace zym::hexparse {
namespace {

constexpr const char* kEndBeforeColon = "Unexpected end-of-file encountered";
constexpr const char* kEndInPair = "Unexpected end-of-file encountered in the firmware file";
constexpr const char* kBadCharacter = "Unexpected character encountered in the firmware file";
constexpr const char* kChecksum = "Crc error encountered in the firmware file";
constexpr const char* kFieldLength = "Field length error encountered in the firmware file";
constexpr const char* kAddress = "Address error encountered in the firmware file";
constexpr const char* kUnknownType = "Unknown record type encountered in the firmware file";

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

enum RecordType : uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5,
};

}  // namespace

void IntelHexReader::load(std::vector<uint8_t> content) {
  data_ = std::move(content);
  loaded_ = true;
  rewind();
}

void IntelHexReader::clear() {
  data_.clear();
  data_.shrink_to_fit();
  loaded_ = false;
  rewind();
}

void IntelHexReader::rewind() {
  position_ = 0;
  base_ = 0;
  lookAheadValid_ = false;
}

// Returns false so that a check can store its text and leave in one statement. load, clear and
// rewind do not touch error_, so a text outlives them.
bool IntelHexReader::fail(std::string text) {
  error_ = std::move(text);
  return false;
}

// position_ never passes data_.size(), so the subtraction cannot wrap. A bad character leaves
// position_ on its pair, and a later readRecord looks for a colon from there; a cut-off pair moves
// it to the end.
bool IntelHexReader::readPair(uint8_t* value) {
  if (data_.size() - position_ < 2) {
    position_ = data_.size();
    return fail(kEndInPair);
  }
  const int high = hexValue(data_[position_]);
  const int low = hexValue(data_[position_ + 1]);
  if (high < 0 || low < 0) return fail(kBadCharacter);
  position_ += 2;
  *value = static_cast<uint8_t>(high << 4 | low);
  return true;
}

bool IntelHexReader::readRecord(FwRecord* into) {
  // Extended-address and start records are consumed in place of a record, and
  // so are data records without bytes: only the end record ends the file, so
  // every caller (merging, validation, the loaders) sees the same end.
  for (;;) {
    while (position_ < data_.size() && data_[position_] != ':') ++position_;
    if (position_ >= data_.size()) return fail(kEndBeforeColon);
    ++position_;

    uint8_t count, addressHigh, addressLow, type;
    if (!readPair(&count) || !readPair(&addressHigh) || !readPair(&addressLow) || !readPair(&type)) return false;
    const uint16_t address = static_cast<uint16_t>(addressHigh << 8 | addressLow);
    // The checksum works modulo 256: in :020000040001F9 the bytes before the last add up to 07,
    // and 07 + F9 = 0x100 wraps to 0.
    uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);

    // Reads the count data bytes (into dest when given) and the checksum.
    auto readBody = [&](uint8_t* dest) {
      for (unsigned i = 0; i < count; ++i) {
        uint8_t b;
        if (!readPair(&b)) return false;
        if (dest) dest[i] = b;
        sum = static_cast<uint8_t>(sum + b);
      }
      uint8_t checksum;
      if (!readPair(&checksum)) return false;
      if (static_cast<uint8_t>(sum + checksum) != 0) return fail(kChecksum);
      return true;
    };

    switch (type) {
      case kData: {
        if (!readBody(into->Data)) return false;
        // Goes on with the outer loop: returned with length 0, this record would be taken for the
        // end record.
        if (count == 0) continue;
        into->Address = base_ + address;
        into->Length = count;
        return true;
      }
      case kEndOfFile: {
        uint8_t after;
        if (!readPair(&after)) return false;
        // With count and address 0 the sum so far is 01, so only FF brings it to 0.
        if (after != 0xFF) return fail(kChecksum);
        if (count != 0) return fail(kFieldLength);
        if (address != 0) return fail(kAddress);
        into->Address = 0;
        into->Length = 0;
        return true;
      }
      case kExtendedSegment:
      case kExtendedLinear: {
        // Must come before readBody, because value has room for two bytes only.
        if (count != 2) return fail(kFieldLength);
        if (address != 0) return fail(kAddress);
        uint8_t value[2];
        if (!readBody(value)) return false;
        // High byte first: 10 00 gives 0x1000, which makes base 0x10000 as a segment and
        // 0x10000000 as a linear address.
        const uint32_t v = static_cast<uint32_t>(value[0] << 8 | value[1]);
        // Replaces the base; the two kinds do not add up.
        base_ = type == kExtendedSegment ? v * 16 : v << 16;
        continue;
      }
      case kStartSegment:
      case kStartLinear: {
        if (!readBody(nullptr)) return false;
        // Nothing is stored, so a body of any count can be read before this check; a wrong
        // checksum is reported ahead of a wrong length.
        if (count != 4) return fail(kFieldLength);
        if (address != 0) return fail(kAddress);
        continue;
      }
      default:
        return fail(std::string(kUnknownType) + ": " + std::to_string(type));
    }
  }
}

bool IntelHexReader::next(FwRecord* out) {
  if (lookAheadValid_) {
    std::memcpy(out, &lookAhead_, sizeof(FwRecord));
    lookAheadValid_ = false;
  } else if (!readRecord(out)) {
    return false;
  }
  if (out->Length == 0) return true;
  for (;;) {
    if (!readRecord(&lookAhead_)) return false;
    // Records of 200 and 100 bytes stay apart even when adjacent, as 300 exceeds 255. The end
    // record has length 0 and is not merged, so the following call hands it out.
    const bool adjoins = lookAhead_.Length > 0 && lookAhead_.Address == out->Address + out->Length &&
                         out->Length + lookAhead_.Length <= 255;
    if (!adjoins) break;
    std::memcpy(out->Data + out->Length, lookAhead_.Data, lookAhead_.Length);
    out->Length = static_cast<uint8_t>(out->Length + lookAhead_.Length);
  }
  lookAheadValid_ = true;
  return true;
}

int32_t IntelHexReader::validate() {
  rewind();
  int64_t total = 0;
  FwRecord record;
  for (;;) {
    if (!readRecord(&record)) {
      rewind();
      return -1;
    }
    // Text after the end record is not looked at; without an end record, readRecord fails and the
    // result is -1.
    if (record.Length == 0) break;
    total += record.Length;
  }
  rewind();
  // A file this large cannot be described by the result; refuse it rather
  // than report a wrapped count.
  if (total > INT32_MAX) return -1;
  return static_cast<int32_t>(total);
}

}  // namespace zym::hexparse
