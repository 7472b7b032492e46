/* vrcwire: the C-family serial protocol library.
 *
 * One library-wide state: VRCWIRE_Init creates it, VRCWIRE_Close ends it.
 * The caller opens one COM port, starts requests and polls their outcome with
 * VRCWIRE_CommandResponse. Each request runs on a worker thread of its own,
 * one at a time; the workers never touch a window: trace lines, the busy
 * cursor, progress windows and their message boxes reach the caller's thread
 * through the ui post queue and are applied while a blocking VRCWIRE_ call
 * waits or while the caller handles its window messages.
 *
 * Starters return 0 started (the blocking ones: and finished), 1 busy, 4 no
 * COM port open, 6 not initialised or a missing or unusable argument.
 *
 * The access text of VRCWIRE_ErasePswdRequest ("RWQ") is an interlock
 * against erasing a module password by accident, not a credential: it is
 * fixed, public, and compared exactly and case-sensitively. Passwords are cut
 * at 6 characters, never traced, and every copy the library keeps is wiped.
 */
#ifndef ZYM_VRCWIRE_H
#define ZYM_VRCWIRE_H

#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VrcwireState: the state word. */
typedef int16_t VrcwireState;
enum {
  VRCWIRE_STATE_REFUSED_STEP = -1, /* S-family download: the module refused a step */
  VRCWIRE_STATE_DONE = 0,
  VRCWIRE_STATE_BUSY = 1,
  VRCWIRE_STATE_TIMEOUT = 2,
  VRCWIRE_STATE_COMM_ERROR = 3,
  VRCWIRE_STATE_NO_PORT = 4,
  VRCWIRE_STATE_MODULE_ERROR = 5,
  VRCWIRE_STATE_OTHER_ERROR = 6,
  VRCWIRE_STATE_POLL_BIT7 = 7,
  VRCWIRE_STATE_POLL_BIT6 = 8,
  VRCWIRE_STATE_LISTEN_ANSWER = 9
};

/* The fixed access text of VRCWIRE_ErasePswdRequest (an interlock). */
#define VRCWIRE_ERASE_ACCESS_TEXT "RWQ"

/* Library */
ZYM_EXPORT void ZYM_CALL VRCWIRE_Init(int reserved, int showDebug);
ZYM_EXPORT void ZYM_CALL VRCWIRE_Close(void);
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_OpenComPort(const char* name);
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_CloseComPort(void);

/* Configuration image (16368 bytes, 16-bit values big-endian) */
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_OpenCfgFile(const char* path);
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_SaveCfgFile(const char* path);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_iGetConfigValue(int offset);
ZYM_EXPORT void ZYM_CALL VRCWIRE_SetConfigValue(int offset, int value);
ZYM_EXPORT int ZYM_CALL VRCWIRE_CalculateChecksum(const uint8_t* data, const uint8_t* end, uint8_t type,
                                                  uint8_t* width);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_UploadCfgRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_DownloadCfgRequest(void);

/* Password */
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_PasswordCfgRequest(int reserved, const char* password);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_ErasePswdRequest(const char* accessText);

/* Firmware */
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_FirmwareDownloadRequest(const char* path);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_FirmwareDownloadToVRSRequest(const char* path);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_DownloadAllRequest(const char* path);
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_SetFlashEraseTimer(uint16_t seconds);

/* Monitor and other requests */
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadStatusRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadInformationRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadExtendedInformationRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadFbDataRequest(uint16_t offset, uint8_t length);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonWriteFbDataRequest(uint16_t offset, int length, const uint8_t* data);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonProductionTestRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartNodeRequest(uint8_t node);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartListenRequest(uint8_t value, uint16_t count);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopListenRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopNodeRequest(uint8_t node);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartNetRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopNetRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramSend(uint8_t length, const uint8_t* data);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramSendRequest(uint8_t length, const uint8_t* data);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramResponseRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramExtendedSendRequest(uint8_t length, const uint8_t* data);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_CtlResetRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_PollRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_CommandResponse(uint8_t* length, uint8_t** data);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_BlockConfigurationRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_GetFatalEventRecordRequest(void);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_ProdTestSetRs232Rs422Rs485(uint8_t mode);
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_BolWriteFlashRequest(uint32_t address, int length, const uint8_t* data);

/* Function pointer types for callers that bind the library at run time. */
typedef void(ZYM_CALL* VRCWIRE_InitFn)(int reserved, int showDebug);
typedef void(ZYM_CALL* VRCWIRE_VoidFn)(void);
typedef uint8_t(ZYM_CALL* VRCWIRE_TextByteFn)(const char* text);
typedef uint8_t(ZYM_CALL* VRCWIRE_ByteFn)(void);
typedef int16_t(ZYM_CALL* VRCWIRE_GetConfigValueFn)(int offset);
typedef void(ZYM_CALL* VRCWIRE_SetConfigValueFn)(int offset, int value);
typedef int(ZYM_CALL* VRCWIRE_CalculateChecksumFn)(const uint8_t* data, const uint8_t* end, uint8_t type,
                                                   uint8_t* width);
typedef int16_t(ZYM_CALL* VRCWIRE_RequestFn)(void);
typedef int16_t(ZYM_CALL* VRCWIRE_TextRequestFn)(const char* text);
typedef int16_t(ZYM_CALL* VRCWIRE_PasswordCfgRequestFn)(int reserved, const char* password);
typedef int16_t(ZYM_CALL* VRCWIRE_ByteRequestFn)(uint8_t value);
typedef int16_t(ZYM_CALL* VRCWIRE_MonReadFbDataRequestFn)(uint16_t offset, uint8_t length);
typedef int16_t(ZYM_CALL* VRCWIRE_MonWriteFbDataRequestFn)(uint16_t offset, int length, const uint8_t* data);
typedef int16_t(ZYM_CALL* VRCWIRE_MonStartListenRequestFn)(uint8_t value, uint16_t count);
typedef int16_t(ZYM_CALL* VRCWIRE_TelegramSendFn)(uint8_t length, const uint8_t* data);
typedef int16_t(ZYM_CALL* VRCWIRE_CommandResponseFn)(uint8_t* length, uint8_t** data);
typedef int16_t(ZYM_CALL* VRCWIRE_BolWriteFlashRequestFn)(uint32_t address, int length, const uint8_t* data);
typedef uint8_t(ZYM_CALL* VRCWIRE_SetFlashEraseTimerFn)(uint16_t seconds);

#ifdef __cplusplus
}
#endif

#endif
