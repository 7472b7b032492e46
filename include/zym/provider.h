/* Transport-provider boundary: the exports every transport provider offers to
 * the router, the configuration blocks stored with each path, the
 * provider-specific command block and the result codes that router and
 * providers share.
 *
 * A provider is a shared library loaded by the router by bare file name. It
 * exports these plain names (extern "C", ZYM_CALL), the path object first:
 *   always:   CreatePath, DestroyPath, GetConfig, SetConfig, UserConfig,
 *             ProviderSpecificCommand
 *   parallel: ParallelOpen, ParallelClose, ParallelRead, ParallelWrite,
 *             ParallelVerifyRead, ParallelVerifyWrite
 *   serial:   SerialOpen, SerialClose, SerialRead, SerialWrite,
 *             SerialGetInAmount, SerialGetOutAmount
 * and may export VRS_ functions of its own, which it confirms through
 * provider-specific command 5. */
#ifndef ZYM_PROVIDER_H
#define ZYM_PROVIDER_H

#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ProviderResult: one 32-bit code space with the router's TpResult. */
typedef int32_t ProviderResult;
enum {
  PR_OK = 0,
  PR_FAILED = 1,          /* unspecified failure */
  PR_SYSTEM = 2,          /* a function of the operating system failed */
  PR_MEMORY = 3,          /* out of memory, or mapping the window failed */
  PR_CONFIG = 4,          /* block of the wrong size, path type not served */
  PR_CANCELLED = 5,       /* the engineer cancelled a dialog */
  PR_WINDOW_TOO_LARGE = 6,
  PR_OPEN_FAILED = 7,     /* channel already open, device not opened, configure while open */
  PR_NO_HARDWARE = 8,     /* no link, no answer in time, no board */
  PR_VERIFY_FAILED = 9,
  PR_NOT_OPEN = 10,
  PR_INVALID_PATH_ID = 11, /* router only */
  PR_NO_FUNCTION = 12      /* router only */
};

/* Path types; the router's dialog also takes them as a mask (bit 0 serial,
 * bit 1 parallel). */
enum { PATH_TYPE_SERIAL = 1, PATH_TYPE_PARALLEL = 2 };

#pragma pack(push, 1)

/* The bytes stored as a path's "Configuration" value: a little-endian size
 * word (the whole block, this word included), then the provider's data. A
 * path that was never configured holds 02 00. */
typedef struct PathConfigBlock {
  uint16_t Size;
} PathConfigBlock;

/* Block of the Ethernet provider. All numbers little-endian except
 * HostAddress (first octet first). */
typedef struct EthPathConfig {
  uint16_t Size;        /* 20 */
  uint16_t Reserved;
  uint8_t HostAddress[4]; /* default 127.0.0.1 */
  uint32_t RemotePath;  /* default 0 */
  uint16_t TcpDelay;    /* default 5 ms */
  uint16_t Latency;     /* default 250 ms */
  uint16_t KeepAlive;   /* default 10000 ms */
  uint16_t Port;        /* default 7412 */
} EthPathConfig;

/* Block of the PCI provider. */
typedef struct PciPathConfig {
  uint16_t Size;        /* 6 */
  uint8_t Bus;
  uint8_t Slot;
  uint8_t UseInterrupt; /* nonzero: wait for register changes by interrupt */
  uint8_t Reserved;
} PciPathConfig;

/* Block of the serial provider. Readers outside the provider rely on ComPort
 * at bytes 2-3 and on the gateway bytes 4 and 5. */
typedef struct SerialPathConfig {
  uint16_t Size;          /* 8 */
  uint16_t ComPort;       /* n of "COMn"; default 1 */
  uint8_t GatewaySlot;    /* default 1 */
  uint8_t GatewayTimeout; /* seconds; default 2 */
  uint8_t Reserved[2];
} SerialPathConfig;

enum { ETH_PATH_CONFIG_SIZE = 20, PCI_PATH_CONFIG_SIZE = 6, SERIAL_PATH_CONFIG_SIZE = 8 };

/* Provider-specific command, owned by the caller and rewritten by the
 * provider: Code in, answer code out; Length and Data likewise. Callers give
 * room for 256 data bytes (a command 5 name is followed by its zero). */
typedef struct PscBlock {
  uint32_t Code;
  uint8_t Length;
  uint8_t Data[256];
} PscBlock;

#pragma pack(pop)

/* Command codes. */
enum {
  PSC_RESET_LINE = 1,      /* 1 byte: line state 0 or 1 */
  PSC_WAIT_INDICATION = 2, /* u16 LE: longest wait in ms */
  PSC_APPLICATION_LED = 3, /* 2 bytes: LED number (0), state 0..2 */
  PSC_SERVES_VRS = 5       /* name of a VRS_ function, without its zero */
};

/* Answer codes written into Code. For PSC_SERVES_VRS, 0 means yes. */
enum {
  PSC_ANSWER_DONE = 0,
  PSC_ANSWER_NOT_SUPPORTED = 1,
  PSC_ANSWER_WRONG_LENGTH = 2,
  PSC_ANSWER_TIMEOUT = 3,
  PSC_ANSWER_BAD_PARAMETER = 4
};
#define PSC_ANSWER_REGISTER_READ 0x08000000u
#define PSC_ANSWER_REGISTER_WRITE 0x08000001u
#define PSC_ANSWER_IRQ_DISABLE 0x08000002u
#define PSC_ANSWER_IRQ_WAIT 0x08000003u

