/*
 * kvtools/kvtools.h --
 *
 *    The daemon's helper library for plug-ins: configuration, arrays, encodings, formatting,
 *    parsing and UTF-8 registry access. Texts are UTF-8. Texts returned by the encoding
 *    functions and Str_Asprintf are freed with the standard free; RPC replies with kv_free.
 */

#ifndef KVTOOLS_KVTOOLS_H
#define KVTOOLS_KVTOOLS_H

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include "winsim/win32.h"
#endif

#include "kvtools/rpcChannel.h"

/* Value of a boolean key of the configuration; the default when absent or not a boolean. */
KVTOOLS_API gboolean KVTools_ConfigGetBoolean(GKeyFile *config, const char *group, const char *key,
                                              gboolean defValue);

/*
 * A new GArray holding copies of `count` elements of `elemSize` bytes starting at `first`.
 * NULL when elemSize is 0, or first is NULL with a non-zero count.
 */
KVTOOLS_API GArray *KVTools_WrapArray(gconstpointer first, guint elemSize, guint count);

/* Frees memory the library handed out (RPC replies). NULL is allowed. */
KVTOOLS_API void kv_free(void *ptr);

/*
 * Registry access with UTF-8 names over the UTF-16 registry. A name that is not valid UTF-8
 * gives ERROR_INVALID_PARAMETER (and *key NULL) without any registry call.
 */
KVTOOLS_API LONG Win32U_RegOpenKeyEx(HKEY root, const char *subKey, DWORD options, REGSAM access,
                                     PHKEY key);
/*
 * Reads a value; *type receives the stored type. Texts (REG_SZ, REG_EXPAND_SZ) come back as
 * UTF-8 up to their first NUL, always NUL-terminated, and *size is that UTF-8 size with the NUL;
 * a stored text that is not valid UTF-16 gives ERROR_INVALID_DATA. Other types come back as
 * stored. data NULL asks for the size; ERROR_MORE_DATA with *size the size needed when the
 * data does not fit. A value name that is not valid UTF-8: ERROR_INVALID_PARAMETER.
 */
KVTOOLS_API LONG Win32U_RegQueryValueEx(HKEY key, const char *valueName, LPDWORD reserved, LPDWORD type,
                                        LPBYTE data, LPDWORD size);

/*
 * Parses the next integer token of `text` starting at *index, up to a delimiter of `delimiters`
 * or the end; moves *index past the token and its delimiter, also when the token is no number.
 * FALSE when nothing is left at *index (index unchanged), or the token is empty or no number;
 * *out is unchanged on FALSE. Numbers are as for StrUtil_StrToInt.
 */
KVTOOLS_API gboolean StrUtil_GetNextIntToken(int32_t *out, size_t *index, const char *text,
                                             const char *delimiters);
/*
 * Parses the whole text as an integer: "0x"/"0X" hexadecimal up to 0xFFFFFFFF, or decimal
 * from -2147483648 to 4294967295; values above INT32_MAX keep their 32 bits. No spaces, no
 * '+'. FALSE (and *out unchanged) for anything else.
 */
KVTOOLS_API gboolean StrUtil_StrToInt(int32_t *out, const char *text);

/*
 * Exactly sizeIn bytes of UTF-8 to a new UTF-16LE text (free) ending in a 2-byte NUL;
 * *sizeOut (when not NULL) is its byte length without the NUL. FALSE, and *bufOut NULL, on
 * invalid UTF-8 or a NUL byte among the sizeIn bytes.
 */
KVTOOLS_API gboolean CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                                           size_t *sizeOut);

/* Encodings of Unicode_GetAllocBytes. */
#define STRING_ENCODING_UTF8 0
#define STRING_ENCODING_UTF16_LE 1

/* A new text in the encoding (free), NUL-terminated in that encoding; NULL on failure. */
KVTOOLS_API void *Unicode_GetAllocBytes(const char *text, int encoding);

/* A new formatted text (free); *length receives its length when not NULL. NULL on failure. */
KVTOOLS_API char *Str_Asprintf(size_t *length, const char *format, ...) G_GNUC_PRINTF(2, 3);

#endif /* KVTOOLS_KVTOOLS_H */
