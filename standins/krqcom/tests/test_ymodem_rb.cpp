// The YMODEM sender of krqcom.so judged by lrzsz's rb: rb runs on the slave
// side of a pseudo-terminal, the sender writes to its master side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/fd_channel.h"
#include "test_scratch.h"
#include "tool_runner.h"
#include "ymodem_send.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

using zymtest::findProgram;

struct Pty {
  // Both ends start at -1 so that the destructor closes only descriptors that openpty handed out.
  int master = -1, slave = -1;
  std::string path;
  bool open() {
    char name[256] = {};
    termios raw{};
    // Raw mode switches off echo, line editing and character translation, any of which would
    // change binary blocks on their way through the terminal.
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The master must not survive the exec, or rb would itself hold the far end of its own line
    // open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    path = name;
    return true;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

}  // namespace

TEST(KrqcomYmodem, RbReceivesWhatTheSenderSends) {
  const auto rb = findProgram("rb");
  if (!rb) GTEST_SKIP() << "rb (lrzsz) is not installed";
  const zym::testing::ScratchFolder scratch("krqcom_rb");
  const auto dir = scratch.path();

  struct Case {
    const char* name;
    // The sizes cover no data, exactly 1024 bytes, an uneven tail (3000 = 2 * 1024 + 952) and a
    // long transfer (70001 = 68 * 1024 + 369).
    size_t size;
  } cases[] = {{"empty.bin", 0}, {"one-block.bin", 1024}, {"tail.bin", 3000}, {"firmware.bin", 70001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.size);
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts it, so a swapped or repeated
    // block shows. Byte 0 is 0, while byte 1024 is (7168 + 4) & 0xFF = 4.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    const auto target = dir / c.name;
    std::filesystem::remove(target);

    Pty theirs;
    ASSERT_TRUE(theirs.open());

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on failure, so it never runs the parent's test cleanup or
    // flushes its copied buffers.
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(theirs.slave, 0);
      dup2(theirs.slave, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(rb->c_str(), "rb", "-q", "-b", static_cast<char*>(nullptr));
      _exit(127);
    }
    zym::sim::FdChannel line(theirs.master, nullptr);
    // Our side answers faster than rb gives up, should a block be lost.
    zym::krqcom::YmodemTimes times;
    times.answer = 3s;
    const auto outcome = zym::krqcom::ymodemSend(line, c.name, data, times);
    EXPECT_EQ(outcome, zym::krqcom::YmodemOutcome::Done) << zym::krqcom::outcomeText(outcome);

    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    // After about 10 s of polling rb is killed and reaped. ended stays false, so the check below
    // fails whatever status holds.
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rb did not end cleanly";
    std::ifstream in(target, std::ios::binary);
    ASSERT_TRUE(in) << "rb wrote no file";
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, data);
  }
}
