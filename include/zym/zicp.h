/* ZICP: the broadcast protocol on UDP port 3250 with which a host finds the
 * network-interface modules on its local network and changes the IP
 * configuration of one of them, and the C boundary of the library zicp.
 *
 * Both records cross the boundary as raw memory; their offsets are fixed.
 * Numbers inside them are little-endian; an IPv4 address has the first octet
 * of its dotted form in bits 31-24.
 *
 * Sockets on Linux. A socket bound to one adapter's address hears no
 * broadcasts, so each adapter slot has its own socket bound to 0.0.0.0:3250
 * with SO_BINDTODEVICE set to the interface that holds the adapter's address
 * (slot 0 at load has no device and hears every interface). When two slots
 * resolve to one interface only the lower one reads, so one datagram gives one
 * event. Where the system refuses SO_BINDTODEVICE the library falls back to
 * one socket on 0.0.0.0:3250 with IP_PKTINFO: it keeps the datagrams that
 * arrived on a slot's interface and sends per slot with sendmsg and the
 * interface index. Requests go to the limited broadcast 255.255.255.255 out
 * of the slot's interface ($ZYM_NET_BROADCAST replaces it for tests).
 *
 * Queues. Both queues are capped (ZICP_RESPONSE_QUEUE_CAP records,
 * ZICP_INVPSWD_QUEUE_CAP MACs); when one is full the oldest entry is dropped
 * to make room for the new one.
 *
 * Results. Every function returns 1 for success and 0 for an empty queue or a
 * failure. ZICP_SendConfigure is the one departure from "always 1": it returns
 * 0 when the request is refused (a text field with ';' or a character outside
 * printable ASCII, no NUL inside its width, or a text beyond the wire limits)
 * or when any send failed; it tries every slot.
 *
 * Passwords travel in clear text because the modules require it; the library
 * never logs them and wipes its request buffers after sending. */
#ifndef ZYM_ZICP_H
#define ZYM_ZICP_H

#include <stddef.h>
#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZICP_PORT 3250
#define ZICP_MAX_ADAPTERS 64
#define ZICP_MAX_DATAGRAM 1500
#define ZICP_RESPONSE_QUEUE_CAP 4096
#define ZICP_INVPSWD_QUEUE_CAP 1024
/* A configure text: at most 99 characters per piece, 399 in all. */
#define ZICP_MAX_PIECE 99
#define ZICP_MAX_CONFIGURE_TEXT 399

/* One module's answer to a scan. Before parsing every byte is 0xFF and every
 * present flag 0; a field whose key is missing keeps its 0xFF bytes. */
typedef struct ModuleRecord {
  uint8_t ProtocolMajor;
  uint8_t ProtocolMinor;
  uint8_t ProtocolPresent;
  char FbType[128];
  uint8_t FbTypePresent;
  uint8_t ModuleMajor;
  uint8_t ModuleMinor;
  uint16_t ModuleBuild;
  uint8_t ModuleVersionPresent;
  uint8_t Mac[6];
  uint8_t MacPresent;
  uint32_t Ip;
  uint8_t IpPresent;
  uint8_t Reserved1[3];
  uint32_t SubnetMask;
  uint8_t SubnetMaskPresent;
  uint8_t Reserved2[3];
  uint32_t Gateway;
  uint8_t GatewayPresent;
  uint8_t Dhcp;              /* 0 off, 1 on, 0xFF any other text */
  uint8_t DhcpPresent;
  uint8_t PasswordProtected; /* 0 off, 1 on, 0xFF any other text */
  uint8_t PasswordProtectedPresent;
  char HostName[128];
  uint8_t HostNamePresent;
  uint8_t Reserved3[2];
  uint32_t Dns1;
  uint8_t Dns1Present;
  uint8_t Reserved4[3];
  uint32_t Dns2;
  uint8_t Dns2Present;
  uint8_t Reserved5[3];
} ModuleRecord;

/* One configure request, filled by the caller of ZICP_SendConfigure. An
 * address of 0xFFFFFFFF is left out of the text. */
typedef struct ConfigureRequest {
  uint8_t Mac[6];
  char Password[128];     /* current password; empty = not sent */
  uint8_t ChangePassword; /* 1 = send NewPassword */
  char NewPassword[128];
  uint8_t Reserved1;
  uint32_t Ip;
  uint32_t SubnetMask;
  uint32_t Gateway;
  uint8_t Dhcp;           /* 0 off, 1 on, other = not sent */
  char HostName[131];     /* empty = an empty host name is sent */
  uint32_t Dns1;
  uint32_t Dns2;
} ConfigureRequest;

