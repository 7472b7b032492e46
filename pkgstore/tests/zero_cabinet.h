// Test fixture: MSZIP cabinets whose members end in long runs of zeros, made
// without holding the members in memory. A 32 KiB block of zeros compresses
// to a few dozen bytes, so a member of 2,000,000,000 zeros fits a cabinet of
// a few MB, as a hostile package would carry it.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cab_fixtures.h"

namespace pkgtest {

// A member: text, then zeros.
struct ZeroMember {
  std::string name;
  std::string text;
  std::uint64_t zeros = 0;
  std::uint64_t size() const { return text.size() + zeros; }
};

// One data block as MSZIP stores it: "CK" and a complete raw deflate stream
// (no reference into the blocks before, which every reader accepts).
inline std::string mszipBlock(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, plain.size()) + 2, '\0');
  out[0] = 'C';
  out[1] = 'K';
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
  z.avail_out = static_cast<uInt>(out.size() - 2);
  const int rc = deflate(&z, Z_FINISH);
  out.resize(2 + z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A one-folder MSZIP cabinet of the members, data in 32 KiB blocks without
// checksums; empty when a member or the whole does not fit the format.
inline std::string mszipZeroCabinet(const std::vector<ZeroMember>& members) {
  constexpr std::uint64_t kBlock = 32768;
  std::string files;
  std::uint64_t total = 0;
  for (const ZeroMember& m : members) {
    if (m.size() > 0xFFFFFFFFu || total > 0xFFFFFFFFu) return {};
    cabFileEntry(files, m.size(), total, m.name);
    total += m.size();
  }
  const std::uint64_t blockCount = (total + kBlock - 1) / kBlock;
  if (blockCount > 0xFFFF) return {};

  // The bytes [at, at + length) of the members laid end to end; *text tells
  // whether any of them comes from a member's text.
  auto plainAt = [&](std::uint64_t at, std::uint64_t length, bool* text) {
    std::string out(length, '\0');
    std::uint64_t start = 0;
    *text = false;
    for (const ZeroMember& m : members) {
      const std::uint64_t textEnd = start + m.text.size();
      const std::uint64_t from = std::max(at, start), to = std::min(at + length, textEnd);
      if (from < to) {
        out.replace(from - at, to - from, m.text, from - start, to - from);
        *text = true;
      }
      start += m.size();
    }
    return out;
  };
  const std::string zeroBlock = mszipBlock(std::string(kBlock, '\0'));
  std::string blocks;
  for (std::uint64_t at = 0; at < total; at += kBlock) {
    const std::uint64_t length = std::min(kBlock, total - at);
    bool text = false;
    const std::string plain = plainAt(at, length, &text);
    const std::string packed = !text && length == kBlock ? zeroBlock : mszipBlock(plain);
    if (packed.empty()) return {};
    cabDataBlock(blocks, packed, length);
  }
  return cabinetOf(files, members.size(), blocks, blockCount, 1);  // MSZIP
}

// Bytes this process has handed to write calls so far (files, pipes and
// terminals alike); nullopt where the kernel does not count them.
inline std::optional<std::uint64_t> bytesWrittenSoFar() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return std::nullopt;
}

}  // namespace pkgtest
