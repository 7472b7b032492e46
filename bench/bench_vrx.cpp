// The fieldbus interface of an X-family gateway: a 64 KiB firmware image
// flashed through vrx.so (the S-family logic over vrsgate.so, the router and
// the serial provider) into the module in slot "Upper" of the simulated
// gateway unit on a pseudo-terminal, in mail exchanges per second, against
// vrsgate's bare mail round trip (VRS_SendMail and VRS_ReceiveMail of a
// 256-byte program mail) with the same module on the same path, measured in
// the same iteration. Wall-clock time. The erase wait is a fixed pause the
// protocol makes the plug-in take; the Run call that holds it is left out of
// the flash time. Counter "ratio": flash rate over bare rate (ideal: 1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/srec_text.h"
#include "bench_setup.h"
#include "flash_mails.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/ui_script.h"
#include "sim/xgateway_unit.h"
#include "target_form.h"
#include "zym/fwdl.h"
#include "zym/vrsgate.h"

using namespace zym;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kPathId = 4;
constexpr uint16_t kTimeout = 5000;
constexpr uint32_t kFirst = 0x10000;
constexpr uint32_t kBytes = 64 * 1024;
constexpr uint32_t kScratch = 0x30000;  // where the bare mails write

// The same image the fieldbus e2e flashes: a pattern from kFirst on, in
// 32-byte records behind an S020 header whose window is exactly the image.
std::string firmwareFile() {
  std::vector<uint8_t> bytes(kBytes);
  for (uint32_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  return e2e::headerRecord("VRS", 0x0101, kFirst, kFirst + kBytes - 1) + e2e::dataRecords(kFirst, bytes) +
         e2e::srec(7, kFirst, {});
}

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-vrx");
    const auto plugin = dynlib::findLibrary("vrx.so");
    if (!plugin) throw std::runtime_error("vrx.so not found");
    registry::RegKey::open(registry::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces",
                           registry::Access::Full, true)
        ->writeString("Velmor-X", *plugin);
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\4",
                                      registry::Access::Full, true);
    key->writeString("User Name", "Gateway");
    key->writeString("Transport provider", "serialpath.so");
    key->writeBinary("Configuration", {8, 0, 61, 0, 1, 2, 0, 0});
    std::string error;
    if (!unit.start("COM61", {}, &error)) throw std::runtime_error(error);
    {
      // What the gateway printed at power-up is read away first, as a
      // terminal would: the gateway protocol starts on a quiet line.
      serial::Settings line;
      line.baud = 57600;
      auto port = serial::Port::open("COM61", line);
      if (!port) throw std::runtime_error("COM61 does not open");
      uint8_t junk[256];
      while (port->read(junk, std::chrono::milliseconds(200)).count > 0) {
      }
    }
    file = (dir / "module.s19").string();
    std::ofstream(file, std::ios::binary) << firmwareFile();

    auto v = dynlib::Library::load(*plugin, &error);
    if (!v) throw std::runtime_error(error);
    vrx = std::move(*v);
    init = vrx.function<FwdlInitInterfaceFn>(FWDL_INIT_INTERFACE);
    close = vrx.function<FwdlCloseInterfaceFn>(FWDL_CLOSE_INTERFACE);
    update = vrx.function<FwdlUpdateSettingsFn>(FWDL_UPDATE_SETTINGS);
    setPath = vrx.function<FwdlSetPathFn>(FWDL_SET_PATH);
    load = vrx.function<FwdlLoadFirmwareFileFn>(FWDL_LOAD_FIRMWARE_FILE);
    prepare = vrx.function<FwdlPrepareFirmwareDownloadFn>(FWDL_PREPARE_FIRMWARE_DOWNLOAD);
    run = vrx.function<FwdlRunFirmwareDownloadFn>(FWDL_RUN_FIRMWARE_DOWNLOAD);
    if (!init || init(nullptr) != 0) throw std::runtime_error("FWDL_InitInterface failed");
    // The engineer picks the fieldbus interface once.
    ui.expectDialog([](ui::DialogLogic& logic) {
      auto& form = static_cast<targetform::TTargetForm&>(logic);
      form.ComboBox2.itemIndex = 1;
      form.OkButtonClick();
      return form.ModalResult;
    });
    uint32_t id = kPathId;
    FwdlSettings s{};
    s.ProgramMode = FWDL_MODE_FIRMWARE;
    s.EraseDelay = 1000;
    if (setPath(&id) != 0) {
      std::string why = "FWDL_SetPath failed (dialogs " + std::to_string(ui.dialogs().size()) + ", slot selections " +
                        std::to_string(unit.gateway().slotSelections().size()) + ", board lines " +
                        std::to_string(unit.board().commands().size()) + ")";
      for (const auto& u : ui.unexpected()) why += "; " + u;
      throw std::runtime_error(why);
    }
    update(&id, &s);
    if (load(file.c_str(), 1, &info) != 0) throw std::runtime_error("FWDL_LoadFirmwareFile failed");

    // vrsgate, already loaded by the plug-in: one more reference.
    auto g = dynlib::Library::load("vrsgate.so", &error);
    if (!g) throw std::runtime_error(error);
    gate = std::move(*g);
    selectPath = gate.function<VRS_SelectPathFn>("VRS_SelectPath");
    destroyPath = gate.function<VRS_DestroyPathFn>("VRS_DestroyPath");
    send = gate.function<VRS_MailFn>("VRS_SendMail");
    receive = gate.function<VRS_MailFn>("VRS_ReceiveMail");
    mail = vrsflash::MakeMail(1, vrsflash::kInfoProgram, vrsflash::kCommandProgramBlock, 256, 1, 1, kScratch);
    for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(i);
  }
  ~Setup() {
    close(&info);
    unit.stop();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  ui::ScriptedBackend ui;
  sim::XGatewayUnit unit;
  std::string file;
  dynlib::Library vrx, gate;
  FwdlInitInterfaceFn init = nullptr;
  FwdlCloseInterfaceFn close = nullptr;
  FwdlUpdateSettingsFn update = nullptr;
  FwdlSetPathFn setPath = nullptr;
  FwdlLoadFirmwareFileFn load = nullptr;
  FwdlPrepareFirmwareDownloadFn prepare = nullptr;
  FwdlRunFirmwareDownloadFn run = nullptr;
  FwdlFileInfo info{};
  VRS_SelectPathFn selectPath = nullptr;
  VRS_DestroyPathFn destroyPath = nullptr;
  VRS_MailFn send = nullptr, receive = nullptr;
  Mail mail{};
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_FieldbusFlashVsBareMail(benchmark::State& state) {
  Setup& s = setup();
  double flashSeconds = 0, bareSeconds = 0, allMails = 0;
  for (auto _ : state) {
    // The flash through the plug-in.
    uint32_t id = kPathId;
    s.ui.expectBox(ui::Answer::Ok);  // "Transfer OK"
    if (s.setPath(&id) != 0 || s.prepare() != 0) {
      state.SkipWithError("the plug-in could not open the fieldbus interface");
      break;
    }
    sim::SFlashModule& flash = s.unit.flash(1);
    const unsigned blocksBefore = flash.blocksStored();
    Clock::duration flashTime{};
    int32_t r = 0;
    while (r >= 0 && r < 100) {
      const unsigned erases = flash.erases();
      const auto t0 = Clock::now();
      r = s.run();
      const auto t1 = Clock::now();
      if (flash.erases() == erases) flashTime += t1 - t0;
    }
    if (r != 100) {
      state.SkipWithError("the flash through the plug-in failed");
      break;
    }
    const unsigned mails = flash.blocksStored() - blocksBefore;

    // The same number of bare round trips through vrsgate, same module.
    VrsHandle* h = nullptr;
    if (s.selectPath(kPathId, &h) != 0) {
      state.SkipWithError("VRS_SelectPath failed");
      break;
    }
    Mail in{};
    const auto t0 = Clock::now();
    for (unsigned i = 0; i < mails; ++i) {
      if (s.send(h, &s.mail, kTimeout) != 0 || s.receive(h, &in, kTimeout) != 0) {
        state.SkipWithError("bare mail through vrsgate failed");
        break;
      }
    }
    const auto bareTime = Clock::now() - t0;
    s.destroyPath(h);
    using seconds = std::chrono::duration<double>;
    flashSeconds += seconds(flashTime).count();
    bareSeconds += seconds(bareTime).count();
    allMails += mails;
  }
  const double flashRate = flashSeconds > 0 ? allMails / flashSeconds : 0;
  const double bareRate = bareSeconds > 0 ? allMails / bareSeconds : 0;
  state.counters["flash_mails_per_s"] = flashRate;
  state.counters["bare_mails_per_s"] = bareRate;
  state.counters["ratio"] = bareRate > 0 ? flashRate / bareRate : 0;
}

BENCHMARK(BM_FieldbusFlashVsBareMail)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
