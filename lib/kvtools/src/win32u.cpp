/*
 * win32u.cpp --
 *
 *    UTF-8 registry access over the UTF-16 registry calls. A name that is not valid UTF-8 is
 *    refused with ERROR_INVALID_PARAMETER before any registry call: a lossy conversion could
 *    open or read some other key or value.
 */

#include <string.h>

#include "kvtools/kvtools.h"

/* A new NUL-terminated UTF-16 copy of a UTF-8 name (g_free); NULL stays NULL. FALSE if invalid. */
static gboolean Win32UWideName(const char *name, WCHAR **wide)
{
   *wide = NULL;
   if (name == NULL) {
      return TRUE;
   }
   glong units = 0;
   gunichar2 *converted = g_utf8_to_utf16(name, -1, NULL, &units, NULL);
   if (converted == NULL) {
      return FALSE;
   }
   *wide = g_new(WCHAR, units + 1);
   memcpy(*wide, converted, ((size_t)units + 1) * sizeof(WCHAR));
   g_free(converted);
   return TRUE;
}

LONG Win32U_RegOpenKeyEx(HKEY root, const char *subKey, DWORD options, REGSAM access, PHKEY key)
{
   WCHAR *wideSubKey;
   if (!Win32UWideName(subKey, &wideSubKey)) {
      if (key != NULL) {
         *key = NULL;
      }
      return ERROR_INVALID_PARAMETER;
   }
   LONG status = RegOpenKeyExW(root, wideSubKey, options, access, key);
   g_free(wideSubKey);
   return status;
}

/*
 * Reads the whole stored value into a new buffer (g_free) with one spare WCHAR, so a text
 * stored without its NUL can be ended. Retries when the value grows between size and read.
 */
static LONG Win32UReadStored(HKEY key, const WCHAR *name, LPDWORD reserved, DWORD *type, gunichar2 **stored,
                             DWORD *storedSize)
{
   for (;;) {
      DWORD size = 0;
      LONG status = RegQueryValueExW(key, name, reserved, type, NULL, &size);
      if (status != ERROR_SUCCESS) {
         return status;
      }
      gunichar2 *buffer = g_new0(gunichar2, size / sizeof(gunichar2) + 2);
      DWORD got = size;
      status = RegQueryValueExW(key, name, reserved, type, reinterpret_cast<LPBYTE>(buffer), &got);
      if (status == ERROR_SUCCESS) {
         *stored = buffer;
         *storedSize = got;
         return ERROR_SUCCESS;
      }
      g_free(buffer);
      if (status != ERROR_MORE_DATA) {
         return status;
      }
   }
}

/*
 * Texts (REG_SZ, REG_EXPAND_SZ) are converted up to their first NUL and always come back
 * NUL-terminated; *size is the UTF-8 size with the NUL. A stored text that is not valid UTF-16
 * (a lone surrogate) gives ERROR_INVALID_DATA. Other types are copied as stored. As in
 * Windows: data NULL asks for the size only; when data does not fit, ERROR_MORE_DATA, *size
 * the size needed, and the buffer's contents are undefined.
 */
LONG Win32U_RegQueryValueEx(HKEY key, const char *valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size)
{
   if (data != NULL && size == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   WCHAR *wideName;
   if (!Win32UWideName(valueName, &wideName)) {
      return ERROR_INVALID_PARAMETER;
   }
   DWORD storedType = REG_NONE;
   gunichar2 *stored = NULL;
   DWORD storedSize = 0;
   LONG status = Win32UReadStored(key, wideName, reserved, &storedType, &stored, &storedSize);
   g_free(wideName);
   if (status != ERROR_SUCCESS) {
      return status;
   }

   const void *result = stored;
   DWORD resultSize = storedSize;
   gchar *utf8 = NULL;
   if (storedType == REG_SZ || storedType == REG_EXPAND_SZ) {
      glong written = 0;
      utf8 = g_utf16_to_utf8(stored, (glong)(storedSize / sizeof(gunichar2)), NULL, &written, NULL);
      if (utf8 == NULL) {
         g_free(stored);
         return ERROR_INVALID_DATA;
      }
      result = utf8;
      resultSize = (DWORD)written + 1;
   }

   status = ERROR_SUCCESS;
   if (data != NULL) {
      if (*size < resultSize) {
         status = ERROR_MORE_DATA;
      } else {
         memcpy(data, result, resultSize);
      }
   }
   if (size != NULL) {
      *size = resultSize;
   }
   if (type != NULL) {
      *type = storedType;
   }
   g_free(utf8);
   g_free(stored);
   return status;
}
