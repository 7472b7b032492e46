// A KRQCOM and a boot-monitor port that answer from scripts and record every
// call, for the carrier-board logic tests.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "carrier_download.h"

namespace zym::vrx::testing {

// Lets a test script result codes up front and read back, as strings in call order, what the code
// under test asked of the gateway or the boot monitor. Both fakes log a call, then take its answer
// from the front of a queue. An exhausted queue answers with the value that lets the download go
// on, so a test queues just the results that should differ. Neither fake opens a port or touches a
// file.
class FakeKrqcom : public Krqcom {
 public:
  // Results queued per function name; an empty queue answers 0.
  std::map<std::string, std::deque<int32_t>> results;
  std::vector<std::string> calls;
  uint8_t version[3] = {2, 5, 1};
  bool connected = false;
  int* disconnects = nullptr;

  // With {0, 7} queued for one function, the first call gets 0, the second 7 and the third 0
  // again. The lookup creates an empty queue for a name not seen before, so unscripted functions
  // succeed.
  int32_t next(const std::string& name) {
    auto& q = results[name];
    if (q.empty()) return 0;
    const int32_t r = q.front();
    q.pop_front();
    return r;
  }
  void queue(const std::string& name, std::initializer_list<int32_t> rs) {
    for (int32_t r : rs) results[name].push_back(r);
  }
  // Searching from position 0 backwards can match only at the start of an entry. "YModem"
  // therefore counts every file sent, "YModem /x/index.html" just that one.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  int32_t SerialNegotiation(uint8_t protocol, const char* port, uint8_t flags) override {
    calls.push_back("SerialNegotiation " + std::to_string(protocol) + " " + port + " " + std::to_string(flags));
    const int32_t r = next("SerialNegotiation");
    connected = r == 0;
    return r;
  }
  int32_t Format() override { return record("Format"); }
  int32_t Reboot() override { return record("Reboot"); }
  int32_t JavaVersion(uint8_t* v) override { return versionCall("JavaVersion", v); }
  int32_t VRVersion(uint8_t* v) override { return versionCall("VRVersion", v); }
  int32_t YModem(const char* path, const char* name) override {
    calls.push_back(std::string("YModem ") + path + " " + name);
    return next("YModem");
  }
  int32_t FwDownload(const char* path) override {
    calls.push_back(std::string("FwDownload ") + path);
    return next("FwDownload");
  }
  int32_t MkDir(const char* name, uint8_t length) override { return dirCall("MkDir", name, length); }
  int32_t ChangeDir(const char* name, uint8_t length) override { return dirCall("ChangeDir", name, length); }
  int32_t Disconnect() override {
    connected = false;
    if (disconnects) ++*disconnects;
    return record("Disconnect");
  }

 private:
  int32_t record(const std::string& name) {
    calls.push_back(name);
    return next(name);
  }
  int32_t versionCall(const std::string& name, uint8_t* v) {
    calls.push_back(name);
    const int32_t r = next(name);
    // The buffer is left untouched on failure. On success it starts 1, 0, 0, 2, 5, 1 with the
    // default version, which both version calls share.
    if (r == 0) {
      std::memset(v, 0, kVersionSize);
      v[0] = 1;
      std::memcpy(v + 3, version, 3);
    }
    return r;
  }
  // "web" must come with length 4. Length 3 would be logged as "ChangeDir web 3 unterminated", so
  // a test comparing the exact string fails.
  int32_t dirCall(const std::string& name, const char* arg, uint8_t length) {
    // The argument is the name and its zero; the length counts that zero.
    const bool terminated = length > 0 && arg[length - 1] == '\0' && std::strlen(arg) + 1 == length;
    calls.push_back(name + " " + std::string(arg) + " " + std::to_string(length) + (terminated ? "" : " unterminated"));
    return next(name);
  }
};

class FakeMonitor : public BootMonitor {
 public:
  bool openWorks = true;
  std::deque<int> menuResults;    // empty: 30
  std::deque<int> promptResults;  // empty: 30
  std::vector<std::string> calls;
  bool open = false;
  int* releases = nullptr;

  bool Open(const std::string& port) override {
    calls.push_back("Open " + port);
    open = openWorks;
    return open;
  }
  bool IsOpen() const override { return open; }
  void Release() override {
    // The counter moves only when an open port is released, while the log below takes every call.
    if (open && releases) ++*releases;
    calls.push_back("Release");
    open = false;
  }
  void DiscardInput() override { calls.push_back("DiscardInput"); }
  int MenuStep(const std::string& file) override { return step("MenuStep " + file, menuResults); }
  int PromptStep(const std::string& file) override { return step("PromptStep " + file, promptResults); }

 private:
  // The result serves as the next state: 15 from MenuStep leads on to PromptStep, and the default
  // skips straight to the application.
  int step(const std::string& call, std::deque<int>& q) {
    calls.push_back(call);
    if (q.empty()) return kCarrierAppl;
    const int r = q.front();
    q.pop_front();
    return r;
  }
};

}  // namespace zym::vrx::testing