#ifdef __cplusplus
#define ZICP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZICP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
ZICP_STATIC_ASSERT(sizeof(ModuleRecord) == 316, "ModuleRecord size");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, FbType) == 3, "FbType");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, FbTypePresent) == 131, "FbTypePresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, ModuleBuild) == 134, "ModuleBuild");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, ModuleVersionPresent) == 136, "ModuleVersionPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Mac) == 137, "Mac");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, MacPresent) == 143, "MacPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Ip) == 144, "Ip");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, IpPresent) == 148, "IpPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, SubnetMask) == 152, "SubnetMask");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, SubnetMaskPresent) == 156, "SubnetMaskPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Gateway) == 160, "Gateway");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, GatewayPresent) == 164, "GatewayPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Dhcp) == 165, "Dhcp");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, DhcpPresent) == 166, "DhcpPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, PasswordProtected) == 167, "PasswordProtected");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, PasswordProtectedPresent) == 168, "PasswordProtectedPresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, HostName) == 169, "HostName");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, HostNamePresent) == 297, "HostNamePresent");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Dns1) == 300, "Dns1");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Dns1Present) == 304, "Dns1Present");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Dns2) == 308, "Dns2");
ZICP_STATIC_ASSERT(offsetof(ModuleRecord, Dns2Present) == 312, "Dns2Present");
ZICP_STATIC_ASSERT(sizeof(ConfigureRequest) == 416, "ConfigureRequest size");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Password) == 6, "Password");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, ChangePassword) == 134, "ChangePassword");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, NewPassword) == 135, "NewPassword");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Ip) == 264, "Ip");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, SubnetMask) == 268, "SubnetMask");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Gateway) == 272, "Gateway");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Dhcp) == 276, "Dhcp");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, HostName) == 277, "HostName");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Dns1) == 408, "Dns1");
ZICP_STATIC_ASSERT(offsetof(ConfigureRequest, Dns2) == 412, "Dns2");

/* What the callback is told. */
typedef enum ZicpEvent {
  ZicpAnswer = 1,               /* one module answer was queued */
  ZicpReconfigured = 2,         /* a "Reconfigured:" text arrived */
  ZicpInvalidPassword = 3,      /* an "Invalid Password:" text arrived, its MAC was queued */
  ZicpInvalidConfiguration = 4  /* an "Invalid Configuration:" text arrived */
} ZicpEvent;

/* Called on the library's worker thread with its lock held; it may call the
 * library (ZICP_Stop from here only asks the worker to end) and must not block. */
typedef void(ZYM_CDECL* ZicpCallback)(int32_t event);

/* The shell's version record, filled by DllGetVersion. */
typedef struct ZicpDllVersionInfo {
  uint32_t cbSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformID;
} ZicpDllVersionInfo;
#define ZICP_DLLVER_PLATFORM_WINDOWS 1

ZYM_EXPORT int32_t ZYM_CALL ZICP_GetResponse(ModuleRecord* record);
ZYM_EXPORT int32_t ZYM_CALL ZICP_GetInvPswdMacId(uint8_t* mac);
ZYM_EXPORT int32_t ZYM_CALL ZICP_RemoveFirstInvPswdMacId(void);
ZYM_EXPORT int32_t ZYM_CALL ZICP_Start(void);
ZYM_EXPORT int32_t ZYM_CALL ZICP_SendModuleScan(void);
ZYM_EXPORT int32_t ZYM_CALL ZICP_SendConfigure(const ConfigureRequest* request);
ZYM_EXPORT ZicpCallback ZYM_CALL ZICP_RegisterCallBack(ZicpCallback callback);
ZYM_EXPORT int32_t ZYM_CALL DllGetVersion(ZicpDllVersionInfo* info);
ZYM_EXPORT int32_t ZYM_CALL ZICP_Stop(void);
ZYM_EXPORT int32_t ZYM_CALL ZICP_SetNetworkDevice(uint32_t index, const char* address);

/* The ten exports as the caller fetches them by name. */
typedef int32_t(ZYM_CALL* PFN_ZICP_GetResponse)(ModuleRecord* record);
typedef int32_t(ZYM_CALL* PFN_ZICP_GetInvPswdMacId)(uint8_t* mac);
typedef int32_t(ZYM_CALL* PFN_ZICP_RemoveFirstInvPswdMacId)(void);
typedef int32_t(ZYM_CALL* PFN_ZICP_Start)(void);
typedef int32_t(ZYM_CALL* PFN_ZICP_SendModuleScan)(void);
typedef int32_t(ZYM_CALL* PFN_ZICP_SendConfigure)(const ConfigureRequest* request);
typedef ZicpCallback(ZYM_CALL* PFN_ZICP_RegisterCallBack)(ZicpCallback callback);
typedef int32_t(ZYM_CALL* PFN_DllGetVersion)(ZicpDllVersionInfo* info);
typedef int32_t(ZYM_CALL* PFN_ZICP_Stop)(void);
typedef int32_t(ZYM_CALL* PFN_ZICP_SetNetworkDevice)(uint32_t index, const char* address);

#ifdef __cplusplus
}
#endif

#endif
