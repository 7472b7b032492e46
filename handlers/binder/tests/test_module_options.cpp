// A keyword of the module options stands as a whole blank-separated word.
#include <gtest/gtest.h>

#include "handlers/module_options.h"

namespace {

TEST(ModuleOptions, ReadyByteKeywordAsAWholeWord) {
  struct Case {
    const char* options;
    bool found;
  } cases[] = {
      {"WAIT_FOR_AA", true},
      {"GO_TO_RAMLOADER WAIT_FOR_AA", true},
      {"WAIT_FOR_AA GO_TO_RAMLOADER", true},
      {"GO_TO_RAMLOADER BRAND=0x1234 WAIT_FOR_AA", true},
      {"GO_TO_RAMLOADER  WAIT_FOR_AA ", true},
      {"GO_TO_RAMLOADER\tWAIT_FOR_AA\r\n", true},
      {"", false},
      {"GO_TO_RAMLOADER", false},
      {"WAIT_FOR_AAA", false},
      {"NO_WAIT_FOR_AA", false},
      {"GO_TO_RAMLOADER NO_WAIT_FOR_AA", false},
      {"WAIT_FOR_AA=1", false},
      {"WAIT_FOR_A", false},
      {"wait_for_aa", false},  // case counts
      // A longer word first does not hide the keyword behind it.
      {"WAIT_FOR_AAA WAIT_FOR_AA", true},
      {"XWAIT_FOR_AA WAIT_FOR_AA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(zym::hasOptionWord(c.options, zym::kReadyByteKeyword), c.found);
  }
  EXPECT_FALSE(zym::hasOptionWord("A B", ""));
}

}  // namespace
