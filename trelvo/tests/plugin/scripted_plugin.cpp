// A download-interface plug-in whose answers a test scripts and which records
// every call. Built in variants: one lacks FWDL_LoadFirmwareFile, one always
// fails FWDL_InitInterface.
#include "scripted_plugin.h"

#include <cstdio>
#include <cstring>

namespace {

// As a global it starts zeroed, so unscripted results read as 0.
ScriptedPlugin g;
#ifndef SCRIPTED_NO_LOAD
// These outlive the call because InfoLines points at them after FWDL_LoadFirmwareFile has
// returned; the next load with lines overwrites them.
FwdlInfoLines g_lines;
const char* g_linePointers[8];
#endif

// Each format consumes its arguments in the order text, a, b and may stop early, since printf
// ignores surplus arguments. That is why formats without a text still hold a %s, fed with "".
void logLine(const char* fmt, const char* text, long a, long b) {
  char line[600];
  std::snprintf(line, sizeof line, fmt, text, a, b);
  const size_t used = std::strlen(g.log);
  // Appends at the terminator. snprintf cuts at the end of the buffer, so a full log drops further
  // text but stays terminated.
  std::snprintf(g.log + used, sizeof g.log - used, "%s\n", line);
}

}  // namespace

extern "C" ZYM_EXPORT ScriptedPlugin* ScriptedPlugin_Control() { return &g; }

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  ++g.initCalls;
  g.status = status;
  logLine("Init%s", "", 0, 0);
  if (g.statusOnInit && status) status(g.statusOnInit);
#ifdef SCRIPTED_INIT_FAILS
  return 7;
#else
  return g.initResult;
#endif
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  ++g.closeCalls;
  logLine("Close%s", "", 0, 0);
  // The lines are the plug-in's own static storage, so closing unlinks them and frees nothing.
  if (info) info->InfoLines = nullptr;
  return g.closeResult;
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* s) {
  ++g.updateCalls;
  g.lastUpdateMode = s->ProgramMode;
  g.lastUpdateDelay = s->EraseDelay;
  g.lastPathId = *pathId;
  logLine("Update%s %ld %ld", "", s->ProgramMode, s->EraseDelay);
  if (g.updateResult == 0) {
    // Saved around the struct copy: if the host sends mode 1 and delay 30000, it gets both back
    // unchanged while the other fields come from settingsOut.
    const int32_t mode = s->ProgramMode, delay = s->EraseDelay;
    *s = g.settingsOut;
    s->ProgramMode = mode;
    s->EraseDelay = delay;
  }
  return g.updateResult;
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  ++g.prepareCalls;
  logLine("Prepare%s", "", 0, 0);
  return g.prepareResult;
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  const int call = g.runCalls++;
  logLine("Run%s", "", 0, 0);
  if (g.statusEachRun && g.status) g.status(g.statusEachRun);
  // Runs before the result is picked below, so the hook can still change runResults for this very
  // call.
  if (g.onRun) g.onRun(call);
  // Also keeps the index below from becoming -1 when no results are scripted.
  if (g.runResultCount <= 0) return 100;
  // With runResultCount 3, calls 0, 1 and 2 return entries 0, 1 and 2, and call 5 returns entry 2
  // again.
  return g.runResults[call < g.runResultCount ? call : g.runResultCount - 1];
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  ++g.changePathCalls;
  logLine("ChangePath%s %ld", "", static_cast<long>(*pathId), 0);
  if (g.changePathResult == 0) *pathId = g.changePathNewId;
  return g.changePathResult;
}

extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  ++g.setPathCalls;
  g.lastPathId = *pathId;
  logLine("SetPath%s %ld", "", static_cast<long>(*pathId), 0);
  return g.setPathResult;
}

#ifndef SCRIPTED_NO_LOAD
extern "C" ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* name, int32_t count, FwdlFileInfo* info) {
  ++g.loadCalls;
  g.lastLoadCount = count;
  std::snprintf(g.lastLoadName, sizeof g.lastLoadName, "%s", name ? name : "(null)");
  logLine("Load %s", name ? name : "(null)", 0, 0);
  // A scripted failure leaves info untouched, though the call is already counted and logged.
  if (g.loadResult != 0) return g.loadResult;
  info->Crc = g.loadCrc;
  info->Checksum = g.loadChecksum;
  if (g.infoLineCount < 0) {
    info->InfoLines = nullptr;
  } else {
    for (int i = 0; i < g.infoLineCount && i < 8; ++i) g_linePointers[i] = g.infoLines[i];
    g_lines.Count = g.infoLineCount;
    g_lines.Lines = g_linePointers;
    info->InfoLines = &g_lines;
  }
  return 0;
}
#endif
