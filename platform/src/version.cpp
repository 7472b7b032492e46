// Version information from the ELF note that the build writes into every
// deliverable. The file is read as plain bytes and parsed as untrusted input:
// every offset and size is checked against the image before it is used.
#include "platform/version.h"

#include <cstring>

#include "platform/dynlib.h"
#include "platform/files.h"

namespace zym::version {

namespace {

constexpr uint32_t kNoteType = 0x5a594d31;  // "ZYM1"
constexpr uint32_t kSectionNote = 7;        // SHT_NOTE
constexpr uint16_t kExtendedIndex = 0xffff;  // SHN_XINDEX
// Deliverables are small; anything larger is not one of ours.
constexpr size_t kMaxFileBytes = 256u << 20;

// A view of the file's bytes in a given byte order. It does not own them, so the buffer must
// outlive it.
class Image {
 public:
  Image(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  bool has(uint64_t offset, uint64_t size) const {
    // Written as a subtraction because offset + size could wrap around for values taken from the
    // file; the first test keeps the subtraction from going below zero.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // Callers check has() first.
  uint64_t read(uint64_t offset, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Takes the most significant byte first. For little-endian bytes 34 12 and width 2, it reads
      // 12, then 34, and gives 0x1234.
      const uint64_t b = bytes_[offset + (big_ ? i : width - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }
  const uint8_t* at(uint64_t offset) const { return bytes_.data() + offset; }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  bool big_;
};

// Fields as read from one section header; offset and size are unchecked until has() is called on
// them.
struct Section {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t align = 0;
};

// Where each field sits in the 32-bit and 64-bit forms, so one parser serves both.
struct Layout {
  bool is64;
  uint64_t headerSize, shoffAt, shentsizeAt, shnumAt, shstrndxAt;
  uint64_t minEntry;
  // Field offsets and widths inside a section header.
  uint64_t typeAt, offsetAt, sizeAt, linkAt, alignAt;
  unsigned word;  // width of offset, size and align
};

constexpr Layout kElf32{false, 52, 32, 46, 48, 50, 40, 4, 16, 20, 24, 32, 4};
constexpr Layout kElf64{true, 64, 40, 58, 60, 62, 64, 4, 24, 32, 40, 48, 8};

// a must be a power of two: 15 with a = 4 gives 18 & ~3 = 16.
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

std::optional<Info> fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

// Looks for our note among the notes of one section.
std::optional<Info> scanNotes(const Image& img, const Section& s, std::string* error, bool* malformed) {
  // Any alignment other than 8 is treated as 4, which also keeps alignUp to powers of two.
  const uint64_t align = s.align == 8 ? 8 : 4;
  uint64_t pos = 0;
  // pos never exceeds s.size, so the subtraction cannot wrap. The 12 bytes are the three 4-byte
  // words that start a note.
  while (s.size - pos >= 12) {
    const uint64_t base = s.offset + pos;
    const uint64_t namesz = img.read(base, 4);
    const uint64_t descsz = img.read(base + 4, 4);
    const uint64_t type = img.read(base + 8, 4);
    // The name follows the 12 bytes and is padded: a name size of 3 or 4 puts the description at
    // 16.
    const uint64_t descAt = alignUp(12 + namesz, align);
    // Both sizes are 32-bit values held in 64 bits, so the sums cannot wrap. descAt is tested
    // first so that subtracting it stays valid.
    if (descAt > s.size - pos || descsz > s.size - pos - descAt) {
      *malformed = true;
      return std::nullopt;
    }
    const uint8_t* name = img.at(base + 12);
    // The name is accepted with its closing NUL counted (4) or not (3).
    const bool ours = type == kNoteType && ((namesz == 4 && std::memcmp(name, "ZYM", 4) == 0) ||
                                            (namesz == 3 && std::memcmp(name, "ZYM", 3) == 0));
    if (ours) {
      const char* desc = reinterpret_cast<const char*>(img.at(base + descAt));
      const std::string_view all(desc, static_cast<size_t>(descsz));
      Info info;
      const size_t nul = all.find('\0');
      // The description bytes hold the version text, then optionally a NUL and a free text.
      // Without a NUL, substr takes everything as the version.
      info.fileVersion = std::string(all.substr(0, nul));
      if (nul != std::string_view::npos) {
        const std::string_view rest = all.substr(nul + 1);
        info.description = std::string(rest.substr(0, rest.find('\0')));
      }
      const auto numbers = parseVersion(info.fileVersion);
      // A note of ours with a bad version ends the search with an error instead of moving on to
      // other notes.
      if (!numbers) return fail(error, "the version note holds no valid version");
      info.numbers = *numbers;
      return info;
    }
    const uint64_t next = alignUp(descAt + descsz, align);
    // The last note may lack its padding; that ends the scan without marking the section
    // malformed.
    if (next > s.size - pos) break;
    pos += next;
  }
  return std::nullopt;
}

}  // namespace

// Accepts one to four decimal parts of at most 65535 each, and missing parts are 0: "1.2" gives
// {1, 2, 0, 0}. "1.2.", "1..2", "70000" and a fifth part are rejected.
std::optional<std::array<uint16_t, 4>> parseVersion(std::string_view text) {
  std::array<uint16_t, 4> out{};
  if (text.empty()) return std::nullopt;
  size_t part = 0;
  while (true) {
    if (part == out.size()) return std::nullopt;
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
      // Tested after each digit, so value cannot overflow before it is refused.
      if (value > 0xffff) return std::nullopt;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    out[part++] = static_cast<uint16_t>(value);
    text.remove_prefix(digits);
    if (text.empty()) return out;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

std::optional<Info> fromImage(std::span<const uint8_t> bytes, std::string* error) {
  // The literal is split because the hex escape would otherwise take in the E as a further digit.
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) return fail(error, "not an ELF file");
  const uint8_t cls = bytes[4], data = bytes[5];
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return fail(error, "unknown ELF class or byte order");
  const Layout& L = cls == 2 ? kElf64 : kElf32;
  const Image img(bytes, data == 2);
  if (!img.has(0, L.headerSize)) return fail(error, "truncated ELF header");

  const uint64_t shoff = img.read(L.shoffAt, L.word);
  const uint64_t entsize = img.read(L.shentsizeAt, 2);
  uint64_t shnum = img.read(L.shnumAt, 2);
  uint64_t shstrndx = img.read(L.shstrndxAt, 2);
  if (shoff == 0) return fail(error, "no section table");
  // Larger entries are allowed and stepped over by entsize. This check also rules out a division
  // by zero below.
  if (entsize < L.minEntry) return fail(error, "bad section header size");

  auto section = [&](uint64_t index) -> std::optional<Section> {
    // Bounds index * entsize by the file size so the product cannot wrap; the next test catches a
    // wrap when shoff is added.
    if (index > (img.size() / entsize)) return std::nullopt;
    const uint64_t at = shoff + index * entsize;
    if (at < shoff || !img.has(at, L.minEntry)) return std::nullopt;
    Section s;
    s.type = static_cast<uint32_t>(img.read(at + L.typeAt, 4));
    s.offset = img.read(at + L.offsetAt, L.word);
    s.size = img.read(at + L.sizeAt, L.word);
    s.link = static_cast<uint32_t>(img.read(at + L.linkAt, 4));
    s.align = img.read(at + L.alignAt, L.word);
    return s;
  };

  // Very large tables keep their real count and string-table index in
  // section 0.
  if (shnum == 0 || shstrndx == kExtendedIndex) {
    const auto first = section(0);
    if (!first) return fail(error, "section table outside the file");
    if (shnum == 0) shnum = first->size;
    if (shstrndx == kExtendedIndex) shstrndx = first->link;
  }
  // The division test comes before the multiplication, which therefore cannot overflow.
  if (shnum == 0 || shnum > img.size() / entsize || !img.has(shoff, shnum * entsize))
    return fail(error, "section table outside the file");

  std::optional<Section> names;
  if (shstrndx < shnum) names = section(shstrndx);
  // Without a usable name table every section counts as unnamed, so note sections are still tried
  // in the second pass.
  if (names && !img.has(names->offset, names->size)) names.reset();

  auto sectionName = [&](uint64_t index) -> std::string_view {
    if (!names) return {};
    const uint64_t at = shoff + index * entsize;
    const uint64_t nameOff = img.read(at, 4);
    if (nameOff >= names->size) return {};
    const char* p = reinterpret_cast<const char*>(img.at(names->offset + nameOff));
    // nameOff is below the table size, so at least one byte remains, and strnlen stops at the
    // table's end if no NUL comes first.
    const size_t max = static_cast<size_t>(names->size - nameOff);
    return std::string_view(p, strnlen(p, max));
  };

  // Our own section first; any other note section as a fallback, for a
  // linker that merged the notes.
  bool malformed = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 0; i < shnum; ++i) {
      const auto s = section(i);
      if (!s || s->type != kSectionNote) continue;
      const bool named = sectionName(i) == ".note.zym.version";
      // Pass 0 takes sections with our name and pass 1 the others, so no section is scanned twice.
      if (named != (pass == 0)) continue;
      if (!img.has(s->offset, s->size)) {
        malformed = true;
        continue;
      }
      std::string noteError;
      auto info = scanNotes(img, *s, &noteError, &malformed);
      if (info) return info;
      // A bad version in our note is final, while a malformed section only sets a flag and the
      // search goes on.
      if (!noteError.empty()) return fail(error, noteError.c_str());
    }
  }
  return fail(error, malformed ? "malformed note section" : "no version note");
}

std::optional<Info> fileVersion(std::string_view pathOrName, std::string* error) {
  const std::string shown(pathOrName);
  const auto path = dynlib::resolve(pathOrName);
  if (!path) {
    if (error != nullptr) *error = "Cannot read the version of \"" + shown + "\": file not found";
    return std::nullopt;
  }
  const auto bytes = fs::readFile(*path, kMaxFileBytes);
  if (!bytes) {
    if (error != nullptr) *error = "Cannot read the version of \"" + shown + "\": cannot read " + *path;
    return std::nullopt;
  }
  std::string why;
  auto info = fromImage(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), &why);
  // error is written only on failure, with the resolved path beside the name that was asked for.
  if (!info && error != nullptr) *error = "Cannot read the version of \"" + shown + "\" (" + *path + "): " + why;
  return info;
}

}  // namespace zym::version
