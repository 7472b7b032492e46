// pkgstore beside its peers, measured in the same run:
// - unpacking a large MSZIP cabinet, against cabextract unpacking the same
//   cabinet (wall-clock, files written in both);
// - importing a package 200 times through the library, against our bare
//   extraction (unpack, list, delete) of the same package;
// - a search over every version of a large database, against pugixml loading
//   the same database file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <pugixml.hpp>
#include <string>

#include "cab_extract.h"
#include "cab_fixtures.h"
#include "pkgstore_table.h"
#include "platform/dynlib.h"
#include "ratio_reporter.h"
#include "zym/pkgstore.h"

namespace {

constexpr std::size_t kLargeCabinetBytes = 32u << 20;
// Shared by BM_Import and BM_BareExtraction, so both means come from the same number of passes.
constexpr int kImports = 200;
// Together with kVersionsPerItem this gives 100 x 20 = 2000 versions, the count BM_Search must
// find.
constexpr int kDatabaseItems = 100;
constexpr int kVersionsPerItem = 20;

pkgtest::ScratchDir& scratch() {
  static pkgtest::ScratchDir dir;
  return dir;
}

// Failures of a peer or a fixture, reported at the end and in the exit code.
std::vector<std::string>& failures() {
  static std::vector<std::string> f;
  return f;
}

// Records the reason for the exit code and marks the benchmark as skipped. It returns void, which
// lets a benchmark leave with "return fail(...)".
void fail(benchmark::State& state, const std::string& why) {
  failures().push_back(why);
  state.SkipWithError(why.c_str());
  // After SkipWithError this loop has no passes, so its empty body does not run.
  for (auto _ : state) {
  }
}

// Half poorly compressible bytes, half text, so MSZIP has real work.
const std::string& largeCabinet() {
  // Built once, on first use. A failure is kept as an empty string, so callers test for empty and
  // the build is not tried again.
  static const std::string path = [] {
    std::string text;
    while (text.size() < kLargeCabinetBytes / 2) text += ":10010000214601360121470136007EFE09D2190140\r\n";
    // The text is made of whole 45-byte lines, so it overshoots its 16 MiB by less than one line.
    // The throughput figures use the nominal 32 MiB.
    const pkgtest::Members members{{"PackageInfo.xml", "<FIRMWARE_PACKAGE/>"},
                                   {"fw/random.bin", pkgtest::pseudoRandomBytes(kLargeCabinetBytes / 2, 9)},
                                   {"fw/text.hex", text}};
    const std::string cab = scratch() / "large.fwp";
    return pkgtest::gcabCabinet(scratch() / "large/", members, cab, true) ? cab : std::string();
  }();
  return path;
}

// The FILE attribute must match the member name "fw.hex" under which smallPackage adds the
// firmware bytes.
const char kDescription[] = R"(<FIRMWARE_PACKAGE>
  <PackageItem MODULE_ID="0x0101" NETWORK_ID="0x0002" HARDWARE_FUNC_ID="0x0001">
    <PackageInformation NAME="fw" VERSION="1.0.0" RELEASE_DATE="2024-03-01" RELEASE_NOTE="bench">
      <FirmwareFile FILE="fw.hex" MODULE_DLL="bootstage.dll" MODULE_OPTIONS="" FILE_DLL="hexparse.dll" FILE_OPTIONS=""/>
    </PackageInformation>
  </PackageItem>
  <MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID="0x0101" MODULE_NAME="module"/></MODULE_ID_DESCRIPTION>
</FIRMWARE_PACKAGE>
)";

// Like the large cabinet, it is built once and is empty on failure. The pseudo-random members have
// fixed seeds and sizes, so the import and the bare extraction work on the same data.
const std::string& smallPackage() {
  static const std::string path = [] {
    const pkgtest::Members members{{"PackageInfo.xml", kDescription},
                                   {"fw.hex", pkgtest::pseudoRandomBytes(200000, 4)},
                                   {"hexparse.so", pkgtest::pseudoRandomBytes(50000, 5)}};
    const std::string cab = scratch() / "small.fwp";
    return pkgtest::gcabCabinet(scratch() / "small/", members, cab, true) ? cab : std::string();
  }();
  return path;
}

