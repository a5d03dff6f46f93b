/*
 * contract.h --
 *
 *    The platform contract suite: the Win32 calls the plug-in makes outside the management
 *    interface, the device tree and the driver installer, written once and run on winsim and
 *    on Wine. This header chooses the platform's declarations and names what each platform's
 *    setup provides (contractWinsim.cpp, contractWine.cpp).
 */

#ifndef CONTRACT_H
#define CONTRACT_H

#include <string>

#if defined(__WINE__)
/* wineg++ defines _WIN32; GoogleTest is built natively and must see the native platform. */
#pragma push_macro("_WIN32")
#pragma push_macro("_WIN64")
#undef _WIN32
#undef _WIN64
#include <gtest/gtest.h>
#pragma pop_macro("_WIN64")
#pragma pop_macro("_WIN32")
#else
#include <gtest/gtest.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#include <winsvc.h>
#include <winver.h>
#define CONTRACT_W(s) L##s
/*
 * wineg++ builds with -fshort-wchar, so WCHAR is a 2-byte wchar_t, but libstdc++ ships
 * std::basic_string<wchar_t> compiled for its 4-byte one and the header declares it extern:
 * unoptimised code calls those members, which write and count 4-byte characters. The generic
 * traits make a string type instantiated here, with the 2-byte WCHAR.
 */
typedef std::basic_string<WCHAR, __gnu_cxx::char_traits<WCHAR>> ContractWide;
#else
#include "winsim/win32.h"
#define CONTRACT_W(s) u##s
typedef std::basic_string<WCHAR> ContractWide;
#endif
static_assert(sizeof(WCHAR) == 2, "WCHAR is a UTF-16 unit");

/* The folder the test program runs from (the first place of the DLL search), no trailing "\". */
std::string ContractAppFolder(void);

/*
 * Files the suite expects in the application folder: "versioned.dll" with the version of
 * contractVersions.h, "plain.dll" without any resource, "apponly.dll" found nowhere else, a
 * planted "newdev.dll" without the export of the system folder's newdev.dll, and a shipped
 * driver: "hallixcontractdrv.sys" (versioned like versioned.dll) with "hallixcontractdrv.inf".
 */
std::string ContractAppFile(const char *leaf);

/* Puts the machine in the state every contract test starts from. */
void ContractSetUpMachine(void);
/* Handles, keys and modules still open, where the platform counts them (else 0). */
int ContractOpenHandles(void);
void ContractTearDownMachine(void);

/* A stopped kernel-driver service for the test, with that image path; removed by DeleteService. */
bool ContractCreateDriverService(const char *name, const char *imagePath);
void ContractDeleteService(const char *name);

/*
 * True where the platform is known to answer otherwise than Windows for `id`: only the Wine
 * run has such differences, and each one is listed there with the Windows behaviour. The
 * caller then checks the platform's own answer, so a change in Wine is still seen.
 */
bool ContractKnownDifference(const char *id);

/*
 * Reboots the machine within the running test program where the platform can (winsim) and
 * returns true; false where a reboot needs another run (Wine: the wineserver restarts between
 * the two halves of wine.contract.reboot).
 */
bool ContractRebootInProcess(void);

/* The registry key `path` below `parent` can be opened for reading. */
bool ContractKeyExists(HKEY parent, const std::string &path);

/* UTF-8 of a UTF-16 text (for assertions; no C library wide functions). */
std::string ContractUtf8(const WCHAR *text);
/* UTF-16 of a UTF-8 text, with its terminator. */
ContractWide ContractUtf16(const std::string &text);

/* The fixture of every contract test: a fresh machine, and nothing left open afterwards. */
class ContractTest : public ::testing::Test {
protected:
   void SetUp() override { ContractSetUpMachine(); }
   void TearDown() override
   {
      EXPECT_EQ(0, ContractOpenHandles());
      ContractTearDownMachine();
   }
};

#endif /* CONTRACT_H */
