/*
 * winsim/winsim_registry_files.h --
 *
 *    The machine's registry in the files Windows and its tools write: .reg exports (regedit,
 *    reg export) read and written, hive files read. The machine file's "registryFiles" member
 *    lists such files too. Only HKEY_LOCAL_MACHINE is the machine's;
 *    keys of the other roots in a .reg file are read, checked and left out with a note.
 *
 *    A load lays the file's keys and values over what the registry holds (as regedit imports);
 *    a file that cannot be read whole changes nothing. *error and *notes are g_free'd by the
 *    caller, either may be NULL; *notes is one line per thing left out, or NULL when none was.
 */

#ifndef WINSIM_WINSIM_REGISTRY_FILES_H
#define WINSIM_WINSIM_REGISTRY_FILES_H

#include "winsim/win32.h"

/*
 * A .reg file: "Windows Registry Editor Version 5.00" (UTF-16LE with BOM as regedit writes it,
 * or UTF-8) or "REGEDIT4" (in the machine's ANSI code page). FALSE when it does not fit the
 * format, with *error "PATH: line L, column C: what" (columns in characters, from 1).
 */
WINSIM_API BOOL winsim_load_reg_file(const char *path, char **notes, char **error);
/* The same from the file's bytes; *error is "line L, column C: what". */
WINSIM_API BOOL winsim_load_reg_data(const void *bytes, size_t length, char **notes, char **error);

/*
 * A key of the machine and everything below it, as regedit exports it: UTF-16LE with BOM,
 * CRLF, keys depth first in enumeration order, hex data wrapped at 80 columns. The key is
 * "HKEY_LOCAL_MACHINE" or "HKEY_LOCAL_MACHINE\SOFTWARE\..." ("HKLM" also). Data a quoted text
 * or dword: would not give back byte for byte is written as hex(N). NULL with *error when the
 * key is not there; else the bytes (g_free) and their number in *length.
 */
WINSIM_API void *winsim_export_reg_data(const char *key, size_t *length, char **error);
WINSIM_API BOOL winsim_export_reg_file(const char *key, const char *path, char **error);

/*
 * A hive file, read through libhivex and laid in where Windows mounts it: a SYSTEM hive (one with
 * a Select key, or a file named SYSTEM) at HKEY_LOCAL_MACHINE\SYSTEM, its ControlSet00N that
 * Select\Current names also as CurrentControlSet; a file named SOFTWARE at
 * HKEY_LOCAL_MACHINE\SOFTWARE. Every value keeps its type and bytes. The file is only read.
 * FALSE with *error "PATH: key K: what" (or "PATH: what") when it cannot be laid in.
 */
WINSIM_API BOOL winsim_load_hive_file(const char *path, char **notes, char **error);

/* A hive file or a .reg file, told apart by the first bytes ("regf" is a hive). */
WINSIM_API BOOL winsim_load_registry_file(const char *path, char **notes, char **error);

#endif /* WINSIM_WINSIM_REGISTRY_FILES_H */
