// Shared set-up of the download tool's tests: fresh hives, a machine-wide
// interface list, the scripted plug-in and a scripted ui.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dynlib.h"
#include "platform/ui_script.h"
#include "scripted_plugin.h"

namespace trelvo::test {

std::string testlibPath(const std::string& variant);
// A file under the test's own folder with these contents.
std::string writeTestFile(const std::string& name, const std::string& contents);

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the machine-wide interface list (display name, library path).
  void setInterfaces(const std::vector<std::pair<std::string, std::string>>& entries);
  void setUserString(const std::string& name, const std::string& value);
  void setUserInteger(const std::string& name, uint32_t value);
  // The next chooser picks this display name (OK) or is cancelled.
  void expectChooser(const std::string& displayName);
  void expectChooserCancel();
  std::vector<std::string> pluginLog() const;

  std::unique_ptr<zym::ui::ScriptedBackend> ui;
  ScriptedPlugin* plugin = nullptr;  // the control block of scriptplugin.so
  std::string pluginPath;

 private:
  std::optional<zym::dynlib::Library> pluginLib_;
};

}  // namespace trelvo::test
