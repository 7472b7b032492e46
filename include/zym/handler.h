/* Package handler contract: file handlers (read a firmware file as
 * address-tagged records) and module handlers (carry those records to a
 * module over a serial router path, one protocol step per call).
 *
 * Callers load both libraries from the folder a package was extracted to,
 * fetch the names below, drive them and free them after each firmware file.
 * A handler library serves one file or one download at a time. */
#ifndef ZYM_HANDLER_H
#define ZYM_HANDLER_H

#include <stddef.h>
#include <stdint.h>

#include "zym/platform.h"
#include "zym/router.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* One record of a firmware file, in storage the caller owns. */
typedef struct FwRecord {
  uint32_t Address;  /* module address of Data[0], host order */
  uint8_t Length;    /* 1..255 data bytes; 0 marks the end of the file */
  uint8_t Data[255]; /* bytes beyond Length have no meaning */
} FwRecord;

/* Optional header block of GetFwFileHeader: Size is set to 20 by the caller,
 * which zeroes the block first. No handler of the toolset fills it. */
typedef struct FwFileHeader {
  uint32_t Size;
  uint32_t Values[4];
} FwFileHeader;

#pragma pack(pop)

/* Result of DoDownload. */
typedef int32_t DownloadStep;
enum { DOWNLOAD_STEP_AGAIN = 0, DOWNLOAD_STEP_DONE = 1, DOWNLOAD_STEP_FAILED = 2 };

/* Nonzero: a record was delivered (possibly the end record of length 0);
 * zero: the file cannot be read further. Every caller hands the file
 * handler's own GetNextFwRecord to the module handler as this callback. */
typedef uint8_t(ZYM_CALL* FwRecordCallback)(FwRecord* record);
/* Progress and failure texts of a module handler. */
typedef void(ZYM_CALL* HandlerMessageCallback)(const char* text);

/* File handler. */
typedef uint8_t(ZYM_CALL* OpenFwFileFn)(const char* path, const char* options);
typedef int32_t(ZYM_CALL* ResetFwFileFn)(void);
typedef void(ZYM_CALL* CloseFwFileFn)(void);
typedef const char*(ZYM_CALL* GetFwFileTypeFn)(void);
typedef const char*(ZYM_CALL* GetFwFileExtFn)(void);
typedef const char*(ZYM_CALL* GetErrorStringFn)(void);
typedef uint8_t(ZYM_CALL* GetNextFwRecordFn)(FwRecord* record);
/* Data bytes of the whole file, or -1 when it does not parse; the argument
 * is not read. */
typedef int32_t(ZYM_CALL* ValidateFwFileFn)(void* unused);
/* Optional names a handler may offer. */
typedef uint8_t(ZYM_CALL* GetFwFileHeaderFn)(FwFileHeader* header);
typedef void(ZYM_CALL* InitialiseVRXCOMPORTFn)(const char* text);

/* Module handler. */
typedef int32_t(ZYM_CALL* InitialiseFn)(FwRecordCallback next, HandlerMessageCallback message, TpPath* path,
                                        const char* moduleOptions);
typedef DownloadStep(ZYM_CALL* DoDownloadFn)(void);
typedef uint32_t(ZYM_CALL* GetBytesTransferredFn)(void);
typedef void(ZYM_CALL* AbortFn)(void);

#define HANDLER_OPEN_FW_FILE "OpenFwFile"
#define HANDLER_OPEN_FW_FILE_EX "OpenFwFileEx"
#define HANDLER_RESET_FW_FILE "ResetFwFile"
#define HANDLER_CLOSE_FW_FILE "CloseFwFile"
#define HANDLER_GET_FW_FILE_TYPE "GetFwFileType"
#define HANDLER_GET_FW_FILE_EXT "GetFwFileExt"
#define HANDLER_GET_ERROR_STRING "GetErrorString"
#define HANDLER_GET_NEXT_FW_RECORD "GetNextFwRecord"
#define HANDLER_VALIDATE_FW_FILE "ValidateFwFile"
#define HANDLER_GET_FW_FILE_HEADER "GetFwFileHeader"
#define HANDLER_INITIALISE_VRXCOMPORT "InitialiseVRXCOMPORT"
#define HANDLER_INITIALISE "Initialise"
#define HANDLER_DO_DOWNLOAD "DoDownload"
#define HANDLER_GET_BYTES_TRANSFERRED "GetBytesTransferred"
#define HANDLER_ABORT "Abort"

/* The exports, declared with the types above: a definition that differs
 * does not compile. */
uint8_t ZYM_CALL OpenFwFile(const char* path, const char* options);
int32_t ZYM_CALL ResetFwFile(void);
void ZYM_CALL CloseFwFile(void);
const char* ZYM_CALL GetFwFileType(void);
const char* ZYM_CALL GetFwFileExt(void);
const char* ZYM_CALL GetErrorString(void);
uint8_t ZYM_CALL GetNextFwRecord(FwRecord* record);
int32_t ZYM_CALL ValidateFwFile(void* unused);
uint8_t ZYM_CALL GetFwFileHeader(FwFileHeader* header);
void ZYM_CALL InitialiseVRXCOMPORT(const char* text);
int32_t ZYM_CALL Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path,
                            const char* moduleOptions);
DownloadStep ZYM_CALL DoDownload(void);
uint32_t ZYM_CALL GetBytesTransferred(void);
void ZYM_CALL Abort(void);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(FwRecord) == 260, "FwRecord is 260 bytes");
static_assert(offsetof(FwRecord, Length) == 4, "Length at 4");
static_assert(offsetof(FwRecord, Data) == 5, "Data at 5");
static_assert(sizeof(FwFileHeader) == 20, "FwFileHeader is 20 bytes");
#else
_Static_assert(sizeof(FwRecord) == 260, "FwRecord is 260 bytes");
_Static_assert(sizeof(FwFileHeader) == 20, "FwFileHeader is 20 bytes");
#endif

#endif
