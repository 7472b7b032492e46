// A router library for the loader-frame tests, built with the soname
// "pathrouter.so": loaded first by a test, it is the router the handlers
// find in the process. Its serial side plays out what the test sets.
#pragma once

#include <cstdint>
#include <vector>

struct FakeRouterControl {
  enum WriteMode { WriteAll, WriteShort, WriteFails };
  enum OutMode { Drains, NeverDrains, OutFails };
  WriteMode write = WriteAll;
  OutMode out = Drains;
  bool readFails = false;
  std::vector<uint8_t> answers;  // served one byte per read
  // What happened.
  std::vector<std::vector<uint8_t>> written;
  std::vector<uint16_t> writeTimeouts;
  unsigned outAmountCalls = 0;
};

using FakeRouterFn = FakeRouterControl* (*)();
