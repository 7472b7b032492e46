// The contract every transport provider keeps, as one parameterised test
// suite. To add a provider, drop providers/<target>.cpp beside the others:
//
//   #include "provider_contract.h"
//   namespace zym::contract {
//   ProviderSpec mySpec() { ... fill the fields below ... }
//   ZYM_PROVIDER_CONTRACT(MyProvider, mySpec());
//   }
//
// The file name must be the provider's CMake target (ethpath.cpp for
// ethpath.so): the build then makes the contract test depend on that target
// when it is built. A provider library that cannot be loaded is skipped.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "zym/provider.h"

namespace zym::contract {

// The provider's exports; null where the library lacks one.
struct ProviderApi {
  dynlib::Library lib;
  CreatePathFn CreatePath = nullptr;
  SetConfigFn SetConfig = nullptr;
  DestroyPathFn DestroyPath = nullptr;
  GetConfigFn GetConfig = nullptr;
  UserConfigFn UserConfig = nullptr;
  ProviderSpecificCommandFn ProviderSpecificCommand = nullptr;
  ParallelOpenFn ParallelOpen = nullptr;
  ParallelCloseFn ParallelClose = nullptr;
  ParallelWriteFn ParallelWrite = nullptr;
  ParallelReadFn ParallelRead = nullptr;
  ParallelVerifyWriteFn ParallelVerifyWrite = nullptr;
  ParallelVerifyReadFn ParallelVerifyRead = nullptr;
  SerialOpenFn SerialOpen = nullptr;
  SerialCloseFn SerialClose = nullptr;
  SerialWriteFn SerialWrite = nullptr;
  SerialReadFn SerialRead = nullptr;
  SerialGetInAmountFn SerialGetInAmount = nullptr;
  SerialGetOutAmountFn SerialGetOutAmount = nullptr;
};

struct ProviderSpec {
  std::string library;                 // bare name: "serialpath.so"
  std::vector<int32_t> pathTypes;      // types it serves: PATH_TYPE_SERIAL, PATH_TYPE_PARALLEL
  uint16_t blockSize = 0;              // its configuration block size
  // Starts what an open channel needs (a simulated peer); the result is kept
  // alive for the test. May be empty.
  std::function<std::any()> startPeer;
  // A block that SetConfig accepts and with which openChannel succeeds once
  // startPeer ran.
  std::function<std::vector<uint8_t>(const std::any& peer)> validBlock;
  // Opens and closes a channel of pathTypes[0].
  std::function<ProviderResult(const ProviderApi&, void* path)> openChannel;
  std::function<ProviderResult(const ProviderApi&, void* path)> closeChannel;
  // Command 2 answered 1 (the caller polls) rather than carried out.
  bool cannotWait = true;
  // Command codes outside the table go to a remote party that may answer
  // anything (the Ethernet provider).
  bool passesCommandsOn = false;
};

class ProviderContract : public ::testing::TestWithParam<ProviderSpec> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new path object, destroyed at the end of the test.
  void* newPath();
  std::vector<uint8_t> block(void* path);
  ProviderResult setConfig(void* path, const std::vector<uint8_t>& b);

  ProviderApi api;
  std::any peer;
  std::vector<void*> paths;
};

std::string specName(const ::testing::TestParamInfo<ProviderSpec>& info);

}  // namespace zym::contract

#define ZYM_PROVIDER_CONTRACT(Name, spec) \
  INSTANTIATE_TEST_SUITE_P(Name, ProviderContract, ::testing::Values(spec), ::zym::contract::specName)
