/*
 * unicode.cpp --
 *
 *    UTF-8 to UTF-16LE conversion into standard-heap texts.
 */

#include <stdlib.h>
#include <string.h>

#include "kvtools/kvtools.h"

/*
 * Exactly sizeIn bytes are converted. A NUL among them fails like invalid UTF-8: the result is
 * used as a NUL-terminated text, which would silently end at the embedded NUL.
 */
gboolean CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
   if (bufOut == NULL) {
      return FALSE;
   }
   *bufOut = NULL;
   if (bufIn == NULL && sizeIn != 0) {
      return FALSE;
   }
   if (sizeIn > (size_t)G_MAXSSIZE || (sizeIn != 0 && !g_utf8_validate_len(bufIn, sizeIn, NULL))) {
      return FALSE;
   }

   glong units = 0;
   gunichar2 *wide = NULL;
   if (sizeIn != 0) {
      wide = g_utf8_to_utf16(bufIn, (glong)sizeIn, NULL, &units, NULL);
      if (wide == NULL) {
         return FALSE;
      }
   }
   size_t bytes = (size_t)units * 2;
   unsigned char *out = static_cast<unsigned char *>(malloc(bytes + 2));
   if (out == NULL) {
      g_free(wide);
      return FALSE;
   }
   for (glong i = 0; i < units; i++) {
      out[2 * i] = (unsigned char)(wide[i] & 0xFF);
      out[2 * i + 1] = (unsigned char)(wide[i] >> 8);
   }
   out[bytes] = 0;
   out[bytes + 1] = 0;
   g_free(wide);

   *bufOut = reinterpret_cast<char *>(out);
   if (sizeOut != NULL) {
      *sizeOut = bytes;
   }
   return TRUE;
}

void *Unicode_GetAllocBytes(const char *text, int encoding)
{
   if (text == NULL) {
      return NULL;
   }
   size_t len = strlen(text);
   switch (encoding) {
   case STRING_ENCODING_UTF8: {
      if (!g_utf8_validate_len(text, len, NULL)) {
         return NULL;
      }
      char *copy = static_cast<char *>(malloc(len + 1));
      if (copy != NULL) {
         memcpy(copy, text, len + 1);
      }
      return copy;
   }
   case STRING_ENCODING_UTF16_LE: {
      char *wide = NULL;
      return CodeSet_Utf8ToUtf16le(text, len, &wide, NULL) ? wide : NULL;
   }
   default:
      return NULL;
   }
}
