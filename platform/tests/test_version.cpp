#include "platform/version.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "test_scratch.h"

namespace {

namespace ver = zym::version;

std::string buildDir() { return std::getenv("ZYM_BUILD_DIR"); }

std::vector<uint8_t> bytesOf(const std::string& path) {
  const auto text = zym::fs::readFile(path);
  if (!text) return {};
  return std::vector<uint8_t>(text->begin(), text->end());
}

// A minimal ELF image: null section, section-name table, one note section.
struct ElfSpec {
  bool is64 = true;
  bool bigEndian = false;
  std::string noteName = std::string("ZYM\0", 4);
  uint32_t noteType = 0x5a594d31;
  std::string desc;
  std::string sectionName = ".note.zym.version";
};

std::vector<uint8_t> makeElf(const ElfSpec& s) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t at, uint64_t v, unsigned width) {
    if (out.size() < at + width) out.resize(at + width);
    for (unsigned i = 0; i < width; ++i)
      out[at + (s.bigEndian ? width - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto pad4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  const uint64_t header = s.is64 ? 64 : 52, entsize = s.is64 ? 64 : 40;
  const unsigned word = s.is64 ? 8 : 4;

  const std::string names = std::string("\0.shstrtab\0", 11) + s.sectionName + '\0';
  std::string note;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) note += static_cast<char>(s.bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
  };
  u32(static_cast<uint32_t>(s.noteName.size()));
  u32(static_cast<uint32_t>(s.desc.size()));
  u32(s.noteType);
  note += s.noteName;
  note.resize(pad4(note.size()), '\0');
  note += s.desc;
  note.resize(pad4(note.size()), '\0');

  const uint64_t namesAt = header, noteAt = pad4(namesAt + names.size());
  const uint64_t shoff = (noteAt + note.size() + 7) & ~uint64_t{7};
  out.assign(shoff + 3 * entsize, 0);
  std::memcpy(out.data(), "\x7f" "ELF", 4);
  out[4] = s.is64 ? 2 : 1;
  out[5] = s.bigEndian ? 2 : 1;
  out[6] = 1;
  std::memcpy(out.data() + namesAt, names.data(), names.size());
  std::memcpy(out.data() + noteAt, note.data(), note.size());
  put(s.is64 ? 40 : 32, shoff, word);
  put(s.is64 ? 58 : 46, entsize, 2);
  put(s.is64 ? 60 : 48, 3, 2);
  put(s.is64 ? 62 : 50, 1, 2);
  auto section = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    const uint64_t at = shoff + index * entsize;
    put(at, name, 4);
    put(at + 4, type, 4);
    put(at + (s.is64 ? 24 : 16), offset, word);
    put(at + (s.is64 ? 32 : 20), size, word);
    put(at + (s.is64 ? 48 : 32), 4, word);
  };
  section(1, 1, 3, namesAt, names.size());
  section(2, 11, 7, noteAt, note.size());
  return out;
}

TEST(Version, ParsesVersionTexts) {
  using N = std::array<uint16_t, 4>;
  struct Case { const char* text; std::optional<N> numbers; };
  for (const Case& c : {Case{"1.7.1.2", N{1, 7, 1, 2}}, Case{"1.7", N{1, 7, 0, 0}}, Case{"65535.0.0.1", N{65535, 0, 0, 1}},
                        Case{"3", N{3, 0, 0, 0}}, Case{"", std::nullopt}, Case{"1..2", std::nullopt},
                        Case{"1.2.3.4.5", std::nullopt}, Case{"65536", std::nullopt}, Case{"1.7 ", std::nullopt},
                        Case{"v1.7", std::nullopt}, Case{"1.", std::nullopt}})
    EXPECT_EQ(ver::parseVersion(c.text), c.numbers) << '"' << c.text << '"';
}

