/*
 * export.h - how the C interfaces of the library, the framework and the
 * emulator application leave and enter their shared libraries, and the
 * calling convention they are called with.
 *
 * Each interface header picks one of the two markers for its functions: the
 * exporting one while its own library is being built, the importing one for
 * everybody else.
 *
 * ELF: a library is built with hidden symbols; the exporting marker makes a
 * function visible again. The importing marker is empty.
 * Windows: a DLL exports what its module definition file (.def) lists, with
 * the ordinal numbers that file gives, so the exporting marker adds nothing;
 * dllexport would also carry a function out of every DLL a static copy of it
 * is linked into. The importing marker, dllimport, calls through the import
 * table directly.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VORN_EXPORT_H
#define VORN_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#define VORN_SYMBOL_EXPORT
#define VORN_SYMBOL_IMPORT __declspec(dllimport)
#elif defined(__GNUC__)
#define VORN_SYMBOL_EXPORT __attribute__((visibility("default")))
#define VORN_SYMBOL_IMPORT
#else
#define VORN_SYMBOL_EXPORT
#define VORN_SYMBOL_IMPORT
#endif

/* Every function of these interfaces, and every callback they take, uses the
 * platform's C calling convention: on Windows __cdecl, written out so that a
 * caller compiled with another default still matches; elsewhere there is
 * only the one. It goes between the return type and the name. */
#if defined(_WIN32) || defined(__CYGWIN__)
#define VORN_CALL __cdecl
#else
#define VORN_CALL
#endif

#endif /* VORN_EXPORT_H */
