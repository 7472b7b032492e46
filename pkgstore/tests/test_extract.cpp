/*
 * Checks the unpacking of cabinets into a folder, from a file or from memory. The cabinets are
 * built by gcab or by the fixtures, unpacked into a scratch folder, and judged by the status, the
 * list of files and what is then on disk. A failed extraction may leave files behind and its
 * result records them, so undoExtraction must follow with that same result; a successful one can
 * be undone the same way. Several cases list the whole scratch folder rather than the destination,
 * so that a file written beside the destination is noticed too.
 */
#include <gtest/gtest.h>

#include "cab_extract.h"
#include "cab_fixtures.h"
#include "zero_cabinet.h"

using zym::pkgstore::CabinetSource;
using zym::pkgstore::ExtractResult;
using zym::pkgstore::ExtractStatus;
using zym::pkgstore::extractCabinet;
using zym::pkgstore::undoExtraction;

namespace {

// Runs the extraction and, where it fails, its clean-up, as every caller does.
ExtractResult extractAndUndoFailure(const CabinetSource& source, const std::string& folder,
                                    std::uint64_t limit = zym::pkgstore::kMaxUnpackedBytes) {
  // The result is kept even on failure, because the clean-up works from what it records.
  ExtractResult r = extractCabinet(source, folder, limit);
  if (r.status != ExtractStatus::Ok) undoExtraction(r);
  return r;
}

}  // namespace

