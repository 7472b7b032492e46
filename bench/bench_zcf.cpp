// Loading a 1 MiB package description with the serial-boot plug-ins' XML
// reader, against pugixml loading the same file, in the same run. Both read
// the file from disk each time; the best of several rounds counts.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "zcf/xml.h"

namespace fs = std::filesystem;

namespace {

// Whole items are appended until the text reaches atLeast, so the result overshoots by up to one
// item plus the closing tag. The index goes into each item's names, which keeps the items
// different.
std::string description(size_t atLeast) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FIRMWARE_PACKAGE>\n";
  for (int i = 0; s.size() < atLeast; ++i) {
    // An item runs to roughly 400 characters, so 768 leaves room; snprintf would cut a longer one
    // and break the XML.
    char item[768];
    std::snprintf(item, sizeof item,
                  "  <PackageItem HARDWARE_NAME=\"Module %d\" MODULE_ID=\"0x%04X\" NETWORK_ID=\"0x0003\" "
                  "HARDWARE_FUNC_ID=\"0x0001\">\n"
                  "    <PackageInformation NAME=\"Firmware &amp; loader\" VERSION=\"1.2.%d\" "
                  "RELEASE_DATE=\"2026-01-02\" RELEASE_NOTE=\"note\">\n"
                  "      <FirmwareFile FILE=\"fw%d.hex\" MODULE_DLL=\"bootstage.dll\" MODULE_OPTIONS=\"BRAND=4660\" "
                  "FILE_DLL=\"hexparse.dll\" FILE_OPTIONS=\"\"/>\n"
                  "    </PackageInformation>\n  </PackageItem>\n",
                  i, i & 0xFFFF, i, i);
    s += item;
  }
  return s + "</FIRMWARE_PACKAGE>\n";
}

// Returns the smallest of the rounds' mean times per call: with 5 rounds of 10, f runs 50 times
// and the quickest ten count. Rounds slowed by other work on the machine thus drop out.
template <class F>
double bestSeconds(int rounds, int perRound, F&& f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < perRound; ++i) f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count() / perRound);
  }
  return best;
}

}  // namespace

int main() {
  char dir[] = "/tmp/zym_bench_zcf_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const fs::path file = fs::path(dir) / "PackageInfo.xml";
  const std::string text = description(1u << 20);
  // The temporary stream closes at the semicolon, so the text is fully written out before the
  // first load.
  std::ofstream(file, std::ios::binary) << text;

  bool ok = true;
  double ours = bestSeconds(5, 10, [&] {
    zym::zcf::xml::Document doc;
    // After one failure the && skips all later loads, in both measurements, so the times mean
    // something only while ok holds.
    ok = ok && doc.load(file.string());
  });
  double peer = bestSeconds(5, 10, [&] {
    pugi::xml_document doc;
    ok = ok && doc.load_file(file.c_str());
  });
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "bench_zcf: a load failed\n");
    return 1;
  }
  std::printf("1 MiB description (%zu bytes): zcf %.2f ms, pugixml %.2f ms\n", text.size(), ours * 1e3, peer * 1e3);
  std::printf("zcf load takes %.2fx the time of pugixml\n", ours / peer);
  return 0;
}
