// bootstage.so and ramstage.so as a package download drives them: bound
// through the handler binder beside hexparse.so, on a serial path opened
// through pathrouter.so and serialpath.so to the simulated boot code on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "handlers/handler_binder.h"
#include "handlers/router_binder.h"
#include "hex_writer.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/bootcode.h"
#include "sim/remote_server.h"
#include "test_helpers.h"
#include "zym/provider.h"
#include "test_scratch.h"

namespace {

using zym::FileHandlerNeeds;
using zym::HandlerBinder;
using zym::sim::BootCodeOptions;
using zym::sim::BootCodePeer;
using zym::sim::BootStage;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPathId = 41;
constexpr const char* kCom = "COM41";

std::vector<std::string> g_messages;
void ZYM_CALL collect(const char* text) { g_messages.emplace_back(text); }

size_t countOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

struct Outcome {
  DownloadStep result = 0;
  uint32_t bytes = 0;
  int steps = 0;
  std::vector<std::string> messages;
};

// The caller's side: the router bound as a plug-in binds it, a serial path
// selected and opened, the file and module handlers bound per file.
class LoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zym::testing::addPath(zym::registry::Hive::LocalMachine, PATH_TYPE_SERIAL, std::to_string(kPathId),
                          std::string("Boot code"), std::string("serialpath.so"),
                          Bytes{8, 0, 41, 0, 1, 2, 0, 0});
    // The serial provider stays loaded for the process: Qt, which it links,
    // leaves a few bytes behind each time it is unloaded, which the leak
    // checker would report against these tests.
    std::string error;
    auto provider = zym::dynlib::Library::load("serialpath.so", &error);
    ASSERT_TRUE(provider) << error;
    provider->release();
  }
  void SetUp() override {
    ASSERT_EQ(router.LoadRouterLibrary(zym::kRouterLibraryName), 0) << router.lastError();
  }
  void TearDown() override {
    closePath();
    handlers.unload();
    EXPECT_EQ(router.UnloadRouterLibrary(), 0);
    peer.reset();
  }

  void openPath(uint32_t id) {
    int32_t type = PATH_TYPE_SERIAL;
    ASSERT_EQ(router.api().SelectPath(&type, id, &path), 0);
    ASSERT_EQ(router.api().SerialOpen(path, 57600, 8, 0, 0), 0);
  }
  void startPeer(const BootCodeOptions& options) {
    peer = std::make_unique<BootCodePeer>(options);
    std::string error;
    ASSERT_TRUE(peer->start(kCom, &error)) << error;
    openPath(kPathId);
  }
  void closePath() {
    if (!path) return;
    router.api().SerialClose(path);
    router.api().DestroyPath(path);
    path = nullptr;
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = (folder / name).string();
    EXPECT_TRUE(zymtest::writeText(p, text));
    return p;
  }
  // Binds hexparse and the module handler, opens the file, finds the total
  // and starts the download, as the S-family plug-in does.
  void begin(const std::string& moduleHandler, const std::string& file, int32_t* total = nullptr) {
    ASSERT_TRUE(handlers.loadFileHandler("hexparse.dll", FileHandlerNeeds::Download)) << handlers.cause();
    ASSERT_TRUE(handlers.loadModuleHandler(moduleHandler)) << handlers.cause();
    ASSERT_TRUE(handlers.file().Open(file.c_str(), "")) << handlers.file().GetErrorString();
    const int32_t t = handlers.file().ValidateFwFile(nullptr);
    ASSERT_GE(t, 0) << handlers.file().GetErrorString();
    if (total) *total = t;
    handlers.file().ResetFwFile();
    g_messages.clear();
    ASSERT_EQ(handlers.module().Initialise(handlers.file().GetNextFwRecord, collect, path, ""), 0);
  }
  Outcome drive(int maxSteps = 100000) {
    Outcome run;
    for (; run.steps < maxSteps; ++run.steps) {
      run.result = handlers.module().DoDownload();
      if (run.result != DOWNLOAD_STEP_AGAIN) break;
    }
    run.bytes = handlers.module().GetBytesTransferred();
    run.messages = g_messages;
    return run;
  }
  Outcome download(const std::string& moduleHandler, const std::string& file) {
    begin(moduleHandler, file);
    Outcome run = drive();
    handlers.file().CloseFwFile();
    return run;
  }

  zym::testing::ScratchFolder scratch{"loaders"};
  std::filesystem::path folder = scratch.path();
  zym::RouterBinder router;
  HandlerBinder handlers;
  std::unique_ptr<BootCodePeer> peer;
  TpPath* path = nullptr;
};