// A database of many items and versions, written as pkgstore writes it.
const std::string& largeDatabase() {
  static const std::string path = [] {
    std::string xml = "<?xml version=\"1.0\"?>\n<FIRMWARE>\n";
    for (int i = 0; i < kDatabaseItems; ++i) {
      char item[160];
      // The module id is the item index in hex, so each item is distinct: item 10 becomes 0x000A.
      std::snprintf(item, sizeof item,
                    "\t<PackageItem MODULE_ID=\"0x%04X\" NETWORK_ID=\"0x0002\" HARDWARE_FUNC_ID=\"0x0001\">\n", i);
      xml += item;
      for (int v = 0; v < kVersionsPerItem; ++v) {
        char version[400];
        // The formulas spread the dates but keep each one valid: years 2010 to 2029, months 1 to
        // 12, days 1 to 28. Item 3, version 5 gives year 10 + 26 % 20 = 16, month 6 and day 4, so
        // "2016-06-04", with version 1.5.0 in p3.fwp.
        std::snprintf(version, sizeof version,
                      "\t\t<VersionItem PACKAGE_VERSION=\"1.%d.0\" PACKAGE=\"p%d.fwp\" PACKAGE_NAME=\"fw\" "
                      "PACKAGE_RELEASE_DATE=\"20%02d-%02d-%02d\" PACKAGE_RELEASE_NOTE=\"note\">\n"
                      "\t\t\t<FirmwareItem FILE_NAME=\"fw.hex\" MODULE_DLL=\"bootstage.dll\" MODULE_OPTIONS=\"\" "
                      "FILE_DLL=\"hexparse.dll\" FILE_OPTIONS=\"\" />\n\t\t</VersionItem>\n",
                      v, i, 10 + (i * 7 + v) % 20, 1 + v % 12, 1 + i % 28);
        xml += version;
      }
      xml += "\t</PackageItem>\n";
    }
    xml += "</FIRMWARE>\n";
    const std::string db = scratch() / "large-db.xml";
    // An empty path tells the two database benchmarks that the file could not be written.
    return pkgtest::writeBytes(db, xml) ? db : std::string();
  }();
  return path;
}

// The library, or nullptr when it cannot be loaded or lacks a function.
pkgtest::PkgStoreTable* library() {
  // Loaded once and shared. A failed load is remembered too, so each benchmark that needs the
  // library reports it.
  static std::optional<pkgtest::PkgStoreTable> l = pkgtest::PkgStoreTable::load(nullptr);
  return l ? &*l : nullptr;
}

void BM_Extract_Ours(benchmark::State& state) {
  const std::string& cab = largeCabinet();
  if (cab.empty()) return fail(state, "gcab could not make the large cabinet");
  const std::string out = scratch() / "ours/";
  for (auto _ : state) {
    auto r = zym::pkgstore::extractCabinet(zym::pkgstore::CabinetSource{cab, {}}, out);
    if (r.status != zym::pkgstore::ExtractStatus::Ok) return fail(state, "our extraction failed: " + r.error);
    // Deleting the output is not part of unpacking, so it is kept off the clock. It still has to
    // happen in each pass, so that the next one writes new files instead of replacing old ones, as
    // in the cabextract benchmark.
    state.PauseTiming();
    zym::removeTree(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeCabinetBytes));
}
BENCHMARK(BM_Extract_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Extract_Cabextract(benchmark::State& state) {
  const std::string& cab = largeCabinet();
  // Looked up only to report a missing program under its own message; cabextractInto does the run.
  auto tool = zymtest::findProgram("cabextract");
  if (!tool) return fail(state, "cabextract is not installed");
  if (cab.empty()) return fail(state, "gcab could not make the large cabinet");
  const std::string out = scratch() / "peer/";
  for (auto _ : state) {
    if (!pkgtest::cabextractInto(cab, out)) return fail(state, "cabextract failed");
    state.PauseTiming();
    zym::removeTree(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeCabinetBytes));
}
BENCHMARK(BM_Extract_Cabextract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Import(benchmark::State& state) {
  pkgtest::PkgStoreTable* lib = library();
  if (!lib) return fail(state, "pkgstore could not be loaded");
  if (smallPackage().empty()) return fail(state, "gcab could not make the package");
  // The database is opened once and stays open over all imports, so the figure is the cost of an
  // import alone, without opening or closing.
  PackageDbHandle db = lib->open((scratch() / "import-db.xml").c_str());
  if (db == nullptr) return fail(state, "OpenXmlDatabase failed");
  lib->setTempDir((scratch() / "import-temp").c_str());
  for (auto _ : state) {
    if (!lib->import(db, smallPackage().c_str())) {
      // The handle is released before leaving, as fail does not know about it.
      lib->close(db);
      return fail(state, "ImportFirmwarePackage failed");
    }
  }
  lib->close(db);
}
BENCHMARK(BM_Import)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kImports);

void BM_BareExtraction(benchmark::State& state) {
  pkgtest::PkgStoreTable* lib = library();
  if (!lib) return fail(state, "pkgstore could not be loaded");
  if (smallPackage().empty()) return fail(state, "gcab could not make the package");
  const std::string folder = scratch() / "bare/";
  for (auto _ : state) {
    ExtractedFileEntry* list = lib->extract(smallPackage().c_str(), folder.c_str());
    if (list == nullptr) return fail(state, "ExtractCabArchive failed");
    // Inside the timed pass on purpose: giving the extracted files back is part of the bare
    // extraction that an import is compared with.
    lib->freeExtracted(&list, 1);
  }
}
BENCHMARK(BM_BareExtraction)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kImports);

