/*
 * osversion.cpp --
 *
 *    The simulated machine's Windows version: VerSetConditionMask and VerifyVersionInfoW over
 *    the machine's version. The machine is a workstation on the NT platform; the calling
 *    process is taken to be manifested for the machine's Windows, so it sees the real version.
 */

#include <glib.h>
#include <string.h>

#include "machine.h"

namespace {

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
