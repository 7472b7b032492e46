/* Package database library pkgstore: unpacks firmware packages (cabinet
 * archives) and keeps an XML catalogue of the package versions imported.
 *
 * The extraction pair (ExtractCabArchive, FreeExtractedCabArchiveList) is
 * what the toolset itself calls; the database functions serve a firmware
 * manager outside the toolset.
 *
 * Every list handed out is circular and doubly linked with a head node that
 * carries no data (its texts are null): an empty list is a head whose next
 * and prev point to itself. Lists, nodes and texts belong to pkgstore; the
 * caller reads them and gives them back only through the matching free
 * function, which also clears the caller's pointer. */
#ifndef ZYM_PKGSTORE_H
#define ZYM_PKGSTORE_H

#include <stddef.h>
#include <stdint.h>

#include "zym/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One file written by an extraction. */
typedef struct ExtractedFileEntry {
  struct ExtractedFileEntry* next; /* the last node points to the head */
  struct ExtractedFileEntry* prev; /* the head points to the last node */
  char* path; /* extraction folder + member name ('\' as '/'); null in the head */
} ExtractedFileEntry;

/* One file of a firmware version found by a search. */
typedef struct FeasibleFileEntry {
  struct FeasibleFileEntry* next;
  struct FeasibleFileEntry* prev;
  char* FILE_NAME;
  char* MODULE_DLL;
  char* MODULE_OPTIONS;
  char* FILE_DLL;
  char* FILE_OPTIONS;
} FeasibleFileEntry;

/* One firmware version found by a search; the list runs newest release
 * first. The head has null texts and a null file list; every other entry
 * has its own file list (a head, possibly with no entries). */
typedef struct FeasibleFwEntry {
  struct FeasibleFwEntry* next;
  struct FeasibleFwEntry* prev;
  char* PACKAGE;              /* file name of the package, without folder */
  char* PACKAGE_NAME;
  char* PACKAGE_VERSION;
  char* PACKAGE_RELEASE_DATE;
  char* PACKAGE_RELEASE_NOTE;
  char* MODULE_ID;            /* id texts of its PackageItem, as stored */
  char* NETWORK_ID;
  char* HARDWARE_FUNC_ID;
  char* MODULE_NAME;          /* name stored for MODULE_ID, or "" */
  char* NETWORK_NAME;         /* name stored for NETWORK_ID, or "" */
  FeasibleFileEntry* files;   /* head of the version's file list */
} FeasibleFwEntry;

/* An open package database (opaque). */
typedef struct PackageDb* PackageDbHandle;

/* Database: null when the file cannot be created or loaded. */
typedef PackageDbHandle(ZYM_CALL* OpenXmlDatabaseFn)(const char* databasePath);
/* Saves and releases; a null handle does nothing. */
typedef void(ZYM_CALL* CloseXmlDatabaseFn)(PackageDbHandle db);
/* Folder that imports (and extractions without a destination) unpack into. */
typedef void(ZYM_CALL* SetTempDirFn)(const char* folder);
/* Nonzero when the package was imported completely. */
typedef uint8_t(ZYM_CALL* ImportFirmwarePackageFn)(PackageDbHandle db, const char* cabinetPath);
/* Versions fitting the ids (-1 = any), newest first; never null. */
typedef FeasibleFwEntry*(ZYM_CALL* FetchFeasibleFirmwareFn)(PackageDbHandle db, int16_t moduleId,
                                                            int16_t networkId, int16_t hardwareFuncId);
typedef void(ZYM_CALL* FreeFeasibleFwListFn)(FeasibleFwEntry** list);

/* Extraction: the head of the list of written files, null on failure (then
 * nothing the call wrote is left behind). A cabinet whose members declare
 * more than 256 MiB in all is refused before anything is written. A null
 * destination unpacks into the temporary folder. */
typedef ExtractedFileEntry*(ZYM_CALL* ExtractCabArchiveFn)(const char* cabinetPath, const char* destination);
/* Frees the list (deleting the listed files when deleteFiles is nonzero) and
 * sets *list to null; a null list pointer does nothing. */
