/* The driver installer drvsetup: one exported function that installs a
 * device driver from an INF file for a hardware id, and the two setup
 * functions it binds at run time by name.
 *
 * drvsetup first asks the device-installation library ("newdev.dll") to
 * update the driver of the devices that carry the hardware id; when there is
 * no id, or that library, its function or the update fails, it copies the INF
 * into the driver store through the setup library ("setupapi.dll").
 *
 * On Linux no driver is installed: the newdev.so that ships here never
 * updates a device (its update always fails), and the setupapi.so that ships
 * here keeps the INF, unread and unexecuted, as oem<N>.inf in the store folder
 * $ZYM_DRIVER_STORE (default: the common application-data folder +
 * "ZYM/DriverStore/"). So drvsetup answers 0 or 4 here. */
#ifndef ZYM_DRVSETUP_H
#define ZYM_DRVSETUP_H

#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of drvsetup. */
enum DriverInstallResult {
  DRVSETUP_INSTALLED = 0,          /* installed, no restart needed */
  DRVSETUP_INSTALLED_RESTART = 1,  /* installed; the system asks for a restart */
  DRVSETUP_NO_SETUP_LIBRARY = 2,   /* loading the setup library failed */
  DRVSETUP_NO_COPY_FUNCTION = 3,   /* the setup library lacks its INF-copy function */
  DRVSETUP_COPY_FAILED = 4         /* copying the INF file failed */
};

/* infPath: full path of the INF file; hardwareId: may be null (or empty),
 * then the INF is only copied into the driver store. */
ZYM_EXPORT int32_t ZYM_CALL drvsetup(const char* infPath, const char* hardwareId);
typedef int32_t(ZYM_CALL* DrvsetupFn)(const char* infPath, const char* hardwareId);

/* ---- The setup functions drvsetup binds ---- */

#define DRVSETUP_NEWDEV_LIBRARY "newdev.dll"
#define DRVSETUP_SETUPAPI_LIBRARY "setupapi.dll"

/* Install flag: install the driver even when the present one looks as good. */
#define INSTALLFLAG_FORCE 0x00000001u
/* Media type: the INF's source media is a path. */
#define SPOST_PATH 1u

/* Updates the driver of every present device with hardwareId from the INF.
 * Returns nonzero on success; *rebootRequired (may be null) is set nonzero
 * when a restart is needed. */
typedef int32_t(ZYM_CALL* UpdateDriverForPlugAndPlayDevicesAFn)(void* hwndParent, const char* hardwareId,
                                                                 const char* fullInfPath, uint32_t installFlags,
                                                                 int32_t* rebootRequired);

/* Copies an INF into the driver store under a name of the store's choosing.
 * The output buffers (the stored file's name, the size it needs, a pointer to
 * its file-name part) may each be null. Returns nonzero on success. */
typedef int32_t(ZYM_CALL* SetupCopyOEMInfAFn)(const char* sourceInfFileName, const char* oemSourceMediaLocation,
                                              uint32_t oemSourceMediaType, uint32_t copyStyle,
                                              char* destinationInfFileName, uint32_t destinationInfFileNameSize,
                                              uint32_t* requiredSize, char** destinationInfFileNameComponent);

#ifdef __cplusplus
}
#endif

#endif