/* Types of the provider exports, in the order the router keeps them. */
typedef ProviderResult(ZYM_CALL* CreatePathFn)(void** path);
typedef ProviderResult(ZYM_CALL* SetConfigFn)(void* path, const PathConfigBlock* block);
typedef ProviderResult(ZYM_CALL* DestroyPathFn)(void* path);
typedef ProviderResult(ZYM_CALL* ProviderSpecificCommandFn)(void* path, PscBlock* block);
typedef ProviderResult(ZYM_CALL* ParallelOpenFn)(void* path, uint16_t dpmSize);
typedef ProviderResult(ZYM_CALL* ParallelCloseFn)(void* path);
typedef ProviderResult(ZYM_CALL* ParallelWriteFn)(void* path, uint16_t address, const uint8_t* buffer,
                                                  uint16_t length);
typedef ProviderResult(ZYM_CALL* ParallelReadFn)(void* path, uint16_t address, uint8_t* buffer, uint16_t length);
typedef ProviderResult(ZYM_CALL* ParallelVerifyWriteFn)(void* path, uint16_t address, const uint8_t* buffer,
                                                        uint16_t length, uint16_t tries);
typedef ProviderResult(ZYM_CALL* ParallelVerifyReadFn)(void* path, uint16_t address, uint8_t* buffer,
                                                       uint16_t length, uint16_t tries);
/* parity: 0 none, 1 odd, 2 even; stopBits: 0 one, 2 two. */
typedef ProviderResult(ZYM_CALL* SerialOpenFn)(void* path, uint32_t baud, uint8_t dataBits, uint8_t parity,
                                               uint8_t stopBits);
typedef ProviderResult(ZYM_CALL* SerialCloseFn)(void* path);
/* *count: in the bytes to send, out the bytes accepted. */
typedef ProviderResult(ZYM_CALL* SerialWriteFn)(void* path, const uint8_t* buffer, uint16_t* count,
                                                uint16_t timeoutMs);
/* *count: in the room in buffer, out the bytes read. */
typedef ProviderResult(ZYM_CALL* SerialReadFn)(void* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
typedef ProviderResult(ZYM_CALL* SerialGetInAmountFn)(void* path, uint16_t* amount);
typedef ProviderResult(ZYM_CALL* SerialGetOutAmountFn)(void* path, uint16_t* amount);
/* Used by the path dialog's configuration step. */
typedef ProviderResult(ZYM_CALL* GetConfigFn)(void* path, PathConfigBlock** block);
typedef ProviderResult(ZYM_CALL* UserConfigFn)(void* path, int32_t pathType);

/* The exports, declared with the types above: a definition that differs
 * does not compile. */
ProviderResult ZYM_CALL CreatePath(void** path);
ProviderResult ZYM_CALL SetConfig(void* path, const PathConfigBlock* block);
ProviderResult ZYM_CALL DestroyPath(void* path);
ProviderResult ZYM_CALL ProviderSpecificCommand(void* path, PscBlock* block);
ProviderResult ZYM_CALL ParallelOpen(void* path, uint16_t dpmSize);
ProviderResult ZYM_CALL ParallelClose(void* path);
ProviderResult ZYM_CALL ParallelWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length);
ProviderResult ZYM_CALL ParallelRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length);
ProviderResult ZYM_CALL ParallelVerifyWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length,
                                            uint16_t tries);
ProviderResult ZYM_CALL ParallelVerifyRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length,
                                           uint16_t tries);
ProviderResult ZYM_CALL SerialOpen(void* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
ProviderResult ZYM_CALL SerialClose(void* path);
ProviderResult ZYM_CALL SerialWrite(void* path, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
ProviderResult ZYM_CALL SerialRead(void* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
ProviderResult ZYM_CALL SerialGetInAmount(void* path, uint16_t* amount);
ProviderResult ZYM_CALL SerialGetOutAmount(void* path, uint16_t* amount);
ProviderResult ZYM_CALL GetConfig(void* path, PathConfigBlock** block);
ProviderResult ZYM_CALL UserConfig(void* path, int32_t pathType);

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
static_assert(sizeof(PathConfigBlock) == 2);
static_assert(sizeof(EthPathConfig) == 20);
static_assert(offsetof(EthPathConfig, HostAddress) == 4);
static_assert(offsetof(EthPathConfig, RemotePath) == 8);
static_assert(offsetof(EthPathConfig, TcpDelay) == 12);
static_assert(offsetof(EthPathConfig, Latency) == 14);
static_assert(offsetof(EthPathConfig, KeepAlive) == 16);
static_assert(offsetof(EthPathConfig, Port) == 18);
static_assert(sizeof(PciPathConfig) == 6);
static_assert(offsetof(PciPathConfig, Bus) == 2);
static_assert(offsetof(PciPathConfig, Slot) == 3);
static_assert(offsetof(PciPathConfig, UseInterrupt) == 4);
static_assert(sizeof(SerialPathConfig) == 8);
static_assert(offsetof(SerialPathConfig, ComPort) == 2);
static_assert(offsetof(SerialPathConfig, GatewaySlot) == 4);
static_assert(offsetof(SerialPathConfig, GatewayTimeout) == 5);
static_assert(sizeof(PscBlock) == 261);
static_assert(offsetof(PscBlock, Length) == 4);
static_assert(offsetof(PscBlock, Data) == 5);
#endif

#endif
