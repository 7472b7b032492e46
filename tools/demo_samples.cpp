// demo-samples <folder>: writes one small firmware file per module family for
// the demo, made the way the end-to-end tests make theirs:
//   velmor-x-demo.fwp       X-family gateway, carrier board (package, gcab)
//   velmor-c-demo.sre       C-family module itself (S-record, "VRC" header)
//   velmor-brevox-demo.fwp  serial boot code, "Velmor Brevox" (package, gcab)
// Each fits the simulated peer that tools/demo.sh starts for its family.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hex_writer.h"
#include "package_maker.h"
#include "srec_text.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 7)) & 0xFF);
  return s;
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The gateway's carrier board: boot loader, application and two files for
// its file system. The version is the one the simulated gateway reports
// after the application landed (2.5.1).
bool carrierPackage(const fs::path& out) {
  const std::string description = zymtest::packageDescription(
      {{"Velmor-X gateway", "0x0701", "0x0000", "0x0000",
        {{"Demo release", "2.05.01", "2024-05-01",
          {{"boot.bin", "", "BOOT", "", ""},
           {"appl.bin", "", "APPL", "", ""},
           {"index.html", "", "CONFIG\\web\\", "", ""},
           {"logo.gif", "", "CONFIG\\web\\img\\", "", ""}}}}}});
  return zymtest::makePackage(out.string(), {{"PackageInfo.xml", description},
                                             {"boot.bin", pattern(3000, 1)},
                                             {"appl.bin", pattern(16000, 2)},
                                             {"index.html", "<html><body>Velmor-X demo</body></html>\n"},
                                             {"logo.gif", pattern(600, 4)}});
}

// The C-family module itself: a "VRC" header for module 1, 4 KiB and a bit
// from 0x10400, the start address 0x20000 (which puts the window at 0x10400).
std::string cModuleImage() {
  Bytes header(29, 0);
  header[1] = 0x01;
  header[25] = 'V', header[26] = 'R', header[27] = 'C';
  Bytes data(4 * 1024 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 31 + i / 256) % 255);
  return e2e::srec(0, 0, header) + e2e::dataRecords(0x10400, data) + e2e::srec(7, 0x20000, {});
}

// Boot code with the serial boot frames: a boot-loader file for the module
// as its boot loader reports itself (0x0101, network 3, function 1), then
// the application for the ids of the simulated boot code (0x0701, network 5,
// function 1) through the RAM loader.
bool serialBootPackage(const fs::path& out) {
  auto hex = [](uint32_t seed, uint32_t bytes) {
    zymtest::HexFileShape shape;
    shape.dataBytes = bytes;
    shape.addressSpan = 0x20000;
    shape.maxRecord = 64;
    return zymtest::randomHexFile(seed, shape).text;
  };
  const std::string description = zymtest::packageDescription(
      {{"Velmor Brevox loader", "0x0101", "0x0003", "0x0001",
        {{"Boot loader", "1.2.3", "2024-12-01", {{"loader.hex", "bootstage.dll", "", "hexparse.dll", ""}}}}},
       {"Velmor Brevox", "0x0701", "0x0005", "0x0001",
        {{"Application", "1.2.3", "2024-12-01", {{"app.hex", "ramstage.dll", "", "hexparse.dll", ""}}}}}});
  // The handler members only name handlers: the toolset runs its own.
  return zymtest::makePackage(out.string(), {{"PackageInfo.xml", description},
                                             {"loader.hex", hex(1, 2000)},
                                             {"app.hex", hex(2, 4000)},
                                             {"hexparse.dll", "placeholder"},
                                             {"bootstage.dll", "placeholder"},
                                             {"ramstage.dll", "placeholder"}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-samples <folder>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  int rc = 0;
  if (!writeFile(folder / "velmor-c-demo.sre", cModuleImage())) {
    std::fprintf(stderr, "demo-samples: cannot write %s\n", (folder / "velmor-c-demo.sre").c_str());
    rc = 1;
  }
  // Packages are cabinets; without gcab there are none, and the demo says so.
  if (!zymtest::findProgram("gcab")) {
    std::fprintf(stderr, "demo-samples: gcab is not installed; the demo packages (.fwp) are not made\n");
    return rc;
  }
  if (!carrierPackage(folder / "velmor-x-demo.fwp")) {
    std::fprintf(stderr, "demo-samples: cannot make velmor-x-demo.fwp\n");
    rc = 1;
  }
  if (!serialBootPackage(folder / "velmor-brevox-demo.fwp")) {
    std::fprintf(stderr, "demo-samples: cannot make velmor-brevox-demo.fwp\n");
    rc = 1;
  }
  return rc;
}
