// A router library for the loader-frame tests, built with the soname
// "pathrouter.so": loaded first by a test, it is the router the handlers
// find in the process. Its serial side plays out what the test sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FakeRouterControl {
  enum WriteMode { WriteAll, WriteShort, WriteFails };
  enum OutMode { Drains, NeverDrains, OutFails };
  WriteMode write = WriteAll;
  OutMode out = Drains;
  bool readFails = false;
  bool inAmountFails = false;
  // Served one byte per read, as a loader sends them: the first `visible`
  // wait from the start (the sync byte), and each write lets `perWrite` more
  // out (an answer with what came right behind it).
  std::vector<uint8_t> answers;
  size_t visible = 1;
  size_t perWrite = 1;
  // What happened.
  std::vector<std::vector<uint8_t>> written;
  std::vector<uint16_t> writeTimeouts;
  unsigned outAmountCalls = 0;
};

using FakeRouterFn = FakeRouterControl* (*)();