// Cabinets from an independent writer: our bytes must equal cabextract's.
TEST(Extract, GcabCabinetsMatchCabextract) {
  // Both programs are needed: gcab to write the cabinets and cabextract to give the reference
  // files.
  if (!zymtest::findProgram("gcab") || !zymtest::findProgram("cabextract"))
    GTEST_SKIP() << "gcab or cabextract is not installed";
  struct Case {
    const char* name;
    bool mszip;
    pkgtest::Members members;
  } cases[] = {
      {"stored", false, {{"PackageInfo.xml", "<FIRMWARE_PACKAGE/>"}, {"fw.hex", ":00000001FF\r\n"}}},
      {"mszip", true, {{"PackageInfo.xml", "<FIRMWARE_PACKAGE/>"}, {"big.bin", pkgtest::pseudoRandomBytes(300000, 7)}}},
      {"subfolders", true,
       {{"PackageInfo.xml", "x"}, {"bin/handlers/hexparse.so", pkgtest::pseudoRandomBytes(70000, 3)},
        {"bin/fw.a20", "S00600004844521B\n"}, {"empty.txt", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pkgtest::ScratchDir dir;
    const std::string cab = dir / "package.fwp";
    ASSERT_TRUE(pkgtest::gcabCabinet(dir / "src/", c.members, cab, c.mszip));
    ASSERT_TRUE(pkgtest::cabextractInto(cab, dir / "reference"));

    const std::string out = dir / "out/";
    // The second part of the source, a view of bytes, stays empty when a path is given.
    ExtractResult r = extractCabinet(CabinetSource{cab, {}}, out);
    ASSERT_EQ(r.status, ExtractStatus::Ok) << r.error;
    ASSERT_EQ(r.files.size(), c.members.size());
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(r.files[i], out + c.members[i].first);  // cabinet order, '/' separated
      const std::string ours = pkgtest::readBytes(r.files[i]);
      EXPECT_EQ(ours, pkgtest::readBytes(dir / "reference/" + c.members[i].first)) << c.members[i].first;
      EXPECT_EQ(ours, c.members[i].second);
      struct stat st {};
      ASSERT_EQ(stat(r.files[i].c_str(), &st), 0);
      // The mask 077 covers all rights of the group and of others, so a mode of 0600 passes and
      // 0644 fails.
      EXPECT_EQ(st.st_mode & 077, 0u) << "members are private";
    }
    // Nothing else was left in the folder: no temporary files.
    EXPECT_EQ(pkgtest::listTree(out), pkgtest::listTree(dir / "reference"));

    // The same cabinet from memory gives the same files.
    const std::string bytes = pkgtest::readBytes(cab);
    // The source only views the bytes, so the string that holds them must live until the
    // extraction returns.
    const std::string mem = dir / "mem/";
    ExtractResult m = extractCabinet(
        CabinetSource{"", {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}}, mem);
    ASSERT_EQ(m.status, ExtractStatus::Ok) << m.error;
    for (const auto& [name, content] : c.members) EXPECT_EQ(pkgtest::readBytes(mem + name), content);
  }
}

// Names that would reach outside the folder, and cabinets that cannot be read:
// nothing is left behind, inside the folder or outside it.
TEST(Extract, HostileAndDamagedCabinetsLeaveNothing) {
  // Refused is for names that can be read but must not be used, such as those that leave the
  // folder. Damaged is for cabinets that cannot be read properly; an empty name and one of 256
  // characters count as that. The truncated case loses the last 6 bytes, which cuts into member
  // data, while the 36 bytes of the next case are just the fixed cabinet header.
  const std::string good = pkgtest::storedCabinet({{"a.bin", "first"}, {"sub/b.bin", "second member"}});
  struct Case {
    const char* name;
    std::string cabinet;
    ExtractStatus status;
  } cases[] = {
      {"dot-dot", pkgtest::storedCabinet({{"ok.bin", "x"}, {"..\\evil.bin", "evil"}}), ExtractStatus::Refused},
      {"dot-dot inside", pkgtest::storedCabinet({{"sub\\..\\..\\evil.bin", "evil"}}), ExtractStatus::Refused},
      {"absolute", pkgtest::storedCabinet({{"/tmp/evil.bin", "evil"}}), ExtractStatus::Refused},
      {"absolute backslash", pkgtest::storedCabinet({{"\\evil.bin", "evil"}}), ExtractStatus::Refused},
      {"drive", pkgtest::storedCabinet({{"C:\\evil.bin", "evil"}}), ExtractStatus::Refused},
      {"empty name", pkgtest::storedCabinet({{"ok.bin", "x"}, {"", "evil"}}), ExtractStatus::Damaged},
      {"control character", pkgtest::storedCabinet({{"evil\n.bin", "evil"}}), ExtractStatus::Refused},
      {"too long", pkgtest::storedCabinet({{std::string(256, 'n'), "evil"}}), ExtractStatus::Damaged},
      {"truncated", good.substr(0, good.size() - 6), ExtractStatus::Damaged},
      {"header only", good.substr(0, 36), ExtractStatus::Damaged},
      {"empty file", "", ExtractStatus::Damaged},
      {"not a cabinet", "PK\x03\x04 this is no cabinet", ExtractStatus::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pkgtest::ScratchDir dir;
    ASSERT_TRUE(pkgtest::writeBytes(dir / "p.fwp", c.cabinet));
    const std::string out = dir / "out/";
    ExtractResult r = extractAndUndoFailure(CabinetSource{dir / "p.fwp", {}}, out);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_FALSE(r.error.empty());
    // The listing starts one level above the destination. From out/, the name "..\evil.bin" would
    // land right here, and the destination folder itself must be gone as well.
    EXPECT_EQ(pkgtest::listTree(dir.path()), std::vector<std::string>{"p.fwp"});
  }
}

TEST(Extract, EmptyCabinetGivesNoFiles) {
  pkgtest::ScratchDir dir;
  ASSERT_TRUE(pkgtest::writeBytes(dir / "empty.fwp", pkgtest::storedCabinet({})));
  ExtractResult r = extractCabinet(CabinetSource{dir / "empty.fwp", {}}, dir / "out/");
  EXPECT_EQ(r.status, ExtractStatus::Ok) << r.error;
  EXPECT_TRUE(r.files.empty());
  // The destination is made even when there is nothing to put into it.
  EXPECT_TRUE(zym::fs::isDirectory(dir / "out"));
}

// A link planted where a folder of the cabinet goes is never entered.
TEST(Extract, PlantedFolderLinkIsNotFollowed) {
  pkgtest::ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "out/sub").c_str()), 0);
  ASSERT_TRUE(pkgtest::writeBytes(dir / "p.fwp", pkgtest::storedCabinet({{"a.bin", "a"}, {"sub\\b.bin", "b"}})));
  ExtractResult r = extractAndUndoFailure(CabinetSource{dir / "p.fwp", {}}, dir / "out/");
  // The name "sub\b.bin" is harmless in itself, so the status is Damaged and not Refused: the
  // failure arises on disk, when the folder turns out to be a link.
  EXPECT_EQ(r.status, ExtractStatus::Damaged);
  EXPECT_TRUE(pkgtest::listTree(dir / "outside").empty());
  // The destination and the link were there before the extraction, so undoing leaves both and
  // takes away just a.bin.
  EXPECT_EQ(pkgtest::listTree(dir / "out"), std::vector<std::string>{"sub"}) << "a.bin removed again";
}

