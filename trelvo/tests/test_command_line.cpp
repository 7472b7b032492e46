/*
 * Runs parseCommandLine over a table of argument lists, each row with the expected verdict, mode
 * and file name. The rows show that -config counts only in first place and exact lower case, that
 * at most one file name is legal, and that quotes go only as a pair.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace trelvo {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> args;
  bool legal;
  bool config;
  std::string file;
};

class CommandLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, Parses) {
  const Case& c = GetParam();
  const CommandLine cl = parseCommandLine(c.args);
  EXPECT_EQ(cl.legal, c.legal) << c.what;
  // For an illegal line the mode and file name are not compared, so those two columns state
  // nothing in such rows.
  if (!c.legal) return;
  EXPECT_EQ(cl.configMode, c.config) << c.what;
  EXPECT_EQ(cl.fileName, c.file) << c.what;
}

// Tests are named by index, case0 to case10, since googletest names allow no spaces or dashes; the
// readable text appears in the failure message.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTable,
    ::testing::Values(
        Case{"nothing", {}, true, false, ""},
        Case{"a file", {"/tmp/fw.a20"}, true, false, "/tmp/fw.a20"},
        Case{"-config and a file", {"-config", "/tmp/my dir/set.dat"}, true, true, "/tmp/my dir/set.dat"},
        Case{"-config alone", {"-config"}, true, true, ""},
        Case{"file before -config", {"/tmp/set.dat", "-config"}, false, false, ""},
        Case{"-config twice", {"-config", "-config"}, false, false, ""},
        Case{"two files", {"/tmp/a.a20", "/tmp/b.a20"}, false, false, ""},
        Case{"a name that contains -config", {"/tmp/my-config.dat"}, true, false, "/tmp/my-config.dat"},
        Case{"a quoted name loses its quotes", {"\"/tmp/my dir/fw.a20\""}, true, false, "/tmp/my dir/fw.a20"},
        Case{"a lone quote stays", {"\"/tmp/fw.a20"}, true, false, "\"/tmp/fw.a20"},
        Case{"-CONFIG is a file name", {"-CONFIG"}, true, false, "-CONFIG"}),
    [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

}  // namespace
}  // namespace trelvo
