/* Module access boundary (vrsapi.so, vrsgate.so): the VRS_ exports that reach
 * one S-family module's 4096-byte dual-port memory over a router path, the
 * module access handle and the records that cross the boundary.
 *
 * Callers hold the handle as an opaque pointer. Its layout is public because
 * the S-family plug-in reads MailToModule, AppRegister and ModuleRegister to
 * write its checksum mail straight into the mailbox, and because the gateway
 * library's handle begins with these fields. */
#ifndef ZYM_VRS_H
#define ZYM_VRS_H

#include <stdint.h>

#include "zym/platform.h"
#include "zym/provider.h"
#include "zym/router.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every VRS_ function. Values not listed here are passed up
 * unchanged from the router, the provider or the module. */
typedef int32_t VrsResult;
enum {
  VRS_OK = 0,
  VRS_PROTOCOL_ERROR = 1,      /* wrong reply, or an answer code the call does not expect */
  VRS_ROUTER_MISSING = 2,      /* the router fails to load or lacks a required function */
  VRS_GATEWAY_SILENT = 8,      /* gateway library only */
  VRS_NOT_OPEN = 10,           /* null handle; gateway: link not open */
  VRS_BAD_PATH_TYPE = 0x1000,  /* the selected path is neither serial nor parallel */
  VRS_TIMEOUT = 0x1001,
  VRS_BAD_PARAMETER = 0x1002,  /* also: a caller record whose size word is too small */
  VRS_NOT_AVAILABLE = 0x1003   /* not on this path type, or the provider refused the command */
};

/* Dual-port memory size and the two layouts of VRS_SetDpramSize. */
enum { VRS_DPRAM_SIZE = 4096 };

/* AreaMask bits. */
enum { VRS_AREA_CONTROL_FIELDBUS = 1, VRS_AREA_OUT = 2, VRS_AREA_IN = 4 };

/* Reset kinds. */
enum { VRS_RESET_HOLD = 0, VRS_RESET_RELEASE = 1, VRS_RESET_RESTART = 2 };

#pragma pack(push, 1)

/* Sixteen 16-bit words: host byte order in the caller's record, big-endian
 * in the mailboxes and on every wire. Only DataSize is interpreted. */
typedef struct MailHeader {
  uint16_t MsgId;
  uint16_t MsgInfo;
  uint16_t Command;
  uint16_t DataSize;
  uint16_t FrameCount;
  uint16_t FrameNumber;
  uint16_t OffsetHigh;
  uint16_t OffsetLow;
  uint16_t Extended[8];
} MailHeader;

/* At most 256 data bytes travel, whatever DataSize says. */
typedef struct Mail {
  MailHeader Header;
  uint8_t Data[256];
} Mail;

/* Size (in: the caller's record size, at least 21) is left as written. */
typedef struct VrsModuleInfo {
  uint16_t Size;
  uint16_t ModuleType;
  uint16_t FieldbusType;
  uint16_t ControlWord10;
  uint32_t ControlLong6;
  uint16_t BootloaderVersion; /* major in the high byte */
  uint16_t ControlWord2;
  uint16_t ControlWord4;
  uint16_t ControlWord14;
  uint8_t ControlByte25;
  uint8_t Reserved[3];        /* callers give 24 bytes; only 21 are filled */
} VrsModuleInfo;

/* Size (in) at least 13. */
typedef struct VrsModuleStatus {
  uint16_t Size;
  uint16_t ControlWord20;     /* the word a running module keeps changing */
  uint8_t ControlBytes26[6];
  uint16_t ControlWord34;
  uint8_t ControlAreaFlag;    /* 0xFF when the control area must be requested */
} VrsModuleStatus;

#pragma pack(pop)

enum { VRS_MODULE_INFO_MIN_SIZE = 21, VRS_MODULE_STATUS_MIN_SIZE = 13 };

typedef struct VrsHandle VrsHandle;

/* Provider's own VRS_ functions (fast paths): called with the provider's
 * path object in place of the handle. */
typedef VrsResult(ZYM_CALL* VRS_ModuleInfoFn)(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_ModuleStatusFn)(VrsHandle* h, VrsModuleStatus* status, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_ReadAreaFn)(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                            uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_WriteAreaFn)(VrsHandle* h, uint16_t offset, const uint8_t* buffer,
                                             uint16_t length, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_MailFn)(VrsHandle* h, Mail* mail, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_AreaMaskFn)(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_ResetFn)(VrsHandle* h, uint8_t kind, uint16_t timeoutMs);
typedef VrsResult(ZYM_CALL* VRS_SetDpramSizeFn)(VrsHandle* h, uint16_t size);

/* The fifteen functions a provider may serve itself, in alphabetical order
 * (the order in which they are asked for); null = not served. */
typedef struct VrsFastPaths {
  VRS_ModuleInfoFn ModuleInfo;
  VRS_ModuleStatusFn ModuleStatus;
  VRS_ReadAreaFn ReadControlArea;
  VRS_ReadAreaFn ReadFieldbusArea;
  VRS_ReadAreaFn ReadInArea;
  VRS_ReadAreaFn ReadOutArea;
  VRS_MailFn ReceiveMail;
  VRS_AreaMaskFn ReleaseArea;
  VRS_AreaMaskFn RequestArea;
  VRS_ResetFn Reset;
  VRS_MailFn SendMail;
  VRS_SetDpramSizeFn SetDpramSize;
  VRS_WriteAreaFn WriteControlArea;
  VRS_WriteAreaFn WriteFieldbusArea;
  VRS_WriteAreaFn WriteInArea;
} VrsFastPaths;

enum { VRS_FAST_PATH_COUNT = 15 };

/* The module access handle. The eight addresses are dual-port memory
 * addresses below 4096, set on a parallel path only. */
