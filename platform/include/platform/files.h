// Files, folders, processes, web addresses and debug output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym::fs {

std::string programPath();     // /proc/self/exe
std::string programFolder();   // with a trailing '/'
std::string tempFolder();      // $TMPDIR or /tmp, with a trailing '/'
// $ZYM_APPDATA, else <prefix>/var/lib of an installed copy (/var/lib for
// /usr and the build tree), with a trailing '/'.
std::string appDataFolder();
// The folders of a colon-separated search list ($PATH and the like), each
// with a trailing '/'. Only absolute entries count: an empty or relative one
// would mean the current folder, which is never searched.
std::vector<std::string> absoluteFolders(const char* list);
bool fileExists(std::string_view path);
bool isDirectory(std::string_view path);
// Reads a whole file, at most maxBytes; nullopt when it cannot be read.
std::optional<std::string> readFile(std::string_view path, size_t maxBytes = 64u << 20);
// Writes a file atomically (temporary file, fsync, rename).
bool writeFileAtomic(std::string_view path, std::string_view data);
// Writes all of data to fd, again after an interrupted call; false on an
// error (errno says which).
bool writeAll(int fd, std::string_view data);

}  // namespace zym::fs

namespace zym::proc {

// A started child process. Destroying it does not stop the child.
struct Process {
  int pid = -1;
  // Set once the child has been reaped: its pid may then belong to another
  // process and is never signalled again.
  bool ended = false;
  int waitStatus = 0;  // as waitpid reports it, once ended
  bool valid() const { return pid > 0; }
};

// Starts an absolute path with argv (argv[0] is the path, args follow it); no
// shell; the child inherits no descriptors but 0-2. *error says why it failed.
std::optional<Process> start(const std::string& absolutePath, const std::vector<std::string>& args,
                             std::string* error = nullptr);
// True once the child has ended (waitpid without blocking reaps it).
bool hasEnded(Process& p);
// SIGTERM, then waits up to graceMs for the end (SIGKILL after) and reaps.
void stop(Process& p, int graceMs = 2000);
// True when path is an absolute path to a regular executable file.
bool isExecutableFile(std::string_view path);

}  // namespace zym::proc

namespace zym {

// Opens an http, https or mailto address in the desktop's browser through
// xdg-open, with the address as its one argument and no shell; anything else
// (and anything that starts with '-') is refused with false.
bool openUrl(std::string_view url);
// Tests record the opened addresses instead (nullptr restores xdg-open).
void setUrlOpener(std::function<bool(std::string_view)> opener);
bool isOpenableUrl(std::string_view url);

}  // namespace zym

namespace zym::debug {

// A line of debug output, where the libraries trace what they do for a
// developer: stderr when $ZYM_DEBUG is set, else nothing. Tests can capture it.
void output(std::string_view text);
bool enabled();
void setSink(std::function<void(std::string_view)> sink);

}  // namespace zym::debug