typedef void(ZYM_CALL* FreeExtractedCabArchiveListFn)(ExtractedFileEntry** list, uint8_t deleteFiles);

#define PKGSTORE_OPEN_XML_DATABASE "OpenXmlDatabase"
#define PKGSTORE_CLOSE_XML_DATABASE "CloseXmlDatabase"
#define PKGSTORE_SET_TEMP_DIR "SetTempDir"
#define PKGSTORE_IMPORT_FIRMWARE_PACKAGE "ImportFirmwarePackage"
#define PKGSTORE_FETCH_FEASIBLE_FIRMWARE "FetchFeasibleFirmware"
#define PKGSTORE_FREE_FEASIBLE_FW_LIST "FreeFeasibleFwList"
#define PKGSTORE_EXTRACT_CAB_ARCHIVE "ExtractCabArchive"
#define PKGSTORE_FREE_EXTRACTED_CAB_ARCHIVE_LIST "FreeExtractedCabArchiveList"

/* Library name as callers write it ("pkgstore.dll" maps to pkgstore.so). */
#define PKGSTORE_LIBRARY_NAME "pkgstore.dll"

/* The exports, declared with the types above: a definition that differs
 * does not compile. */
PackageDbHandle ZYM_CALL OpenXmlDatabase(const char* databasePath);
void ZYM_CALL CloseXmlDatabase(PackageDbHandle db);
void ZYM_CALL SetTempDir(const char* folder);
uint8_t ZYM_CALL ImportFirmwarePackage(PackageDbHandle db, const char* cabinetPath);
FeasibleFwEntry* ZYM_CALL FetchFeasibleFirmware(PackageDbHandle db, int16_t moduleId, int16_t networkId,
                                               int16_t hardwareFuncId);
void ZYM_CALL FreeFeasibleFwList(FeasibleFwEntry** list);
ExtractedFileEntry* ZYM_CALL ExtractCabArchive(const char* cabinetPath, const char* destination);
void ZYM_CALL FreeExtractedCabArchiveList(ExtractedFileEntry** list, uint8_t deleteFiles);

#ifdef __cplusplus
}  /* extern "C" */
#define ZYM_PKGSTORE_ASSERT(cond, text) static_assert(cond, text)
#else
#define ZYM_PKGSTORE_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Records of native pointers: 3, 7 and 13 pointers, no padding. */
ZYM_PKGSTORE_ASSERT(sizeof(ExtractedFileEntry) == 3 * sizeof(void*), "ExtractedFileEntry is three pointers");
ZYM_PKGSTORE_ASSERT(offsetof(ExtractedFileEntry, path) == 2 * sizeof(void*), "path after next and prev");
ZYM_PKGSTORE_ASSERT(sizeof(FeasibleFileEntry) == 7 * sizeof(void*), "FeasibleFileEntry is seven pointers");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFileEntry, FILE_NAME) == 2 * sizeof(void*), "FILE_NAME third");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFileEntry, FILE_OPTIONS) == 6 * sizeof(void*), "FILE_OPTIONS last");
ZYM_PKGSTORE_ASSERT(sizeof(FeasibleFwEntry) == 13 * sizeof(void*), "FeasibleFwEntry is thirteen pointers");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFwEntry, PACKAGE) == 2 * sizeof(void*), "PACKAGE third");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFwEntry, MODULE_ID) == 7 * sizeof(void*), "MODULE_ID eighth");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFwEntry, MODULE_NAME) == 10 * sizeof(void*), "module name eleventh");
ZYM_PKGSTORE_ASSERT(offsetof(FeasibleFwEntry, files) == 12 * sizeof(void*), "file list last");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZYM_PKGSTORE_ASSERT(sizeof(ExtractedFileEntry) == 24, "ExtractedFileEntry is 24 bytes");
ZYM_PKGSTORE_ASSERT(sizeof(FeasibleFileEntry) == 56, "FeasibleFileEntry is 56 bytes");
ZYM_PKGSTORE_ASSERT(sizeof(FeasibleFwEntry) == 104, "FeasibleFwEntry is 104 bytes");
#endif
#undef ZYM_PKGSTORE_ASSERT

#endif
