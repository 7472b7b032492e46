/*
 * Checks the file, process, address-opening and debug helpers against the real system, with real
 * folders and /bin/sh children. Cases that write files do so in a folder of their own, removed
 * when the object holding it ends. Environment variables, the opener and the debug sink are shared
 * by the whole process, so each case puts back what it changed. Children run beside the test,
 * which therefore polls for their end or for a file they write, for about ten seconds at most.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "helper_env.h"
#include "test_scratch.h"

namespace {

using zym::testing::ScopedEnv;

// A scratch folder of one test, removed at the end.
class Scratch {
 public:
  // dir_ ends in a slash, so the name is appended as it stands and may itself hold folders.
  std::string operator/(const std::string& name) const { return dir_ + name; }
  const std::string& dir() const { return dir_; }

 private:
  // Must stay declared before dir_: members are initialised in the order of declaration, and dir_
  // is built from this one's path.
  zym::testing::ScratchFolder folder_{"files"};
  std::string dir_ = folder_.path().string() + "/";
};

// Polls 1000 times at 10 ms, so it gives up with false after about ten seconds. hasEnded records
// the exit in p, so after true the callers can read p.ended and p.waitStatus.
bool waitEnded(zym::proc::Process& p) {
  for (int i = 0; i < 1000; ++i) {
    if (zym::proc::hasEnded(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Folders, ProgramTempAndAppData) {
  EXPECT_EQ(zym::fs::programPath(), std::filesystem::canonical("/proc/self/exe").string());
  // Ties the case to the name of the test binary: renaming the program means changing it here.
  EXPECT_EQ(zym::fs::programFolder() + "platform_test_files", zym::fs::programPath());
  struct Case { const char* variable; const char* value; std::string (*get)(); const char* expected; };
  // The folders come back with exactly one slash at the end, whether the variable had one or not:
  // /var/tmp gives /var/tmp/, and /srv/zym/ stays as it is.
  for (const Case& c : {Case{"TMPDIR", nullptr, zym::fs::tempFolder, "/tmp/"}, Case{"TMPDIR", "", zym::fs::tempFolder, "/tmp/"},
                        Case{"TMPDIR", "/var/tmp", zym::fs::tempFolder, "/var/tmp/"},
                        Case{"ZYM_APPDATA", nullptr, zym::fs::appDataFolder, "/var/lib/"},
                        Case{"ZYM_APPDATA", "/srv/zym/", zym::fs::appDataFolder, "/srv/zym/"}}) {
    ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(c.get(), c.expected) << c.variable << '=' << (c.value ? c.value : "(unset)");
  }
}

// The scratch folders of fixtures: fresh below $TMPDIR, closed to others,
// gone with their contents at the end, and left alone by a forked child.
TEST(ScratchFolder, FreshPrivateAndRemovedWithItsContents) {
  const zym::testing::ScratchFolder base("scratch-base");
  // From here on new scratch folders are made below base, which lets the last check look at a
  // folder that holds nothing else.
  ScopedEnv tmp("TMPDIR", base.path().c_str());
  std::filesystem::path kept;
  {
    const zym::testing::ScratchFolder a("same"), b("same");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.base(), base.path());
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::create_directories(a / "x" / "y");
    ASSERT_TRUE(zym::fs::writeFileAtomic((a / "x" / "y" / "f").string(), "data"));
    // A child that ends the object it inherited leaves the folder be.
    auto shared = std::make_unique<zym::testing::ScratchFolder>("shared");
    const pid_t child = ::fork();
    if (child == 0) {
      // Ends the child's copy only. The _exit after it skips the destructors of the other
      // inherited objects and the test framework's work at exit.
      shared.reset();
      ::_exit(0);
    }
    int status = 0;
    // The child must be gone before the checks below, or they could run ahead of its reset.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(std::filesystem::is_directory(shared->path()));
    EXPECT_TRUE(std::filesystem::exists(a / "x" / "y" / "f"));
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  // Covers b and shared as well, whose paths were not kept.
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

TEST(Files, ExistenceReadingAndAtomicWriting) {
  Scratch scratch;
  const std::string file = scratch / "data.bin";
  // The length is given because the text has a zero byte inside: 3 + 1 + 3 = 7. Without it the
  // string would end after abc.
  const std::string payload("abc\0def", 7);
  ASSERT_TRUE(zym::fs::writeFileAtomic(file, payload));
  EXPECT_TRUE(zym::fs::fileExists(file));
  EXPECT_FALSE(zym::fs::isDirectory(file));
  EXPECT_FALSE(zym::fs::fileExists(scratch.dir()));
  EXPECT_TRUE(zym::fs::isDirectory(scratch.dir()));
  EXPECT_FALSE(zym::fs::fileExists(scratch / "missing"));

  EXPECT_EQ(zym::fs::readFile(file), payload);
  // The bound is inclusive: 7 bytes pass a limit of 7 and fail one of 6.
  EXPECT_EQ(zym::fs::readFile(file, 7), payload);
  EXPECT_EQ(zym::fs::readFile(file, 6), std::nullopt);  // over the bound
  EXPECT_EQ(zym::fs::readFile(scratch / "missing"), std::nullopt);
  EXPECT_EQ(zym::fs::readFile(scratch.dir()), std::nullopt);

  // Replacing keeps the permissions and leaves no temporary file behind.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(zym::fs::writeFileAtomic(file, "new"));
  EXPECT_EQ(zym::fs::readFile(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The one entry is data.bin itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.dir()), {}), 1);

  // Missing parent folders are not created; the write fails instead.
  EXPECT_FALSE(zym::fs::writeFileAtomic(scratch / "no/such/folder/file", "x"));
}

TEST(Process, RefusesWhatIsNotAnAbsoluteExecutable) {
  Scratch scratch;
  // Holds a script line but has no execute permission, so it is refused for its mode, not for its
  // contents.
  ASSERT_TRUE(zym::fs::writeFileAtomic(scratch / "plain", "#!/bin/sh\n"));
  struct Case { std::string path; bool executable; };
  // The root folder is absolute and has execute bits, which on a folder mean passage, so it must
  // be refused for not being a file.
  for (const Case& c : {Case{"/bin/sh", true}, Case{"bin/sh", false}, Case{"sh", false}, Case{"/", false},
                        Case{scratch / "plain", false}, Case{scratch / "missing", false}, Case{"", false}}) {
    EXPECT_EQ(zym::proc::isExecutableFile(c.path), c.executable) << c.path;
    std::string error;
    EXPECT_EQ(zym::proc::start(c.path, {"-c", "exit 0"}, &error).has_value(), c.executable) << c.path;
    if (!c.executable) {
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
  }
}

TEST(Process, ArgumentsPassWithoutAShellAndTheExitIsReaped) {
  Scratch scratch;
  // After -c and the script, sh takes the next argument as $0, here the output file, and the rest
  // as $@. printf repeats its format for each argument, so two arguments give two bars.
  const std::string out = scratch / "args";
  // One argument with spaces and shell characters arrives as it is.
  auto p = zym::proc::start("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"; exit 3", out, "a b", "$(x);`y`"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(waitEnded(*p));
  EXPECT_TRUE(p->ended);
  // waitStatus is the raw value from wait and needs the W macros to be read.
  ASSERT_TRUE(WIFEXITED(p->waitStatus));
  EXPECT_EQ(WEXITSTATUS(p->waitStatus), 3);
  // Had a shell parsed the last argument, the $(x) would have been run and replaced.
  EXPECT_EQ(zym::fs::readFile(out), "a b|$(x);`y`|");
  zym::proc::stop(*p);  // harmless once reaped
}

TEST(Process, ChildInheritsNoDescriptorsBeyondTheStandardThree) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  // dup2 leaves close-on-exec off on the copy, so 57 would reach the child if start did not see to
  // it. The number is fixed because the script below names it.
  const int high = ::dup2(leaky, 57);
  ASSERT_EQ(high, 57);
  auto p = zym::proc::start("/bin/sh", {"-c", "test -e /proc/self/fd/57 && exit 1; exit 0"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(waitEnded(*p));
  EXPECT_TRUE(WIFEXITED(p->waitStatus) && WEXITSTATUS(p->waitStatus) == 0);
  ::close(high);
  ::close(leaky);
}

TEST(Process, StopTerminatesAndKillsAfterTheGraceTime) {
  Scratch scratch;
  const std::string ready = scratch / "ready";
  // The polite child gets a grace a busy machine keeps (it ends at once, so it
  // costs nothing); the one that ignores SIGTERM waits out a short one.
  struct Case { const char* what; std::string script; int graceMs; int signal; };
  // The second child marks when its trap is in place; an ignored signal stays
  // ignored across exec.
  for (const Case& c : {Case{"polite", ": > \"$0\"; exec sleep 30", 20000, SIGTERM},
                        Case{"ignores SIGTERM", "trap '' TERM; : > \"$0\"; exec sleep 30", 200, SIGKILL}}) {
    // Both rounds use the same marker file. One left from the first would let the second go on
    // before its trap is set.
    std::filesystem::remove(ready);
    auto p = zym::proc::start("/bin/sh", {"-c", c.script, ready});
    ASSERT_TRUE(p) << c.what;
    // Once the marker exists the trap, if there is one, is in place. The exec puts sleep in the
    // shell's own process, so the signal goes to sleep itself.
    for (int i = 0; i < 1000 && !zym::fs::fileExists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(zym::proc::hasEnded(*p)) << c.what;
    // Returns with the child already reaped, hence no polling before the checks. The second child
    // outlasts SIGTERM for 200 ms and then gets SIGKILL.
    zym::proc::stop(*p, c.graceMs);
    EXPECT_TRUE(p->ended) << c.what;
    EXPECT_TRUE(zym::proc::hasEnded(*p));
    ASSERT_TRUE(WIFSIGNALED(p->waitStatus)) << c.what;
    EXPECT_EQ(WTERMSIG(p->waitStatus), c.signal) << c.what;
  }
}

TEST(OpenUrl, OnlyWebAndMailAddressesReachTheOpener) {
  std::vector<std::string> opened;
  // Takes the place of the desktop's opener, so no browser starts. The text is copied out of the
  // view during the call.
  zym::setUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  struct Case { const char* url; bool accepted; };
  for (const Case& c : {Case{"http://www.example.com/", true}, Case{"HTTPS://example.com/a?b=c d", true},
                        Case{"mailto:support@example.com", true}, Case{"file:///etc/passwd", false},
                        Case{"-http://x", false}, Case{"--help", false}, Case{"javascript:alert(1)", false},
                        Case{"http://", false}, Case{"http://a\nb", false}, Case{"www.example.com", false},
                        Case{"", false}}) {
    opened.clear();
    EXPECT_EQ(zym::openUrl(c.url), c.accepted) << c.url;
    EXPECT_EQ(zym::isOpenableUrl(c.url), c.accepted) << c.url;
    // Checked after both calls: a single entry shows that isOpenableUrl opens nothing, and that
    // openUrl passes the address on unchanged.
    EXPECT_EQ(opened, c.accepted ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  // Null puts the desktop opener back, which the next case needs; the lambda also refers to the
  // local list.
  zym::setUrlOpener(nullptr);
}

TEST(OpenUrl, DesktopOpenerGetsTheAddressAsItsOnlyArgument) {
  Scratch scratch;
  const std::string out = scratch / "opened";
  // The script writes to a .tmp name and then renames it, so the polling below sees either no file
  // or the whole text. It prints the argument count first, hence the 1 in the expected result.
  ASSERT_TRUE(zym::fs::writeFileAtomic(scratch / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$ZYM_TEST_OPENED.tmp\"\n"
                                                             "mv \"$ZYM_TEST_OPENED.tmp\" \"$ZYM_TEST_OPENED\"\n"));
  ASSERT_EQ(::chmod((scratch / "xdg-open").c_str(), 0755), 0);
  // A relative PATH entry holding another xdg-open must never be used.
  ScopedEnv path("PATH", ("relative:" + scratch.dir() + ":/usr/bin:/bin").c_str());
  // Reaches the script through the inherited environment and tells it where to write.
  ScopedEnv target("ZYM_TEST_OPENED", out.c_str());
  ASSERT_TRUE(zym::openUrl("https://example.com/a b;$(reboot)"));
  std::optional<std::string> seen;
  for (int i = 0; i < 1000 && !(seen = zym::fs::readFile(out)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seen, "1|https://example.com/a b;$(reboot)|");
}

TEST(Debug, GoesToTheSinkOrToStandardErrorWhenEnabled) {
  std::vector<std::string> lines;
  zym::debug::setSink([&](std::string_view t) { lines.emplace_back(t); });
  zym::debug::output("VRCWIRE: Closing DLL.");
  EXPECT_EQ(lines, std::vector<std::string>{"VRCWIRE: Closing DLL."});
  // Without this the lines below would still go to the list and not to standard error.
  zym::debug::setSink(nullptr);

  struct Case { const char* value; bool enabled; std::string stderrText; };
  // The three values take effect one after another in one process, so the variable has to be read
  // afresh, not remembered from the first use. Standard error gets a line end added, while the
  // sink above got the bare text.
  for (const Case& c : {Case{nullptr, false, ""}, Case{"", false, ""}, Case{"1", true, "status\n"}}) {
    ScopedEnv env("ZYM_DEBUG", c.value);
    EXPECT_EQ(zym::debug::enabled(), c.enabled);
    testing::internal::CaptureStderr();
    zym::debug::output("status");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
  }
}

}  // namespace
