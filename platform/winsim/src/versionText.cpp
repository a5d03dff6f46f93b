/*
 * versionText.cpp --
 *
 *    File versions as text: "a.b.c.d", each part 0-65535.
 */

#include "versionText.h"

#include <glib.h>
#include <stdio.h>

bool WinsimParseVersion(const std::string &text, DWORD *ms, DWORD *ls)
{
   unsigned parts[4];
   char tail = 0;
   if (sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4 ||
       text.find_first_not_of("0123456789.") != std::string::npos) {
      return false;
   }
   for (unsigned part : parts) {
      // "1.2.3.65536" stops here, with *ms and *ls untouched.
      if (part > 0xFFFF) {
         return false;
      }
   }
   *ms = (parts[0] << 16) | parts[1];
   *ls = (parts[2] << 16) | parts[3];
   return true;
}

std::string WinsimFormatVersion(DWORD ms, DWORD ls)
{
   // Fits the longest text, four times 65535: 23 characters and the NUL.
   char text[32];
   g_snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
   return text;
}
