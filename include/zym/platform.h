/* Conventions shared by every C boundary of the toolset. */
#ifndef ZYM_PLATFORM_H
#define ZYM_PLATFORM_H

/* Exported functions: visible from the shared object (the build hides
 * everything else). */
#if defined(_WIN32)
#define ZYM_EXPORT __declspec(dllexport)
#else
#define ZYM_EXPORT __attribute__((visibility("default")))
#endif

/* Calling convention of the boundaries: stdcall on 32-bit Windows, the
 * platform's own elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZYM_CALL __stdcall
#define ZYM_CDECL __cdecl
#else
#define ZYM_CALL
#define ZYM_CDECL
#endif

#ifdef __cplusplus
#define ZYM_EXTERN_C extern "C"
#else
#define ZYM_EXTERN_C
#endif

/* File-name suffix of a loadable library on this platform. A library name
 * written with ".dll" maps to the lower-cased stem with this suffix. */
#define ZYM_LIBRARY_SUFFIX ".so"

#endif
