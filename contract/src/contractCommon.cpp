/*
 * contractCommon.cpp --
 *
 *    What both runs of the contract suite share: paths in the application folder and the
 *    UTF-16 conversions the assertions use.
 */

#include "contract.h"

// Supplies the file paths, key lookup and text conversions that the tests build on.
// ContractAppFile appends to whatever ContractAppFolder returns, so its paths follow the machine
// the suite is linked with. The conversions do their own bit arithmetic and call no platform
// function.
std::string ContractAppFile(const char *leaf)
{
   return ContractAppFolder() + "\\" + leaf;
}

bool ContractKeyExists(HKEY parent, const std::string &path)
{
   HKEY key = NULL;
   LSTATUS rc = RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key);
   if (rc == ERROR_SUCCESS) {
      RegCloseKey(key);
   }
   // False stands for every failure to open, denied access included, not just for a missing key.
   return rc == ERROR_SUCCESS;
}

std::string ContractUtf8(const WCHAR *text)
{
   std::string out;
   for (; text != NULL && *text != 0; text++) {
      unsigned c = (unsigned)(unsigned short)*text;
      if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
         // The pair D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. Reading text[1] stays in
         // bounds because it is at worst the terminator.
         c = 0x10000 + ((c - 0xD800) << 10) + ((unsigned)(unsigned short)text[1] - 0xDC00);
         text++;
      }
      if (c < 0x80) {
         out += (char)c;
      } else if (c < 0x800) {
         out += (char)(0xC0 | (c >> 6));
         out += (char)(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
         out += (char)(0xE0 | (c >> 12));
         out += (char)(0x80 | ((c >> 6) & 0x3F));
         out += (char)(0x80 | (c & 0x3F));
      } else {
         out += (char)(0xF0 | (c >> 18));
         out += (char)(0x80 | ((c >> 12) & 0x3F));
         out += (char)(0x80 | ((c >> 6) & 0x3F));
         out += (char)(0x80 | (c & 0x3F));
      }
   }
   return out;
}

/* ASCII and two- and three-byte forms are all the suite writes. */
ContractWide ContractUtf16(const std::string &text)
{
   ContractWide out;
   for (size_t i = 0; i < text.size();) {
      unsigned char c = (unsigned char)text[i];
      unsigned code = c;
      size_t extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      code = extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
      for (size_t k = 1; k <= extra && i + k < text.size(); k++) {
         // Each continuation byte adds six bits: C3 9C starts as 3 and becomes 3 << 6 | 0x1C =
         // 0xDC.
         code = (code << 6) | ((unsigned char)text[i + k] & 0x3F);
      }
      out += (WCHAR)code;
      i += extra + 1;
   }
   return out;
}