TEST(Version, ReadsTheNotesOfBuiltLibrariesByBareNameAndPath) {
  struct Case { std::string name; const char* version; const char* description; std::array<uint16_t, 4> numbers; };
  for (const Case& c : {Case{"ZYMPLATFORM.DLL", "1.0.0.0", "ZYM platform layer", {1, 0, 0, 0}},
                        Case{"zymplatform.so", "1.0.0.0", "ZYM platform layer", {1, 0, 0, 0}},
                        Case{"PlatformTestPlugin.dll", "1.7.1.2", "Platform test plug-in", {1, 7, 1, 2}},
                        Case{buildDir() + "/testlib/platformtestplugin.so", "1.7.1.2", "Platform test plug-in", {1, 7, 1, 2}}}) {
    std::string error;
    const auto info = ver::fileVersion(c.name, &error);
    ASSERT_TRUE(info) << c.name << ": " << error;
    EXPECT_EQ(info->fileVersion, c.version);
    EXPECT_EQ(info->description, c.description);
    EXPECT_EQ(info->numbers, c.numbers);
  }
}

TEST(Version, MissingFileAndFileWithoutANoteAreReported) {
  std::string error;
  EXPECT_FALSE(ver::fileVersion("nosuchlibrary.dll", &error));
  EXPECT_NE(error.find("nosuchlibrary.dll"), std::string::npos) << error;
  EXPECT_FALSE(ver::fileVersion(zym::fs::programPath(), &error));  // the test program carries no note
  EXPECT_NE(error.find("no version note"), std::string::npos) << error;
  EXPECT_FALSE(ver::fileVersion("/etc/hostname", &error));
  EXPECT_NE(error.find("not an ELF file"), std::string::npos) << error;
}

TEST(Version, ReadsBothClassesAndByteOrders) {
  const std::string desc = std::string("2.5.0.1\0Gateway access\0", 23);
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      ElfSpec spec;
      spec.is64 = is64;
      spec.bigEndian = big;
      spec.desc = desc;
      std::string error;
      const auto image = makeElf(spec);
      const auto info = ver::fromImage(image, &error);
      ASSERT_TRUE(info) << "64-bit " << is64 << " big-endian " << big << ": " << error;
      EXPECT_EQ(info->fileVersion, "2.5.0.1");
      EXPECT_EQ(info->description, "Gateway access");
    }
  }
}

