// What every ipwarden test runs in: its own temporary application-data folder
// and a URL opener that records instead of starting a browser.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace ipwarden::testenv {

inline std::mutex g_urlMutex;
inline std::vector<std::string> g_openedUrls;

inline std::vector<std::string> openedUrls() {
  std::lock_guard<std::mutex> hold(g_urlMutex);
  return g_openedUrls;
}
inline void clearOpenedUrls() {
  std::lock_guard<std::mutex> hold(g_urlMutex);
  g_openedUrls.clear();
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string templ = zym::fs::tempFolder() + "ipwarden-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    setenv("ZYM_APPDATA", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/ZYM/ipwarden");
    zym::setUrlOpener([](std::string_view url) {
      std::lock_guard<std::mutex> hold(g_urlMutex);
      g_openedUrls.emplace_back(url);
      return true;
    });
  }
  void TearDown() override {
    zym::setUrlOpener(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

// The build folder the suite runs from, and where its screenshots go.
inline std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}
inline std::string screenshot(const char* name) {
  std::filesystem::create_directories(buildDir() + "/screenshots");
  return buildDir() + "/screenshots/" + name;
}

inline ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace ipwarden::testenv
