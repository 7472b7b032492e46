#include "adapters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/files.h"
#include "zicp_binding.h"

namespace ipwarden {
namespace {

constexpr char kMagic[] = "KWD";
// The file holds a magic and one address; anything longer is not ours.
constexpr size_t kMaxSettingsBytes = 4096;

}  // namespace

std::vector<Adapter> adaptersFrom(const std::vector<zym::net::Interface>& interfaces, bool fromEnvironment) {
  std::vector<Adapter> out;
  std::set<std::string> seen;
  for (const auto& itf : interfaces) {
    if (out.size() == kMaxAdapters) break;
    if (!fromEnvironment) {
      if (itf.loopback) continue;
      if (!seen.insert(itf.name).second) continue;  // a second address of one interface
    }
    out.push_back({itf.name, zym::net::formatIPv4(itf.address)});
  }
  return out;
}

bool BuildAdapterList(AdapterTable& table) {
  const char* env = std::getenv("ZYM_NET_INTERFACES");
  table.entries = adaptersFrom(zym::net::interfaces(), env != nullptr && *env != '\0');
  table.chosen = 0;
  return !table.entries.empty();
}

std::string settingsFilePath() { return zym::fs::appDataFolder() + "ZYM/ipwarden/settings.dat"; }

std::optional<std::string> settingsAddress(std::string_view content) {
  if (content.size() < 5 || content.substr(0, 3) != kMagic) return std::nullopt;
  std::string_view text = content.substr(4);
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string settingsContent(const AdapterTable& table) {
  std::string out(kMagic);
  out.push_back('\0');
  if (table.specific && table.chosen < table.entries.size()) out += table.entries[table.chosen].address;
  return out;
}

void LoadSettingsFile(AdapterTable& table, const std::string& path) {
  table.specific = false;
  // The folder is writable by every user: never follow a link planted there,
  // never block on a FIFO, never read more than a settings file can hold.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  std::string content;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[kMaxSettingsBytes];
    size_t total = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf + total, sizeof buf - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<size_t>(n);
      if (total == sizeof buf) break;
    }
    content.assign(buf, total);
  }
  ::close(fd);
  auto address = settingsAddress(content);
  if (!address) return;
  table.specific = true;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    if (table.entries[i].address == *address) {
      table.chosen = i;
      break;
    }
  }
}

bool SaveSettingsFile(const AdapterTable& table, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_CREAT | O_EXCL, 0666);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Every user of the machine shares the choice, whatever their umask.
  if (ok && created) ::fchmod(fd, 0666);
  ok = ok && ::ftruncate(fd, 0) == 0 && zym::fs::writeAll(fd, settingsContent(table));
  ::close(fd);
  return ok;
}

void BindAdapters(const AdapterTable& table, const ZicpBinding& zicp) {
  if (table.specific) {
    // A restriction with no adapter to name leaves the library's own slot 0.
    if (table.chosen < table.entries.size())
      zicp.SetNetworkDevice(0, table.entries[table.chosen].address.c_str());
    return;
  }
  for (size_t i = 0; i < table.entries.size(); ++i)
    zicp.SetNetworkDevice(static_cast<uint32_t>(i), table.entries[i].address.c_str());
}

}  // namespace ipwarden
