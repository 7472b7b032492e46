// Simulated ZICP modules: any number of modules on one loopback socket pair.
// They hear broadcasts on 127.255.255.255:3250 only (so they never take a
// datagram meant for the library on the same port), answer "Module Scan" and
// apply a "Configure:" text when the MAC and the password match, and answer
// by broadcast from a socket of their own. No destination outside
// 127.0.0.0/8 is ever used.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zym::sim {

struct ZicpModule {
  std::array<uint8_t, 6> mac{};
  uint32_t ip = 0;           // host order, first octet in bits 31-24
  uint32_t subnetMask = 0xFFFFFF00u;
  uint32_t gateway = 0;
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
  bool dhcp = false;
  std::string hostName;
  std::string password;      // empty: not protected
  std::string fbType = "PROFIBUS DP";
  std::string protocolVersion = "1.0";
  std::string moduleVersion = "2.1.17";
  bool silent = false;       // fault: answers nothing
};

// A module numbered n (0-based) with made-up but distinct settings.
ZicpModule makeZicpModule(unsigned n);

class ZicpModules {
 public:
  ZicpModules() = default;
  ~ZicpModules();
  ZicpModules(const ZicpModules&) = delete;
  ZicpModules& operator=(const ZicpModules&) = delete;

  void add(ZicpModule module);
  // Binds the sockets and starts answering; false with *error on failure.
  bool start(std::string* error = nullptr);
  void stop();

  std::vector<ZicpModule> modules() const;
  // Requests seen since start.
  unsigned scansSeen() const { return scans_.load(); }
  unsigned configuresSeen() const { return configures_.load(); }

  // Broadcasts raw bytes from the answer socket (for texts no module would send).
  bool broadcast(const void* data, size_t size);
  // The destination every answer goes to: $ZYM_NET_BROADCAST or 127.255.255.255.
  static uint32_t destination();

  // The answer text of one module (without its NUL).
  static std::string answerText(const ZicpModule& m);
  // Applies a configure text to the modules; returns the status text to
  // broadcast, or an empty text when no module has that MAC.
  std::string applyConfigure(const std::string& text);

 private:
  void run();
  void handle(const std::string& text);

  mutable std::mutex mutex_;
  std::vector<ZicpModule> modules_;
  int rx_ = -1;
  int tx_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> scans_{0};
  std::atomic<unsigned> configures_{0};
  std::thread thread_;
};

}  // namespace zym::sim