TEST(Version, NoteVariants) {
  struct Case {
    const char* what;
    ElfSpec spec;
    std::optional<std::string> version;
    std::string description;
  };
  auto spec = [](auto change) {
    ElfSpec s;
    s.desc = std::string("1.2.3.4\0Text\0", 13);
    change(s);
    return s;
  };
  const Case cases[] = {
      {"ours", spec([](ElfSpec&) {}), "1.2.3.4", "Text"},
      {"no description", spec([](ElfSpec& s) { s.desc = std::string("1.2\0", 4); }), "1.2", ""},
      {"no terminator", spec([](ElfSpec& s) { s.desc = "1.2"; }), "1.2", ""},
      {"merged note section", spec([](ElfSpec& s) { s.sectionName = ".note"; }), "1.2.3.4", "Text"},
      {"other owner", spec([](ElfSpec& s) { s.noteName = std::string("GNU\0", 4); }), std::nullopt, ""},
      {"other type", spec([](ElfSpec& s) { s.noteType = 3; }), std::nullopt, ""},
      {"empty version", spec([](ElfSpec& s) { s.desc = std::string("\0Text\0", 6); }), std::nullopt, ""},
      {"not a version", spec([](ElfSpec& s) { s.desc = std::string("one\0Text\0", 9); }), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto info = ver::fromImage(makeElf(c.spec), &error);
    ASSERT_EQ(info.has_value(), c.version.has_value()) << c.what << ": " << error;
    if (info) {
      EXPECT_EQ(info->fileVersion, *c.version) << c.what;
      EXPECT_EQ(info->description, c.description) << c.what;
    } else {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

TEST(Version, TruncatedImagesNeverReadOutsideTheBytes) {
  ElfSpec spec;
  spec.desc = std::string("1.0\0x\0", 6);
  for (bool is64 : {false, true}) {
    spec.is64 = is64;
    const auto image = makeElf(spec);
    for (size_t n = 0; n < image.size(); ++n) {
      // A copy of exactly n bytes, so that the address sanitizer sees any read past it.
      const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(n));
      std::string error;
      EXPECT_FALSE(ver::fromImage(part, &error)) << n;
      EXPECT_FALSE(error.empty());
    }
  }
  // The real library cut off at a few places.
  const auto real = bytesOf(buildDir() + "/lib/zymplatform.so");
  ASSERT_FALSE(real.empty());
  for (size_t n : {size_t{0}, size_t{15}, size_t{63}, real.size() / 2, real.size() - 1}) {
    const std::vector<uint8_t> part(real.begin(), real.begin() + static_cast<long>(n));
    EXPECT_FALSE(ver::fromImage(part)) << n;
  }
}

TEST(Version, CorruptHeadersAndNotesAreRejected) {
  ElfSpec spec;
  spec.desc = std::string("1.0\0x\0", 6);
  const auto good = makeElf(spec);
  ASSERT_TRUE(ver::fromImage(good));
  auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint64_t shoff = good.size() - 3 * 64;
  const uint64_t noteAt = shoff + 2 * 64;
  struct Case { const char* what; size_t at; uint64_t value; unsigned width; };
  for (const Case& c : {Case{"section table far away", 40, ~uint64_t{0} - 10, 8},
                        Case{"no section table", 40, 0, 8},
                        Case{"tiny entries", 58, 1, 2},
                        Case{"too many sections", 60, 0xfffe, 2},
                        Case{"extended count in a bad section 0", 60, 0, 2},
                        Case{"note outside the file", noteAt + 24, good.size(), 8},
                        Case{"note larger than the file", noteAt + 32, ~uint64_t{0}, 8},
                        Case{"class 3", 4, 3, 1}}) {
    auto bad = good;
    put(bad, c.at, c.value, c.width);
    std::string error;
    EXPECT_FALSE(ver::fromImage(bad, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Name and description sizes inside the note that run past its section.
  const std::string owner("ZYM\0", 4);
  const auto ownerAt = std::search(good.begin(), good.end(), owner.begin(), owner.end()) - good.begin();
  for (size_t field : {size_t{12}, size_t{8}}) {
    auto bad = good;
    put(bad, static_cast<size_t>(ownerAt) - field, 0xffffffff, 4);
    EXPECT_FALSE(ver::fromImage(bad)) << field;
  }
}

// Runs a tool with a time limit; returns its exit status, or -1.
int runTool(const std::string& path, const std::vector<std::string>& args) {
  auto child = zym::proc::start(path, args);
  if (!child) return -1;
  for (int i = 0; i < 3000 && !zym::proc::hasEnded(*child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zym::proc::stop(*child, 0);
  return WIFEXITED(child->waitStatus) ? WEXITSTATUS(child->waitStatus) : -1;
}

// objcopy is an independent ELF writer: what it removes or rewrites must be
// seen the same way here.
TEST(Version, AgreesWithObjcopyEdits) {
  const std::string objcopy = "/usr/bin/objcopy";
  if (!zym::proc::isExecutableFile(objcopy)) GTEST_SKIP() << "objcopy is not installed";
  const zym::testing::ScratchFolder scratch("version");
  const std::string dir = scratch.path().string() + "/";
  const std::string plugin = buildDir() + "/testlib/platformtestplugin.so";

  ASSERT_EQ(runTool(objcopy, {"--remove-section=.note.zym.version", plugin, dir + "stripped.so"}), 0);
  std::string error;
  EXPECT_FALSE(ver::fileVersion(dir + "stripped.so", &error));
  EXPECT_NE(error.find("no version note"), std::string::npos) << error;

  // The same sized content with another version, written by objcopy.
  const std::string desc("9.8.7.6\0Platform test plug-X\0", 30);
  std::string note;
  for (uint32_t v : {4u, static_cast<uint32_t>(desc.size()), 0x5a594d31u})
    for (int i = 0; i < 4; ++i) note += static_cast<char>(v >> (8 * i));
  note += std::string("ZYM\0", 4) + desc;
  note.resize((note.size() + 3) & ~size_t{3}, '\0');
  ASSERT_TRUE(zym::fs::writeFileAtomic(dir + "note.bin", note));
  ASSERT_EQ(runTool(objcopy, {"--update-section", ".note.zym.version=" + dir + "note.bin", plugin, dir + "edited.so"}), 0);
  const auto info = ver::fileVersion(dir + "edited.so", &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->fileVersion, "9.8.7.6");
  EXPECT_EQ(info->description, "Platform test plug-X");
}

}  // namespace