struct VrsHandle {
  TpPath* Path;
  uint32_t InArea;
  uint32_t OutArea;
  uint32_t MailToModule;
  uint32_t MailFromModule;
  uint32_t FieldbusArea;
  uint32_t ControlArea;
  uint32_t AppRegister;
  uint32_t ModuleRegister;
  uint8_t ProviderCanWait; /* cleared for good once the provider cannot wait */
  void* ProviderModule;    /* the provider library's handle, as the router reports it */
  void* ProviderPath;      /* the provider's own path object */
  VrsFastPaths FastPaths;
  int32_t PathType;        /* 1 serial, 2 parallel */
  uint16_t SerialLinkOpen; /* 1 once the serial open frame was answered with 1 */
};

/* The exports (every one also takes a null handle and answers 10). */
typedef VrsResult(ZYM_CALL* VRS_SelectPathFn)(uint32_t pathId, VrsHandle** handle);
typedef VrsResult(ZYM_CALL* VRS_UserSelectPathFn)(uint32_t* pathId, VrsHandle** handle);
typedef VrsResult(ZYM_CALL* VRS_DestroyPathFn)(VrsHandle* h);
typedef VrsResult(ZYM_CALL* VRS_PathNameFn)(VrsHandle* h, const char** name);
typedef VrsResult(ZYM_CALL* VRS_ProviderSpecificCommandFn)(VrsHandle* h, PscBlock* block);
typedef VrsResult(ZYM_CALL* VRS_ParallelReadFn)(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length);
typedef VrsResult(ZYM_CALL* VRS_ParallelWriteFn)(VrsHandle* h, uint16_t address, const uint8_t* buffer,
                                                 uint16_t length);
typedef VrsResult(ZYM_CALL* VRS_ParallelVerifyReadFn)(VrsHandle* h, uint16_t address, uint8_t* buffer,
                                                      uint16_t length, uint16_t tries);
typedef VrsResult(ZYM_CALL* VRS_ParallelVerifyWriteFn)(VrsHandle* h, uint16_t address, const uint8_t* buffer,
                                                       uint16_t length, uint16_t tries);
typedef VrsResult(ZYM_CALL* VRS_SetApplicationLedFn)(VrsHandle* h, uint8_t led, uint8_t state);
/* VRS_ReadControlArea, VRS_ReadFieldbusArea, VRS_ReadInArea, VRS_ReadOutArea:
 * VRS_ReadAreaFn; VRS_WriteControlArea, VRS_WriteFieldbusArea,
 * VRS_WriteInArea: VRS_WriteAreaFn; VRS_RequestArea, VRS_ReleaseArea:
 * VRS_AreaMaskFn; VRS_SendMail, VRS_ReceiveMail: VRS_MailFn; VRS_ModuleInfo,
 * VRS_ModuleStatus, VRS_Reset, VRS_SetDpramSize as above. */

/* The exports of both module access libraries, and the fast paths a provider
 * defines, declared with the types above: a definition that differs does not
 * compile. */
VrsResult ZYM_CALL VRS_SelectPath(uint32_t pathId, VrsHandle** handle);
VrsResult ZYM_CALL VRS_UserSelectPath(uint32_t* pathId, VrsHandle** handle);
VrsResult ZYM_CALL VRS_DestroyPath(VrsHandle* h);
VrsResult ZYM_CALL VRS_PathName(VrsHandle* h, const char** name);
VrsResult ZYM_CALL VRS_ProviderSpecificCommand(VrsHandle* h, PscBlock* block);
VrsResult ZYM_CALL VRS_ParallelRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length);
VrsResult ZYM_CALL VRS_ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length);
VrsResult ZYM_CALL VRS_ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                                          uint16_t tries);
VrsResult ZYM_CALL VRS_ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length,
                                           uint16_t tries);
VrsResult ZYM_CALL VRS_SetApplicationLed(VrsHandle* h, uint8_t led, uint8_t state);
VrsResult ZYM_CALL VRS_ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ModuleStatus(VrsHandle* h, VrsModuleStatus* status, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReadControlArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                       uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReadFieldbusArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                        uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReadInArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                  uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReadOutArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                   uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_WriteControlArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                        uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_WriteFieldbusArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                         uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_WriteInArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                   uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_RequestArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReleaseArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs);
VrsResult ZYM_CALL VRS_SetDpramSize(VrsHandle* h, uint16_t size);

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
static_assert(sizeof(MailHeader) == 32);
static_assert(offsetof(MailHeader, DataSize) == 6);
static_assert(sizeof(Mail) == 288);
static_assert(sizeof(VrsModuleInfo) == 24);
static_assert(offsetof(VrsModuleInfo, ControlLong6) == 8);
static_assert(offsetof(VrsModuleInfo, BootloaderVersion) == 12);
static_assert(offsetof(VrsModuleInfo, ControlByte25) == 20);
static_assert(sizeof(VrsModuleStatus) == 13);
static_assert(offsetof(VrsModuleStatus, ControlBytes26) == 4);
static_assert(offsetof(VrsModuleStatus, ControlWord34) == 10);
static_assert(offsetof(VrsModuleStatus, ControlAreaFlag) == 12);
static_assert(sizeof(VrsFastPaths) == VRS_FAST_PATH_COUNT * sizeof(void*));
static_assert(offsetof(VrsHandle, InArea) == sizeof(void*));
static_assert(offsetof(VrsHandle, MailToModule) == sizeof(void*) + 8);
static_assert(offsetof(VrsHandle, AppRegister) == sizeof(void*) + 24);
static_assert(offsetof(VrsHandle, ModuleRegister) == sizeof(void*) + 28);
static_assert(offsetof(VrsHandle, ProviderCanWait) == sizeof(void*) + 32);
#endif

#endif
