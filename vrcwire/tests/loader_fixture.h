// The loaders on the library object alone: a fresh library with its
// scripted boxes, which a test must have answered all of when it ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "library.h"
#include "platform/ui_testing.h"

namespace vrcwire_test {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zym::ui::installBackend(&ui);
    lib = zym::vrcwire::Library::create(false);
  }
  void TearDown() override {
    lib->close();
    lib.reset();
    zym::ui::installBackend(nullptr);
    EXPECT_UI_CLEAN(ui);
  }
  zym::ui::ScriptedBackend ui;
  std::shared_ptr<zym::vrcwire::Library> lib;
};

}  // namespace vrcwire_test