void BM_Search(benchmark::State& state) {
  pkgtest::PkgStoreTable* lib = library();
  if (!lib) return fail(state, "pkgstore could not be loaded");
  if (largeDatabase().empty()) return fail(state, "the database could not be written");
  PackageDbHandle db = lib->open(largeDatabase().c_str());
  if (db == nullptr) return fail(state, "OpenXmlDatabase failed on the large database");
  std::size_t found = 0;
  for (auto _ : state) {
    // The three -1 arguments leave the search unrestricted; the check after the loop expects all
    // 2000 versions.
    FeasibleFwEntry* list = lib->fetch(db, -1, -1, -1);
    found = 0;
    // The list is circular and its head is not an entry. The walk starts behind the head and stops
    // on reaching it again, so an empty list counts as 0.
    for (FeasibleFwEntry* e = list->next; e != list; e = e->next) ++found;
    lib->freeFw(&list);
  }
  // Closing saves; the file stays the same database.
  lib->close(db);
  // The loop is over by now, so a wrong count goes straight into failures(), where it makes the
  // exit code 1 without discarding the measured time.
  if (found != static_cast<std::size_t>(kDatabaseItems * kVersionsPerItem))
    failures().push_back("the search found " + std::to_string(found) + " versions");
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// Parses the file from disk into a new document in each pass, so the figure includes reading,
// building the tree and freeing it.
void BM_PugixmlLoad(benchmark::State& state) {
  if (largeDatabase().empty()) return fail(state, "the database could not be written");
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(largeDatabase().c_str())) return fail(state, "pugixml could not load the database");
    benchmark::DoNotOptimize(doc.first_child());
  }
}
BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Searches by prefix because a fixed iteration count and real time both add suffixes to the
  // reported name. A benchmark that was filtered out or failed yields 0, and the callers then
  // print no ratio.
  auto find = [&](const std::string& prefix) -> double {
    for (const auto& [name, t] : reporter.times)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  };
  const double ours = find("BM_Extract_Ours"), peer = find("BM_Extract_Cabextract");
  if (ours > 0 && peer > 0) {
    // The benchmark reports milliseconds, so the time is divided by 1000 first: 1600 ms for 32 MiB
    // gives 20 MB/s.
    const double mbPerS = (kLargeCabinetBytes / 1048576.0) / (ours / 1000.0);
    std::printf("Extraction of a 32 MiB MSZIP cabinet: %.1f MB/s, %.2fx the speed of cabextract\n", mbPerS,
                peer / ours);
  }
  // Both run in microseconds, so their quotient needs no conversion.
  const double import = find("BM_Import"), bare = find("BM_BareExtraction");
  if (import > 0 && bare > 0)
    std::printf("Import (%d times): %.0f us each, %.2fx the time of our bare extraction of the same package\n",
                kImports, import, import / bare);
  const double search = find("BM_Search"), load = find("BM_PugixmlLoad");
  if (search > 0 && load > 0)
    std::printf("Search over %d versions: %.2fx the time of a pugixml load of the same file\n",
                kDatabaseItems * kVersionsPerItem, search / load);
  // Repeated after the results so that a failure is not lost among them; any entry also makes the
  // exit code 1.
  for (const auto& f : failures()) std::fprintf(stderr, "FAILED: %s\n", f.c_str());
  benchmark::Shutdown();
  return failures().empty() ? 0 : 1;
}