// A link planted where a member goes is replaced, never written through; an
// existing file of the same name is replaced.
TEST(Extract, PlantedFileLinkIsReplaced) {
  pkgtest::ScratchDir dir;
  ASSERT_TRUE(pkgtest::writeBytes(dir / "victim.txt", "precious"));
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "victim.txt").c_str(), (dir / "out/a.bin").c_str()), 0);
  ASSERT_TRUE(pkgtest::writeBytes(dir / "out/b.bin", "old contents"));
  ASSERT_TRUE(pkgtest::writeBytes(dir / "p.fwp", pkgtest::storedCabinet({{"a.bin", "new a"}, {"b.bin", "new b"}})));
  ExtractResult r = extractCabinet(CabinetSource{dir / "p.fwp", {}}, dir / "out/");
  ASSERT_EQ(r.status, ExtractStatus::Ok) << r.error;
  EXPECT_EQ(pkgtest::readBytes(dir / "victim.txt"), "precious");
  struct stat st {};
  // lstat looks at the entry itself. With stat a surviving link would pass as a regular file,
  // because its target is one.
  ASSERT_EQ(lstat((dir / "out/a.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(pkgtest::readBytes(dir / "out/a.bin"), "new a");
  EXPECT_EQ(pkgtest::readBytes(dir / "out/b.bin"), "new b");
}

// The destination chain is made when missing; a relative one lies below the
// current folder.
TEST(Extract, MissingDestinationChainIsMade) {
  pkgtest::ScratchDir dir;
  ASSERT_TRUE(pkgtest::writeBytes(dir / "p.fwp", pkgtest::storedCabinet({{"x\\y.bin", "y"}})));
  ExtractResult r = extractCabinet(CabinetSource{dir / "p.fwp", {}}, dir / "one/two/three/");
  ASSERT_EQ(r.status, ExtractStatus::Ok) << r.error;
  // The backslash in the member name became a folder separator.
  EXPECT_EQ(pkgtest::readBytes(dir / "one/two/three/x/y.bin"), "y");
  // Undoing removes the folders it made as well.
  undoExtraction(r);
  // All three folders of the destination are gone, because this extraction made them. A
  // destination that existed beforehand is kept.
  EXPECT_EQ(pkgtest::listTree(dir.path()), std::vector<std::string>{"p.fwp"});
}

// What the members declare in all is checked before anything is written: a
// cabinet of a few MB with a member of 2,000,000,000 zeros writes nothing,
// while members up to the limit unpack whole.
TEST(Extract, MembersDeclaringMoreThanTheLimitAreRefusedBeforeAnyWrite) {
  // The limit applies to the sum of all members and is inclusive. With a limit of 2000, 1 + 999 +
  // 1000 bytes pass and one byte more is refused. In the case with a limit of 20, the members
  // declare 11 and 10 bytes: each would fit alone, but their sum of 21 does not.
  const std::string description = "<FIRMWARE_PACKAGE/>";
  constexpr std::uint64_t kHuge = 2'000'000'000;
  struct Case {
    const char* name;
    std::vector<pkgtest::ZeroMember> members;
    std::uint64_t limit;
    ExtractStatus status;
  } cases[] = {
      {"small zeros", {{"PackageInfo.xml", description, 0}, {"fw.bin", "S0", 100000}}, zym::pkgstore::kMaxUnpackedBytes,
       ExtractStatus::Ok},
      {"exactly the limit", {{"a.bin", "a", 999}, {"b.bin", "", 1000}}, 2000, ExtractStatus::Ok},
      {"one byte over the limit", {{"a.bin", "a", 999}, {"b.bin", "", 1001}}, 2000, ExtractStatus::Refused},
      {"over the limit in the last member", {{"a.bin", "a", 10}, {"b.bin", "", 10}}, 20, ExtractStatus::Refused},
      {"2,000,000,000 zeros", {{"PackageInfo.xml", description, 0}, {"zeros.bin", "", kHuge}},
       zym::pkgstore::kMaxUnpackedBytes, ExtractStatus::Refused},
      {"2,000,000,000 zeros after the members", {{"PackageInfo.xml", description, 0}, {"fw.bin", "S0", 10}, {"pad.bin", "", kHuge}},
       zym::pkgstore::kMaxUnpackedBytes, ExtractStatus::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pkgtest::ScratchDir dir;
    const std::string cabinet = pkgtest::mszipZeroCabinet(c.members);
    ASSERT_FALSE(cabinet.empty());
    // 4u << 20 is 4 MiB. The cap shows that the zeros are packed small, so the size on disk gives
    // no hint of the size unpacked.
    ASSERT_LT(cabinet.size(), 4u << 20);
    ASSERT_TRUE(pkgtest::writeBytes(dir / "p.fwp", cabinet));
    std::uint64_t declared = 0;
    for (const auto& m : c.members) declared += m.size();

    // The count is taken after the cabinet has been written, since those bytes would otherwise be
    // charged to the extraction.
    const auto before = pkgtest::bytesWrittenSoFar();
    ASSERT_TRUE(before);
    ExtractResult r = extractAndUndoFailure(CabinetSource{dir / "p.fwp", {}}, dir / "out/", c.limit);
    const std::uint64_t written = *pkgtest::bytesWrittenSoFar() - *before;
    ASSERT_EQ(r.status, c.status) << r.error;
    // Beside the members, the process may write a line or two of its own.
    constexpr std::uint64_t kIncidental = 4096;
    if (c.status == ExtractStatus::Ok) {
      EXPECT_LE(written, declared + kIncidental);
      ASSERT_EQ(r.files.size(), c.members.size());
      for (std::size_t i = 0; i < c.members.size(); ++i)
        EXPECT_EQ(pkgtest::readBytes(r.files[i]), c.members[i].text + std::string(c.members[i].zeros, '\0'));
      // Undone here so that the listing after both branches can expect the same single file.
      undoExtraction(r);
    } else {
      EXPECT_LE(written, kIncidental);
      // The message must name both the limit and the declared total, so a person can see how far
      // apart they are.
      EXPECT_NE(r.error.find("more than the " + std::to_string(c.limit) + " bytes"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(std::to_string(declared)), std::string::npos) << r.error;
    }
    EXPECT_EQ(pkgtest::listTree(dir.path()), std::vector<std::string>{"p.fwp"});
  }
}
