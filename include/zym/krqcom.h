/* KRQCOM: the serial library through which the X-family plug-in talks to the
 * running firmware of an X-family gateway's carrier board, and the C boundary
 * of krqcom.so (loaded as "KRQCOM.dll").
 *
 * This krqcom.so speaks only the protocol documented here, which the
 * simulated gateway of sim/ also speaks; a real gateway needs the maker's
 * library with the same thirteen entry points.
 *
 * Port. KRQCOM_SerialNegotiation opens the named COM port (57600 baud, 8 data
 * bits, no parity, 1 stop bit, no flow control) and holds it, locked for this
 * process, until KRQCOM_Disconnect, the next negotiation or a port failure.
 * A negotiation first closes any connection the library holds; a failed one
 * leaves the port closed; KRQCOM_Disconnect always closes it, so the caller
 * may open the port itself afterwards.
 *
 * Commands. The host sends one ASCII line per command, ended by CR LF; the
 * gateway answers with one line, ended by CR LF. Lines the gateway prints
 * that are no answer (start-up messages) are skipped.
 *   HELLO <a> <b>  open a session; a and b are the two numbers handed to
 *                  KRQCOM_SerialNegotiation (6 and 0 in this protocol)
 *   JVER           the application's 50-byte version record
 *   VRVER          the firmware runtime's 50-byte version record
 *   FWDL           a firmware file follows as a YMODEM batch of one file;
 *                  the gateway installs it before it answers
 *   FORMAT         format the file system
 *   MKDIR <name>   create folder <name> in the current folder
 *   CD <name>      make <name> the current folder; "\" is the root
 *   PUT            a file follows as a YMODEM batch of one file and is stored
 *                  in the current folder under the name of the batch header
 *   REBOOT         restart the gateway; the session ends
 *   BYE            end the session
 * Folder names are 1 to 254 printable ASCII characters without spaces.
 * Answers:
 *   OK [data]      done; HELLO carries "KRQ <a>", JVER and VRVER the record
 *                  as 100 hex digits, the other commands nothing
 *   READY          (FWDL, PUT) the gateway waits for the YMODEM batch; after
 *                  the batch it answers once more with OK or ERR
 *   BUSY           the gateway cannot take the command now
 *   ERR <text>     refused
 * Input left over from an earlier command is dropped before each command; an
 * OK or READY that does not fit the command (see above) answers another one
 * and is passed over while the wait goes on.
 *
 * YMODEM. Standard YMODEM with CRC-16/XMODEM: the receiver asks with "C";
 * block 0 (128 bytes) holds the file name, a zero byte and the size in
 * decimal; data blocks of 1024 bytes (STX) are numbered from 1, the last
 * padded with 0x1A; EOT; then an empty block 0 ends the batch. Each block
 * waits up to 10 s for its answer; NAK or silence sends it again, ten such
 * errors or two CANs end the transfer.
 *
 * Version record (50 bytes): byte 0 record format (1), byte 1 kind (1
 * application, 2 runtime), byte 2 reserved, bytes 3, 4, 5 major, minor and
 * build, bytes 6 to 49 a zero-terminated description. The library copies it
 * as the gateway sent it.
 *
 * Calls are serialised inside the library; it starts no threads. */
#ifndef ZYM_KRQCOM_H
#define ZYM_KRQCOM_H

#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KrqcomResult;

enum {
  KRQCOM_OK = 0,
  KRQCOM_BUSY = 1,            /* the gateway answered BUSY; worth another try */
  KRQCOM_NOT_CONNECTED = 2,   /* no session: negotiate first */
  KRQCOM_PORT_ERROR = 3,      /* the port cannot be opened, failed or went away (session closed) */
  KRQCOM_NO_ANSWER = 4,       /* no answer in time */
  KRQCOM_REFUSED = 5,         /* the gateway answered ERR */
  KRQCOM_BAD_ARGUMENT = 6,    /* a null pointer, a wrong length, a name outside the rules */
  KRQCOM_FILE_ERROR = 7,      /* the local file cannot be read */
  KRQCOM_TRANSFER_FAILED = 8  /* the YMODEM transfer ended without success */
};

enum { KRQCOM_VERSION_SIZE = 50 };

/* The protocol numbers the X-family plug-in passes to the negotiation. */
enum { KRQCOM_PROTOCOL = 6, KRQCOM_FLAGS = 0 };

ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_SerialNegotiation(uint8_t protocol, const char* portName,
                                                                       uint8_t flags);
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Format(void);
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Reboot(void);
/* Answers 0 and does nothing. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_HwTest(void);
/* version: KRQCOM_VERSION_SIZE bytes. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_JavaVersion(uint8_t* version);
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_VRVersion(uint8_t* version);
/* Answers 0 and does nothing. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_AppStatus(void);
/* Sends the local file fullPath into the current folder as fileName. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_YModem(const char* fullPath, const char* fileName);
/* Sends the local file fullPath as firmware (named by its file-name part). */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_FwDownload(const char* fullPath);
/* Answers 0 and does nothing. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Serial(void);
/* name: the folder name followed by one zero; length counts that zero. */
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_MkDir(const char* name, uint8_t length);
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_ChangeDir(const char* name, uint8_t length);
ZYM_EXTERN_C ZYM_EXPORT KrqcomResult ZYM_CALL KRQCOM_Disconnect(void);

typedef KrqcomResult(ZYM_CALL* KRQCOM_SerialNegotiationFn)(uint8_t protocol, const char* portName, uint8_t flags);
typedef KrqcomResult(ZYM_CALL* KRQCOM_FormatFn)(void);
typedef KrqcomResult(ZYM_CALL* KRQCOM_RebootFn)(void);
typedef KrqcomResult(ZYM_CALL* KRQCOM_HwTestFn)(void);
typedef KrqcomResult(ZYM_CALL* KRQCOM_JavaVersionFn)(uint8_t* version);
typedef KrqcomResult(ZYM_CALL* KRQCOM_VRVersionFn)(uint8_t* version);
typedef KrqcomResult(ZYM_CALL* KRQCOM_AppStatusFn)(void);
typedef KrqcomResult(ZYM_CALL* KRQCOM_YModemFn)(const char* fullPath, const char* fileName);
typedef KrqcomResult(ZYM_CALL* KRQCOM_FwDownloadFn)(const char* fullPath);
typedef KrqcomResult(ZYM_CALL* KRQCOM_SerialFn)(void);
typedef KrqcomResult(ZYM_CALL* KRQCOM_MkDirFn)(const char* name, uint8_t length);
typedef KrqcomResult(ZYM_CALL* KRQCOM_ChangeDirFn)(const char* name, uint8_t length);
typedef KrqcomResult(ZYM_CALL* KRQCOM_DisconnectFn)(void);

#ifdef __cplusplus
}
#endif

#endif
