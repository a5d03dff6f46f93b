/*
 * modulesContract.cpp --
 *
 *    LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32 against a newdev.dll planted in the
 *    application folder, which a plain search finds first, and GetProcAddress and
 *    FreeLibrary on what was loaded.
 */

#include "contract.h"

namespace {

class ModulesContract : public ContractTest {};

TEST_F(ModulesContract, TheSystemSearchSkipsADllPlantedBesideTheProgram)
{
   HMODULE system = LoadLibraryExW(CONTRACT_W("newdev.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   ASSERT_NE(nullptr, system) << GetLastError();
   EXPECT_NE(nullptr, GetProcAddress(system, "DiInstallDriverW"));

   SetLastError(0);
   EXPECT_EQ(nullptr, GetProcAddress(system, "HallixContractNoSuchExport"));
   EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
   EXPECT_TRUE(FreeLibrary(system));
}

TEST_F(ModulesContract, APlainSearchStartsInTheApplicationFolder)
{
   HMODULE planted = LoadLibraryW(CONTRACT_W("newdev.dll"));
   ASSERT_NE(nullptr, planted) << GetLastError();
   if (ContractKnownDifference("LoadLibraryW.applicationFolderFirst")) {
      /* Wine: its own newdev.dll, and so its export. */
      EXPECT_NE(nullptr, GetProcAddress(planted, "DiInstallDriverW"));
   } else {
      EXPECT_EQ(nullptr, GetProcAddress(planted, "DiInstallDriverW"));
   }
   EXPECT_TRUE(FreeLibrary(planted));

   HMODULE appOnly = LoadLibraryW(CONTRACT_W("apponly.dll"));
   EXPECT_NE(nullptr, appOnly) << GetLastError();
   if (appOnly != NULL) {
      EXPECT_TRUE(FreeLibrary(appOnly));
   }
}

TEST_F(ModulesContract, ADllOnlyInTheApplicationFolderIsNotFoundInTheSystemFolder)
{
   SetLastError(0);
   EXPECT_EQ(nullptr, LoadLibraryExW(CONTRACT_W("apponly.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32));
   EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
   SetLastError(0);
   EXPECT_EQ(nullptr, LoadLibraryW(CONTRACT_W("hallixcontractabsent.dll")));
   EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST_F(ModulesContract, EveryLoadTakesAReferenceThatFreeLibraryGivesBack)
{
   HMODULE first = LoadLibraryExW(CONTRACT_W("newdev.dll"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   HMODULE second = LoadLibraryExW(CONTRACT_W("NEWDEV"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   ASSERT_NE(nullptr, first);
   /* The same module: a name without extension means .dll, and names ignore case. */
   EXPECT_EQ(first, second);
   EXPECT_TRUE(FreeLibrary(second));
   EXPECT_NE(nullptr, GetProcAddress(first, "DiInstallDriverW")) << "still loaded after one release";
   EXPECT_TRUE(FreeLibrary(first));
}

} // namespace
