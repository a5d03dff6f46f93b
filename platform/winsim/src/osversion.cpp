/*
 * osversion.cpp --
 *
 *    The simulated machine's Windows: the version check (VerSetConditionMask and
 *    VerifyVersionInfoW over the machine's version) and the ANSI code page that the A calls
 *    convert their texts with (machine-file member "ansiCodePage"). The machine is a
 *    workstation on the NT platform; the calling process is taken to be manifested for the
 *    machine's Windows, so it sees the real version.
 */

#include <glib.h>
#include <string.h>

#include "machine.h"
#include "winsim/winsim_drivers.h"

namespace {

/* An English Windows; UTF-8 is the other code page the machine knows. */
constexpr UINT kDefaultCodePage = 1252;
constexpr UINT kUtf8CodePage = 65001;

UINT gAnsiCodePage = kDefaultCodePage;

/*
 * Windows-1252 from 0x80 to 0x9F; 0xA0-0xFF are U+00A0-U+00FF. The five bytes the code page
 * leaves undefined map to the C1 control of the same value, as MultiByteToWideChar does.
 */
const char16_t k1252High[32] = {
   0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
   0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t From1252(unsigned char byte)
{
   return byte >= 0x80 && byte < 0xA0 ? k1252High[byte - 0x80] : (char16_t)byte;
}

/* The 1252 byte of a UTF-16 unit; '?' for one the code page cannot hold. */
char To1252(char16_t unit)
{
   if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      return (char)unit;
   }
   for (int i = 0; i < 32; i++) {
      if (k1252High[i] == unit) {
         return (char)(0x80 + i);
      }
   }
   return '?';
}

void AnsiReset(void)
{
   gAnsiCodePage = kDefaultCodePage;
}

void AnsiSave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "ansiCodePage");
   json_builder_add_int_value(builder, gAnsiCodePage);
}

BOOL AnsiLoad(JsonObject *machine, char **error)
{
   JsonNode *node = json_object_get_member(machine, "ansiCodePage");
   if (node == NULL) {
      return TRUE;
   }
   gint64 value = JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_INT64
                     ? json_node_get_int(node)
                     : 0;
   if (value != kDefaultCodePage && value != kUtf8CodePage) {
      *error = g_strdup("ansiCodePage: expected 1252 or 65001");
      return FALSE;
   }
   gAnsiCodePage = (UINT)value;
   return TRUE;
}

WINSIM_COMPONENT(gAnsiComponent, "ansiCodePage", 5, AnsiReset, AnsiSave, AnsiLoad, NULL);

constexpr WORD kSuiteMask = 0x0100;   /* VER_SUITE_SINGLEUSERTS, as a desktop Windows reports */
constexpr BYTE kConditionBits = 0x07;

/* Each type bit owns three bits of the condition mask, in the order of the bits' values. */
int ConditionShift(DWORD typeBit)
{
   int shift = 0;
   while (typeBit > 1) {
      typeBit >>= 1;
      shift += 3;
   }
   return shift;
}

BYTE ConditionOf(DWORDLONG conditionMask, DWORD typeBit)
{
   return (BYTE)((conditionMask >> ConditionShift(typeBit)) & kConditionBits);
}

/* An unknown or missing condition never holds. */
bool Holds(DWORD actual, DWORD wanted, BYTE condition)
{
   switch (condition) {
   case VER_EQUAL:
      return actual == wanted;
   case VER_GREATER:
      return actual > wanted;
   case VER_GREATER_EQUAL:
      return actual >= wanted;
   case VER_LESS:
      return actual < wanted;
   case VER_LESS_EQUAL:
      return actual <= wanted;
   default:
      return false;
   }
}

} // namespace

/*
 * Sets the condition of one field. Only the highest type bit given is used, and the condition
 * is ORed into the mask, so setting one field twice combines both conditions as on Windows.
 * A zero type mask or condition leaves the mask unchanged. The call cannot fail; it is
 * counted, and an armed fault has nothing to act on.
 */
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Hex("conditionMask", ConditionMask).Hex("typeMask", TypeMask).Number("condition", Condition);
   WinsimEnterCallWith("VerSetConditionMask", args.Str(), "");
   Condition &= kConditionBits;
   if (TypeMask == 0 || Condition == 0) {
      return ConditionMask;
   }
   static const DWORD kFromHighest[] = { VER_PRODUCT_TYPE,     VER_SUITENAME,   VER_SERVICEPACKMAJOR,
                                         VER_SERVICEPACKMINOR, VER_PLATFORMID,  VER_BUILDNUMBER,
                                         VER_MAJORVERSION,     VER_MINORVERSION };
   for (DWORD bit : kFromHighest) {
      if (TypeMask & bit) {
         return ConditionMask | ((ULONGLONG)Condition << ConditionShift(bit));
      }
   }
   return ConditionMask;
}

/*
 * Compares the machine's version with the fields that dwTypeMask names. Build, platform,
 * suite and product type are tested each on its own; major version, minor version and the
 * service pack are tested hierarchically: a lower field is looked at only while every higher
 * field given is equal, and the last field looked at decides. A mismatch is FALSE with
 * ERROR_OLD_WIN_VERSION; a zero type mask or condition mask, or a suite condition other than
 * VER_AND/VER_OR, is FALSE with ERROR_BAD_ARGUMENTS.
 */
BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                               DWORDLONG dwlConditionMask)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   if (lpVersionInformation == NULL) {
      args.Raw("version", "NULL");
   } else {
      char wanted[48];
      g_snprintf(wanted, sizeof wanted, "%u.%u.%u sp%u", (unsigned)lpVersionInformation->dwMajorVersion,
                 (unsigned)lpVersionInformation->dwMinorVersion, (unsigned)lpVersionInformation->dwBuildNumber,
                 (unsigned)lpVersionInformation->wServicePackMajor);
      args.Raw("version", wanted);
   }
   args.Hex("typeMask", dwTypeMask).Hex("conditionMask", dwlConditionMask);
   if (DWORD fault = WinsimEnterCallWith("VerifyVersionInfoW", args.Str(), "")) {
      SetLastError(fault);
      return FALSE;
   }
   if (dwTypeMask == 0 || dwlConditionMask == 0) {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return FALSE;
   }
   if (lpVersionInformation == NULL) {
      /* Windows would fault on the NULL pointer. */
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
   }
   const WinsimMachineFacts &facts = WinsimFacts();
   const OSVERSIONINFOEXW &wanted = *lpVersionInformation;
   bool holds = true;

   if (dwTypeMask & VER_PRODUCT_TYPE) {
      holds = holds && Holds(VER_NT_WORKSTATION, wanted.wProductType,
                             ConditionOf(dwlConditionMask, VER_PRODUCT_TYPE));
   }
   if (dwTypeMask & VER_SUITENAME) {
      BYTE condition = ConditionOf(dwlConditionMask, VER_SUITENAME);
      if (condition == VER_AND) {
         holds = holds && (wanted.wSuiteMask & kSuiteMask) == wanted.wSuiteMask;
      } else if (condition == VER_OR) {
         holds = holds && (wanted.wSuiteMask == 0 || (wanted.wSuiteMask & kSuiteMask) != 0);
      } else {
         SetLastError(ERROR_BAD_ARGUMENTS);
         return FALSE;
      }
   }
   if (dwTypeMask & VER_PLATFORMID) {
      holds = holds && Holds(VER_PLATFORM_WIN32_NT, wanted.dwPlatformId,
                             ConditionOf(dwlConditionMask, VER_PLATFORMID));
   }
   if (dwTypeMask & VER_BUILDNUMBER) {
      holds = holds && Holds(facts.osBuild, wanted.dwBuildNumber, ConditionOf(dwlConditionMask, VER_BUILDNUMBER));
   }

   struct Field {
      DWORD bit;
      DWORD actual;
      DWORD wanted;
   };
   const Field hierarchy[] = {
      { VER_MAJORVERSION, facts.osMajor, wanted.dwMajorVersion },
      { VER_MINORVERSION, facts.osMinor, wanted.dwMinorVersion },
      { VER_SERVICEPACKMAJOR, facts.servicePackMajor, wanted.wServicePackMajor },
      { VER_SERVICEPACKMINOR, 0, wanted.wServicePackMinor },
   };
   bool decided = false, hierarchyHolds = true;
   for (const Field &field : hierarchy) {
      if (decided || !(dwTypeMask & field.bit)) {
         continue;
      }
      BYTE condition = ConditionOf(dwlConditionMask, field.bit);
      hierarchyHolds = Holds(field.actual, field.wanted, condition);
      decided = field.actual != field.wanted || condition == 0 || condition > VER_LESS_EQUAL;
   }
   if (!holds || !hierarchyHolds) {
      SetLastError(ERROR_OLD_WIN_VERSION);
      return FALSE;
   }
   return TRUE;
}

/* The ANSI code page. */

UINT WinsimAnsiCodePage(void)
{
   WINSIM_LOCKED();
   return gAnsiCodePage;
}

std::u16string WinsimAnsiBytesToUtf16(const char *bytes, size_t length)
{
   std::u16string wide;
   if (WinsimAnsiCodePage() == kUtf8CodePage) {
      /*
       * Invalid sequences become U+FFFD, as MultiByteToWideChar gives them without
       * MB_ERR_INVALID_CHARS; embedded NULs are kept.
       */
      for (size_t start = 0; start <= length;) {
         size_t end = start;
         while (end < length && bytes[end] != '\0') {
            end++;
         }
         gchar *valid = g_utf8_make_valid(bytes + start, (gssize)(end - start));
         glong written = 0;
         gunichar2 *units = g_utf8_to_utf16(valid, -1, NULL, &written, NULL);
         if (units != NULL) {
            wide.append(reinterpret_cast<const char16_t *>(units), (size_t)written);
         }
         g_free(units);
         g_free(valid);
         if (end < length) {
            wide.push_back(u'\0');
         }
         start = end + 1;
      }
      return wide;
   }
   wide.reserve(length);
   for (size_t i = 0; i < length; i++) {
      wide += From1252((unsigned char)bytes[i]);
   }
   return wide;
}

std::string WinsimUtf16ToUtf8Lossy(const std::u16string &text)
{
   std::string narrow;
   for (size_t i = 0; i < text.size(); i++) {
      gunichar c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
         c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
         c = 0xFFFD;
      }
      char utf8[6];
      narrow.append(utf8, (size_t)g_unichar_to_utf8(c, utf8));
   }
   return narrow;
}

std::string WinsimUtf16ToAnsi(const std::u16string &text)
{
   if (WinsimAnsiCodePage() == kUtf8CodePage) {
      return WinsimUtf16ToUtf8Lossy(text);
   }
   std::string narrow;
   for (char16_t unit : text) {
      narrow += To1252(unit);
   }
   return narrow;
}

void winsim_set_ansi_code_page(UINT codePage)
{
   WINSIM_LOCKED();
   if (codePage == kDefaultCodePage || codePage == kUtf8CodePage) {
      gAnsiCodePage = codePage;
   }
}
