/*
 * Builds the surroundings of each HostTest: emptied registry hives, a scripted ui back end and the
 * scripted plug-in, listed as the single interface "Test". SetUp loads the plug-in library itself
 * and keeps the handle, which keeps the plugin pointer valid through the test. The helpers then
 * change the registry or queue dialog answers, and TearDown checks that the queued answers were
 * used up and nothing unexpected appeared.
 */
#include "fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "interface_list.h"
#include "platform/registry.h"
#include "user_settings.h"

namespace trelvo::test {

namespace reg = zym::registry;

std::string testlibPath(const std::string& variant) {
  const char* build = std::getenv("ZYM_BUILD_DIR");
  return std::string(build ? build : ".") + "/testlib/" + variant + ".so";
}

std::string writeTestFile(const std::string& name, const std::string& contents) {
  const std::filesystem::path dir = std::filesystem::path(reg::hivePath(reg::Hive::CurrentUser)).parent_path() / "files";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  // The temporary stream closes at the end of this statement, so the contents are written out
  // before the caller opens the path.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

void HostTest::SetUp() {
  for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
    const std::filesystem::path p = reg::hivePath(hive);
    std::filesystem::create_directories(p.parent_path());
    // A missing file is no error for remove, so the first run passes here too.
    std::filesystem::remove(p);
  }
  ui = std::make_unique<zym::ui::ScriptedBackend>();
  pluginPath = testlibPath("scriptplugin");
  std::string why;
  pluginLib_ = zym::dynlib::Library::load(pluginPath, &why);
  ASSERT_TRUE(pluginLib_) << why;
  auto control = pluginLib_->function<ScriptedPluginControlFn>(SCRIPTED_PLUGIN_CONTROL);
  ASSERT_NE(control, nullptr);
  plugin = control();
  // The block is a global of the library and may still hold the previous test's script and record
  // if the library stayed loaded.
  std::memset(plugin, 0, sizeof *plugin);
  // Zero would hand out a list of no lines; -1 leaves InfoLines null.
  plugin->infoLineCount = -1;
  plugin->settingsOut.SupportedModes = FWDL_SUPPORTS_BOTH;
  plugin->settingsOut.MinEraseDelay = 1000;
  setInterfaces({{"Test", pluginPath}});
}

void HostTest::TearDown() {
  // googletest calls TearDown even after a failed SetUp, so ui may not exist yet.
  if (ui) {
    EXPECT_TRUE(ui->unexpected().empty()) << "unexpected: " << (ui->unexpected().empty() ? "" : ui->unexpected()[0]);
    EXPECT_EQ(ui->pending(), 0u);
  }
  ui.reset();
}

void HostTest::setInterfaces(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Deleting the key first makes this a replacement: without it, entries of the earlier list would
  // remain beside the new ones.
  reg::deleteKey(reg::Hive::LocalMachine, kInterfacesKey);
  reg::Transaction t(reg::Hive::LocalMachine);
  ASSERT_EQ(t.status(), reg::Status::Ok);
  ASSERT_EQ(t.createKey(kInterfacesKey), reg::Status::Ok);
  for (const auto& [name, path] : entries) ASSERT_EQ(t.writeString(kInterfacesKey, name, path), reg::Status::Ok);
  ASSERT_EQ(t.commit(), reg::Status::Ok);
}

void HostTest::setUserString(const std::string& name, const std::string& value) {
  auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Full, true);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->writeString(name, value), reg::Status::Ok);
}

void HostTest::setUserInteger(const std::string& name, uint32_t value) {
  auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Full, true);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->writeDWord(name, value), reg::Status::Ok);
}

void HostTest::expectChooser(const std::string& displayName) {
  // The name is captured by value because the lambda runs later, when the dialog opens, and the
  // caller's string may be gone by then.
  ui->expectDialog([displayName](zym::ui::DialogLogic& d) {
    // Casting to a reference throws std::bad_cast if some other dialog opens in the chooser's
    // place.
    auto& form = dynamic_cast<InterfaceForm&>(d);
    EXPECT_TRUE(form.InterfaceGridSelectCell(form.rowOf(displayName))) << displayName;
    form.OkButtonClick();
    return form.modalResult;
  });
}

void HostTest::expectChooserCancel() {
  ui->expectDialog([](zym::ui::DialogLogic& d) {
    auto& form = dynamic_cast<InterfaceForm&>(d);
    form.CancelButtonClick();
    return form.modalResult;
  });
}

std::vector<std::string> HostTest::pluginLog() const {
  std::vector<std::string> lines;
  std::istringstream in(plugin->log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace trelvo::test