// Random file with gaps, 02 and 04 records: what srec_cat extracts, and the
// file's own record of its bytes.
struct Reference {
  std::string path;
  zymtest::HexFile file;
  std::map<uint32_t, uint8_t> srecCat;
};

TEST_F(LoaderTest, BootLoaderThenRamLoaderCarryExactlyTheFilesBytes) {
  startPeer({});
  Reference boot, ram;
  for (auto* ref : {&boot, &ram}) {
    zymtest::HexFileShape shape;
    shape.dataBytes = ref == &boot ? 6000 : 9000;
    ref->file = zymtest::randomHexFile(ref == &boot ? 7 : 8, shape);
    ref->path = write(ref == &boot ? "boot.hex" : "ram.hex", ref->file.text);
    std::string why;
    auto bytes = zymtest::srecCatBytes(ref->path, shape.addressSpan, &why);
    if (!bytes) GTEST_SKIP() << why;
    ref->srecCat = *bytes;
  }

  int32_t total = 0;
  begin("BootStage.DLL", boot.path, &total);
  const Outcome first = drive();
  handlers.file().CloseFwFile();
  EXPECT_EQ(first.result, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(first.bytes, static_cast<uint32_t>(total));
  EXPECT_EQ(first.bytes, boot.file.dataBytes);
  EXPECT_EQ(peer->code().memory(BootStage::BootLoader), boot.srecCat);
  const unsigned packets = peer->code().dataPackets(BootStage::BootLoader);
  ASSERT_TRUE(peer->code().goCount());
  EXPECT_EQ(*peer->code().goCount(), packets);
  EXPECT_EQ(static_cast<int>(packets) + 3, first.steps + 1);  // calls: bind, sync, one per packet, GO
  EXPECT_LT(packets, boot.file.records);                      // records were merged
  EXPECT_EQ(first.messages.front(), "Transport provider interface loaded!");
  EXPECT_EQ(first.messages.back(), "Download completed successfully!");
  EXPECT_EQ(peer->code().stage(), BootStage::RamLoader);
  // Further calls keep the result.
  EXPECT_EQ(handlers.module().DoDownload(), DOWNLOAD_STEP_DONE);

  // The RAM loader that GO started takes the next file.
  int32_t ramTotal = 0;
  begin("ramstage.dll", ram.path, &ramTotal);
  const Outcome second = drive();
  handlers.file().CloseFwFile();
  EXPECT_EQ(second.result, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(second.bytes, static_cast<uint32_t>(ramTotal));
  ASSERT_TRUE(peer->code().waitEndPacket(std::chrono::seconds(5)));
  const unsigned ramPackets = peer->code().dataPackets(BootStage::RamLoader);
  EXPECT_EQ(*peer->code().endCount(), ramPackets);
  EXPECT_EQ(static_cast<int>(ramPackets) + 2, second.steps + 1);  // calls: bind, one per packet, end
  EXPECT_EQ(peer->code().memory(BootStage::RamLoader), ram.srecCat);
  EXPECT_EQ(second.messages, (std::vector<std::string>{"Transport provider interface loaded!",
                                                        "Download completed successfully!"}));
  EXPECT_EQ(peer->code().badFrames(), 0u);
  EXPECT_EQ(peer->code().strayBytes(), 0u);
}

TEST_F(LoaderTest, BootLoaderAnswersAndFaults) {
  // Three packets of 16 bytes (gaps keep them apart).
  const std::string file = write("three.hex", zymtest::hexRecord(0, 0x000, Bytes(16, 1)) +
                                                  zymtest::hexRecord(0, 0x100, Bytes(16, 2)) +
                                                  zymtest::hexRecord(0, 0x200, Bytes(16, 3)) + zymtest::hexEnd());
  struct Case {
    const char* keys;
    DownloadStep result;
    const char* last;   // last message
    uint32_t bytes;     // GetBytesTransferred afterwards
    size_t moreTime;    // "asked for more time" messages
  };
  const Case cases[] = {
      {"", 1, "Download completed successfully!", 48, 0},
      {"no-sync", 2, "Firmware loader did not start!", 0, 0},
      {"sync=0x55", 2, "Firmware loader did not respond properly!", 0, 0},
      {"nak-at=2", 2, "Firmware loader NAKed the packet!", 16, 0},
      {"nak-at=1,nak-byte=0x01", 2, "Firmware loader NAKed the packet!", 0, 0},
      {"silent-at=3", 2, "Firmware loader did not respond!", 32, 0},
      {"more-time-at=2,more-time=3", 1, "Download completed successfully!", 48, 3},
      {"more-time-at=1,more-time=1,nak-at=1", 2, "Firmware loader NAKed the packet!", 0, 0},
      {"go-more-time=2", 1, "Download completed successfully!", 48, 2},
      {"nak-go", 2, "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 0},
      {"silent-go", 2, "Firmware loader did not respond to GO_TO_RAMLOADER request!", 48, 0},
      // Bytes that wait before a packet answer nothing of it: a stray byte
      // after the sync byte, and a second answer to a packet, are dropped, so
      // every later answer, the refusal of GO_TO_RAMLOADER too, meets its own
      // packet.
      {"stray=0x00", 1, "Download completed successfully!", 48, 0},
      {"stray=0x00,nak-go", 2, "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 0},
      {"stray=0x00,nak-at=1", 2, "Firmware loader NAKed the packet!", 0, 0},
      {"dup-at=1,nak-go", 2, "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 0},
      {"dup-at=2,nak-at=3", 2, "Firmware loader NAKed the packet!", 32, 0},
      // The answer that ends the download names no request: a second answer
      // to the last packet, or a stray 0x00, that comes a few ms after it
      // (after the drop before GO_TO_RAMLOADER) arrives ahead of the refusal.
      {"dup-at=3,after-ms=10,nak-go", 2, "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 0},
      {"stray-after=3,after-ms=10,nak-go", 2, "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 0},
      {"stray-after=3,after-ms=10,more-time-at=3,more-time=1,nak-go", 2,
       "Firmware loader NAKed GO_TO_RAMLOADER request!", 48, 1},
      // ... and ahead of an acceptance, which stays one.
      {"dup-at=3,after-ms=10", 1, "Download completed successfully!", 48, 0},
      {"stray-after=3,after-ms=10,go-more-time=1", 1, "Download completed successfully!", 48, 1},
      {"stray-go=0x00", 1, "Download completed successfully!", 48, 0},
      // A slow loader that answers within its time.
      {"late-at=2,late-ms=9000", 1, "Download completed successfully!", 48, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keys: ") + c.keys);
    BootCodeOptions options;
    std::string error;
    ASSERT_TRUE(zym::sim::parseBootCodeOptions(c.keys, options, &error)) << error;
    startPeer(options);
    const Outcome run = download("bootstage.dll", file);
    EXPECT_EQ(run.result, c.result);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), c.last);
    EXPECT_EQ(run.bytes, c.bytes);
    EXPECT_EQ(countOf(run.messages, "Firmware loader asked for more time"), c.moreTime);
    EXPECT_EQ(countOf(run.messages, c.last), 1u);  // reported once
    if (c.result == 1) {
      EXPECT_EQ(peer->code().memory(BootStage::BootLoader).size(), 48u);
      EXPECT_EQ(peer->code().dataPackets(BootStage::BootLoader), 3u);
    }
    EXPECT_EQ(handlers.module().DoDownload(), c.result);  // the state stays
    // The binding was released at the end either way: a new download binds
    // again instead of answering "already bound".
    ASSERT_EQ(handlers.module().Initialise(handlers.file().GetNextFwRecord, collect, path, ""), 0);
    g_messages.clear();
    EXPECT_EQ(handlers.module().DoDownload(), DOWNLOAD_STEP_AGAIN);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Transport provider interface loaded!"});
    closePath();
    handlers.unload();
  }
}

TEST_F(LoaderTest, PacketGoldens) {
  struct Case {
    const char* what;
    const char* handler;
    BootStage stage;
    std::string file;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"boot loader, only the end record", "bootstage.dll", BootStage::BootLoader, zymtest::hexEnd(),
       {{0x05, 0x00, 0x00, 0xFB}}},
      {"RAM loader, only the end record", "ramstage.dll", BootStage::RamLoader, zymtest::hexEnd(),
       {{0x01, 0x00, 0x00, 0xFF}}},
      {"boot loader, 11 22 33 at 0x12345", "bootstage.dll", BootStage::BootLoader,
       zymtest::hexRecord(4, 0, {0x00, 0x01}) + zymtest::hexRecord(0, 0x2345, {0x11, 0x22, 0x33}) + zymtest::hexEnd(),
       {{0x02, 0x03, 0x00, 0x01, 0x23, 0x45, 0x11, 0x22, 0x33, 0x2C}, {0x05, 0x00, 0x01, 0xFA}}},
      {"RAM loader, 11 22 33 at 0x12345", "ramstage.dll", BootStage::RamLoader,
       zymtest::hexRecord(4, 0, {0x00, 0x01}) + zymtest::hexRecord(0, 0x2345, {0x11, 0x22, 0x33}) + zymtest::hexEnd(),
       {{0x02, 0x03, 0x00, 0x01, 0x23, 0x45, 0x11, 0x22, 0x33, 0x2C}, {0x01, 0x00, 0x01, 0xFE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootCodeOptions options;
    options.startIn = c.stage;
    startPeer(options);
    const Outcome run = download(c.handler, write("golden.hex", c.file));
    EXPECT_EQ(run.result, DOWNLOAD_STEP_DONE);
    if (c.stage == BootStage::RamLoader) {
      EXPECT_TRUE(peer->code().waitEndPacket(std::chrono::seconds(5)));
    }
    EXPECT_EQ(peer->code().frames(), c.frames);
    closePath();
    handlers.unload();
  }
}

TEST_F(LoaderTest, ANewInitialiseStartsOverAndBindsAgain) {
  startPeer({});
  const std::string file = write("one.hex", zymtest::hexRecord(0, 0, Bytes(100, 7)) + zymtest::hexEnd());
  // An unfinished download (bound, waiting for the sync byte) left behind.
  begin("bootstage.dll", file);
  EXPECT_EQ(handlers.module().DoDownload(), DOWNLOAD_STEP_AGAIN);
  handlers.file().ResetFwFile();
  ASSERT_EQ(handlers.module().Initialise(handlers.file().GetNextFwRecord, collect, path, ""), 0);
  g_messages.clear();
  Outcome run = drive();
  EXPECT_EQ(run.result, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(run.messages.front(), "Transport provider interface loaded!");
  EXPECT_EQ(run.bytes, 100u);

  // A completed download, then the module restarts its loader: the same
  // loaded handler downloads again with fresh counts.
  peer->code().lineOpened();
  handlers.file().ResetFwFile();
  ASSERT_EQ(handlers.module().Initialise(handlers.file().GetNextFwRecord, collect, path, ""), 0);
  EXPECT_EQ(handlers.module().GetBytesTransferred(), 0u);
  g_messages.clear();
  run = drive();
  EXPECT_EQ(run.result, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(run.bytes, 100u);
  EXPECT_EQ(*peer->code().goCount(), 1);
  EXPECT_EQ(peer->code().dataPackets(BootStage::BootLoader), 2u);
}

TEST_F(LoaderTest, ARecordSourceThatFailsEndsTheDownload) {
  startPeer({});
  // No end record: hexparse fails the call that would deliver the last run.
  const std::string file = write("cut.hex", zymtest::hexRecord(0, 0, Bytes(16, 1)));
  ASSERT_TRUE(handlers.loadFileHandler("hexparse.dll", FileHandlerNeeds::Download));
  ASSERT_TRUE(handlers.loadModuleHandler("bootstage.dll"));
  ASSERT_TRUE(handlers.file().Open(file.c_str(), ""));
  g_messages.clear();
  ASSERT_EQ(handlers.module().Initialise(handlers.file().GetNextFwRecord, collect, path, ""), 0);
  const Outcome run = drive();
  EXPECT_EQ(run.result, DOWNLOAD_STEP_FAILED);
  EXPECT_EQ(run.messages.back(), "Could not retrieve firmware record!");
  EXPECT_EQ(run.bytes, 0u);
}

// The same downloads over a remote server's serial path: the router loads
// the Ethernet provider, and the boot code sits behind the server.
TEST_F(LoaderTest, OverARemoteServersSerialPath) {
  std::string error;
  auto ethpath = zym::dynlib::Library::load("ethpath.so", &error);
  if (!ethpath) GTEST_SKIP() << "the Ethernet provider is not built: " << error;
  ethpath->release();  // stays loaded for the process, as the serial provider
  auto device = std::make_shared<zym::sim::BootCodeSerialDevice>();
  zym::sim::RemoteServer server;
  server.addSerialPath(5, "Boot code", device);
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  EthPathConfig c{};
  c.Size = sizeof c;
  c.HostAddress[0] = 127;
  c.HostAddress[3] = 1;
  c.RemotePath = 5;
  c.TcpDelay = 0;
  c.Latency = 250;
  c.KeepAlive = 10000;
  c.Port = server.port();
  const auto* raw = reinterpret_cast<const uint8_t*>(&c);
  zym::testing::addPath(zym::registry::Hive::LocalMachine, PATH_TYPE_SERIAL, "42", std::string("Remote boot code"),
                        std::string("ethpath.so"), Bytes(raw, raw + sizeof c));
  openPath(42);

  zymtest::HexFileShape shape;
  shape.dataBytes = 3000;
  const zymtest::HexFile boot = zymtest::randomHexFile(21, shape), ram = zymtest::randomHexFile(22, shape);
  Outcome run = download("bootstage.dll", write("boot.hex", boot.text));
  EXPECT_EQ(run.result, DOWNLOAD_STEP_DONE) << (run.messages.empty() ? "" : run.messages.back());
  EXPECT_EQ(run.bytes, boot.dataBytes);
  EXPECT_EQ(device->code().memory(BootStage::BootLoader), boot.bytes);
  run = download("ramstage.dll", write("ram.hex", ram.text));
  EXPECT_EQ(run.result, DOWNLOAD_STEP_DONE) << (run.messages.empty() ? "" : run.messages.back());
  ASSERT_TRUE(device->code().waitEndPacket(std::chrono::seconds(5)));
  EXPECT_EQ(*device->code().endCount(), device->code().dataPackets(BootStage::RamLoader));
  EXPECT_EQ(device->code().memory(BootStage::RamLoader), ram.bytes);
  closePath();
  server.stop();
}

}  // namespace
