// Control block of the scripted test plug-in. The test loads the same .so the
// host loads (so the block outlives the host's unloads), fills the script and
// reads the record of calls.
#pragma once

#include <cstdint>

#include "zym/fwdl.h"

struct ScriptedPlugin {
  // Results, read at each call.
  int32_t initResult;
  int32_t closeResult;
  int32_t updateResult;
  int32_t changePathResult;
  uint32_t changePathNewId;  // written back on a successful ChangePath
  int32_t setPathResult;
  int32_t loadResult;
  int32_t loadCrc;
  int32_t loadChecksum;
  int32_t prepareResult;
  FwdlSettings settingsOut;   // copied out, except the two "in" fields
  int32_t infoLineCount;      // -1: InfoLines stays null
  char infoLines[8][64];
  int32_t runResults[64];     // one per Run call; the last repeats
  int32_t runResultCount;
  const char* statusEachRun;  // sent to the status callback in every Run
  void (*onRun)(int callIndex);  // called inside Run, after the status text

  // Record.
  int32_t initCalls, closeCalls, updateCalls, changePathCalls, setPathCalls, loadCalls, prepareCalls, runCalls;
  int32_t lastUpdateMode;
  int32_t lastUpdateDelay;
  uint32_t lastPathId;
  int32_t lastLoadCount;
  char lastLoadName[512];
  char log[8192];  // one line per call: "Init", "Update 1 30000", "Load <name>", ...
  FwdlStatusCallback status;
  const char* statusOnInit;  // sent to the status callback inside Init
};

extern "C" typedef ScriptedPlugin* (*ScriptedPluginControlFn)(void);
#define SCRIPTED_PLUGIN_CONTROL "ScriptedPlugin_Control"
