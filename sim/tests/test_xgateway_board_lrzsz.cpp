// The simulated carrier board's YMODEM receiver judged by lrzsz's sb: after
// "HELLO" and "PUT" (or "FWDL") on the board's line, sb sends a file and the
// board must hold it byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/xgateway_board.h"
#include "test_scratch.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Reads from fd until text was seen or the time is up.
bool waitForText(int fd, const std::string& text, std::chrono::milliseconds limit) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(XGatewayBoardLrzsz, SbSendsFilesAndFirmware) {
  const std::string sb = findProgram("sb");
  if (sb.empty()) GTEST_SKIP() << "sb (lrzsz) is not installed";
  const zym::testing::ScratchFolder scratch("xboard_sb");
  const auto dir = scratch.path();

  struct Case {
    const char* command;
    const char* name;
    size_t size;
  } cases[] = {{"PUT", "small.txt", 1000}, {"FWDL", "loader.bin", 70001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zym::sim::XGatewayBoard board;
    ASSERT_TRUE(board.start(""));
    Bytes data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>((i * 11 + i / 97) & 0xFF);
    const auto file = dir / c.name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));

    const int fd = ::open(board.pty().slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const std::string commands = std::string("HELLO 6 0\r\n") + c.command + "\r\n";
    ASSERT_EQ(write(fd, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    ASSERT_TRUE(waitForText(fd, "READY\r\n", 5s));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fd, 0);
      dup2(fd, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(sb.c_str(), "sb", "-q", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sb did not end cleanly";
    ::close(fd);
    // The board stores the file once the batch has ended (its "OK" may be
    // read by sb before it exits, so the file itself is the answer here).
    for (int i = 0; i < 500 && board.files().empty() && board.firmware().empty(); ++i) std::this_thread::sleep_for(10ms);
    if (std::string(c.command) == "PUT") {
      EXPECT_EQ(board.files()[std::string("\\") + c.name], data);
    } else {
      EXPECT_EQ(board.firmware()[c.name], data);
    }
  }
}
