// gtest check for tests that script the ui seam: every box, prompt and dialog
// came as queued, and every queued answer was used.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui_script.h"

namespace zym::ui {

inline ::testing::AssertionResult isUiClean(const ScriptedBackend& backend) {
  const auto& unexpected = backend.unexpected();
  const size_t pending = backend.pending();
  if (unexpected.empty() && pending == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& u : unexpected) failure << "unexpected " << u << "\n";
  if (pending) failure << pending << " queued answer(s) never used\n";
  return failure;
}

}  // namespace zym::ui

#define EXPECT_UI_CLEAN(backend) EXPECT_TRUE(::zym::ui::isUiClean(backend))
