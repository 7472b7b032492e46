/* Download-interface plug-in contract: the eight FWDL_ exports a download
 * plug-in offers and the records that cross between it and the download tool.
 *
 * Host and plug-ins are built separately, so every record has a fixed layout
 * (checked below). All integers are 32-bit; texts are zero-terminated 8-bit
 * strings. */
#ifndef ZYM_FWDL_H
#define ZYM_FWDL_H

#include <stddef.h>
#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Program mode as it crosses the boundary. The host's own setting numbers the
 * two modes the other way round and translates here. */
typedef enum FwdlProgramMode {
  FWDL_MODE_CONFIGURATION = 1, /* mailbox-command files */
  FWDL_MODE_FIRMWARE = 2       /* firmware images and packages */
} FwdlProgramMode;

/* Values of FwdlSettings.SupportedModes; any other value accepts neither. */
#define FWDL_SUPPORTS_CONFIGURATION 1
#define FWDL_SUPPORTS_FIRMWARE 2
#define FWDL_SUPPORTS_BOTH 3

#define FWDL_SETTINGS_TEXT 50 /* 49 characters and the terminating zero */

/* Exchanged by FWDL_UpdateSettings. The host clears the whole block and sets
 * ProgramMode and EraseDelay before every call. */
typedef struct FwdlSettings {
  char ExtLabel1[FWDL_SETTINGS_TEXT]; /* out */
  char ExtValue1[FWDL_SETTINGS_TEXT]; /* out */
  char ExtLabel2[FWDL_SETTINGS_TEXT]; /* out */
  char ExtValue2[FWDL_SETTINGS_TEXT]; /* out */
  char ExtLabel3[FWDL_SETTINGS_TEXT]; /* out */
  char ExtValue3[FWDL_SETTINGS_TEXT]; /* out */
  int32_t SupportedModes;             /* out: FWDL_SUPPORTS_... */
  int32_t ProgramMode;                /* in: FwdlProgramMode */
  int32_t MinEraseDelay;              /* out: ms; 0 = no erase delay taken */
  int32_t EraseDelay;                 /* in: ms */
} FwdlSettings;

/* The plug-in's listing lines. The plug-in creates the list, may refill it at
 * every load and frees it in FWDL_CloseInterface; the host only reads Count
 * lines right after a load. A null entry in Lines reads as an empty line. */
typedef struct FwdlInfoLines {
  int32_t Count;
  const char* const* Lines;
} FwdlInfoLines;

/* Owned by the host, one instance for the lifetime of a binding. The host sets
 * InfoLines to null after every FWDL_CloseInterface, whatever its result. */
typedef struct FwdlFileInfo {
  int32_t Crc;               /* low 16 bits shown; -1 = not available */
  int32_t Checksum;          /* low 16 bits shown; -1 = not available */
  FwdlInfoLines* InfoLines;  /* plug-in owned, or null */
} FwdlFileInfo;

/* Shows a status text; the host processes pending window events before it
 * returns, so a call may re-enter the host. The text need only live for the
 * call. */
typedef void(ZYM_CALL* FwdlStatusCallback)(const char* text);

/* Results as the host reads them:
 *   InitInterface, CloseInterface, UpdateSettings, ChangePath, SetPath,
 *   LoadFirmwareFile: 0 = success, anything else = failure;
 *   PrepareFirmwareDownload: exactly 1 = cannot start;
 *   RunFirmwareDownload: 0..99 running (progress), >= 100 done, < 0 failed. */
typedef int32_t(ZYM_CALL* FwdlInitInterfaceFn)(FwdlStatusCallback status);
typedef int32_t(ZYM_CALL* FwdlCloseInterfaceFn)(FwdlFileInfo* info);
typedef int32_t(ZYM_CALL* FwdlUpdateSettingsFn)(uint32_t* pathId, FwdlSettings* settings);
typedef int32_t(ZYM_CALL* FwdlPrepareFirmwareDownloadFn)(void);
typedef int32_t(ZYM_CALL* FwdlRunFirmwareDownloadFn)(void);
typedef int32_t(ZYM_CALL* FwdlChangePathFn)(uint32_t* pathId);
typedef int32_t(ZYM_CALL* FwdlSetPathFn)(uint32_t* pathId);
typedef int32_t(ZYM_CALL* FwdlLoadFirmwareFileFn)(const char* fileName, int32_t fileCount, FwdlFileInfo* info);

/* Export names, in the order the host looks them up. */
#define FWDL_INIT_INTERFACE "FWDL_InitInterface"
#define FWDL_CLOSE_INTERFACE "FWDL_CloseInterface"
#define FWDL_UPDATE_SETTINGS "FWDL_UpdateSettings"
#define FWDL_PREPARE_FIRMWARE_DOWNLOAD "FWDL_PrepareFirmwareDownload"
#define FWDL_RUN_FIRMWARE_DOWNLOAD "FWDL_RunFirmwareDownload"
#define FWDL_CHANGE_PATH "FWDL_ChangePath"
#define FWDL_SET_PATH "FWDL_SetPath"
#define FWDL_LOAD_FIRMWARE_FILE "FWDL_LoadFirmwareFile"

/* Prototypes a plug-in defines (with ZYM_EXPORT). */
int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status);
int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info);
int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings);
int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void);
int32_t ZYM_CALL FWDL_RunFirmwareDownload(void);
int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId);
int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId);
int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZYM_FWDL_ASSERT static_assert
#else
#define ZYM_FWDL_ASSERT _Static_assert
#endif
ZYM_FWDL_ASSERT(sizeof(FwdlSettings) == 316, "FwdlSettings is 316 bytes");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ExtValue1) == 50, "ExtValue1 at 50");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ExtLabel2) == 100, "ExtLabel2 at 100");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ExtValue2) == 150, "ExtValue2 at 150");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ExtLabel3) == 200, "ExtLabel3 at 200");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ExtValue3) == 250, "ExtValue3 at 250");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, SupportedModes) == 300, "SupportedModes at 300");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, ProgramMode) == 304, "ProgramMode at 304");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, MinEraseDelay) == 308, "MinEraseDelay at 308");
ZYM_FWDL_ASSERT(offsetof(FwdlSettings, EraseDelay) == 312, "EraseDelay at 312");
ZYM_FWDL_ASSERT(offsetof(FwdlFileInfo, Crc) == 0, "Crc at 0");
ZYM_FWDL_ASSERT(offsetof(FwdlFileInfo, Checksum) == 4, "Checksum at 4");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZYM_FWDL_ASSERT(offsetof(FwdlFileInfo, InfoLines) == 8, "InfoLines at 8");
ZYM_FWDL_ASSERT(sizeof(FwdlFileInfo) == 16, "FwdlFileInfo is 16 bytes on a 64-bit platform");
#endif
#undef ZYM_FWDL_ASSERT

#endif
