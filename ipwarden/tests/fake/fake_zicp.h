// Control exports of the fake protocol library the program's tests load in
// place of zicp.so. The ten library exports behave like the real ones over
// in-memory queues and record every call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zym/zicp.h"

extern "C" {
// Empties the queues and the call log; the registered callback stays.
typedef void (*PFN_FakeZicp_Reset)(void);
typedef void (*PFN_FakeZicp_PushResponse)(const ModuleRecord* record);
typedef void (*PFN_FakeZicp_PushInvalidMac)(const uint8_t* mac);
// Calls the registered callback on the caller's thread, as the worker would.
typedef void (*PFN_FakeZicp_Raise)(int32_t event);
// The calls so far, one per line ("SetNetworkDevice 0 10.0.0.1"); returns the
// full length.
typedef size_t (*PFN_FakeZicp_Calls)(char* buffer, size_t size);
typedef int32_t (*PFN_FakeZicp_LastConfigure)(ConfigureRequest* request);
typedef size_t (*PFN_FakeZicp_InvalidMacCount)(void);
}
