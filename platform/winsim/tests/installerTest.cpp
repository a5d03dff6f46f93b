/*
 * installerTest.cpp --
 *
 *    Modules (the DLL search and its flags, exports, reference counts) and the driver
 *    installer behind newdev.dll: the store, pre-configure mode, the reboot that makes a
 *    package take effect, its failures, and the driver sections of the machine file.
 */

#include <string.h>

#include "caseName.h"
#include "driversFixture.h"

namespace {

// The signature of DiInstallDriverW, needed because GetProcAddress returns an untyped function
// pointer. Calling convention and parameters must match the real function.
typedef BOOL (WINAPI *InstallProc)(HWND, LPCWSTR, DWORD, PBOOL);

// The folder of the running application, which the plain DLL search tries before the system
// folder.
const char kAppFolder[] = "C:\\Program Files\\Korvane\\Korvane Tools";
// Export lists end with NULL, as no count is passed along with them.
const char *const kNewdevExports[] = { "DiInstallDriverW", NULL };

// Adds nothing to the fixture; it gives the loader tests a suite name of their own.
class Modules : public DriversMachine {};

// The copy a search is expected to load, or none.
enum Where { NOWHERE, SYSTEM, APPLICATION };

// One arrangement of copies and flags. The name labels the case in the test list and in failure
// traces.
struct SearchCase {
   const char *name;
   bool inSystem, inApplication;
   DWORD flags;     /* 0: LoadLibraryW */
   Where loaded;    /* NOWHERE: ERROR_MOD_NOT_FOUND */
};

class ModuleSearch : public Modules, public ::testing::WithParamInterface<SearchCase> {};

// Copies of newdev.dll are put in neither, one or both of the folders, then loaded with the flags
// of the case. The search must take the right copy, or fail although a copy exists elsewhere.
TEST_P(ModuleSearch, FlagsDecideWhichCopyLoads)
{
   const SearchCase &c = GetParam();
   SCOPED_TRACE(c.name);
   if (c.inSystem) {
      // A NULL folder means System32.
      ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
   }
   if (c.inApplication) {
      ASSERT_TRUE(winsim_add_module("newdev.dll", kAppFolder, kNewdevExports));
   }
   // Cleared so that an error left by an earlier call cannot pass for the one expected.
   SetLastError(0);
   HMODULE module = c.flags == 0 ? LoadLibraryW(u"newdev.dll") : LoadLibraryExW(u"newdev.dll", NULL, c.flags);
   if (c.loaded == NOWHERE) {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
      return;
   }
   ASSERT_NE(module, nullptr);
   // The handle does not tell which copy was loaded, so the reference count of the expected copy
   // is asked for: 1 there means that this load reached it.
   EXPECT_EQ(winsim_module_references("newdev.dll", c.loaded == SYSTEM ? NULL : kAppFolder), 1);
   EXPECT_TRUE(FreeLibrary(module));
}

// With both copies present, the plain search takes the application's one and the system search the
// other. With the planted copy alone, the system search must find nothing and not fall back to the
// application folder.
INSTANTIATE_TEST_SUITE_P(
   Modules, ModuleSearch,
   ::testing::Values(
      SearchCase{ "SystemOnlyPlain", true, false, 0, SYSTEM },
      SearchCase{ "SystemOnlySystemSearch", true, false, LOAD_LIBRARY_SEARCH_SYSTEM32, SYSTEM },
      /* the plain search finds a planted DLL */
      SearchCase{ "PlantedOnlyPlain", false, true, 0, APPLICATION },
      /* the system search does not */
      SearchCase{ "PlantedOnlySystemSearch", false, true, LOAD_LIBRARY_SEARCH_SYSTEM32, NOWHERE },
      SearchCase{ "BothPlain", true, true, 0, APPLICATION },
      SearchCase{ "BothSystemSearch", true, true, LOAD_LIBRARY_SEARCH_SYSTEM32, SYSTEM },
      SearchCase{ "BothApplicationSearch", true, true, LOAD_LIBRARY_SEARCH_APPLICATION_DIR, APPLICATION },
      SearchCase{ "Neither", false, false, 0, NOWHERE }),
   CaseName<SearchCase>);

// One call of LoadLibraryExW with its arguments as given.
struct LoadCase {
   const char *name;
   const char16_t *module;
   // Reserved by Windows and required to be NULL.
   HANDLE file;
   DWORD flags;
   DWORD error;   /* 0: loads */
};

class ModuleLoads : public Modules, public ::testing::WithParamInterface<LoadCase> {};

// Covers how a name is completed, how a full path is treated and which argument combinations are
// turned down before any search.
TEST_P(ModuleLoads, TakeNamesPathsAndArgumentsAsTheLoaderDoes)
{
   const LoadCase &c = GetParam();
   SCOPED_TRACE(c.name);
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
   // A file with a DLL's name that was not added as a module. The search finds it, and the load
   // must then fail for its format and not as missing.
   ASSERT_TRUE(winsim_add_file("C:\\Windows\\System32\\notadll.dll", NULL));
   SetLastError(0);
   HMODULE module = LoadLibraryExW(c.module, c.file, c.flags);
   if (c.error == 0) {
      EXPECT_NE(module, nullptr);
      EXPECT_TRUE(FreeLibrary(module));
   } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
   }
}

// A name without an extension gets ".dll", while a trailing dot says that there is none to add. A
// full path is looked up where it points and nowhere else. Searching the DLL's own folder makes
// sense only when the name carries a path, so a bare name with that flag is an invalid parameter.
INSTANTIATE_TEST_SUITE_P(
   Modules, ModuleLoads,
   ::testing::Values(
      LoadCase{ "ExtensionAppended", u"NEWDEV", NULL, 0, 0 },                      /* ".dll" appended */
      LoadCase{ "TrailingDotNoExtension", u"newdev.", NULL, 0, ERROR_MOD_NOT_FOUND },
      LoadCase{ "FullPath", u"C:\\Windows\\System32\\newdev.dll", NULL, 0, 0 },
      LoadCase{ "FullPathElsewhere", u"C:\\Windows\\newdev.dll", NULL, 0, ERROR_MOD_NOT_FOUND },
      LoadCase{ "NotADll", u"notadll.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32, 193 }, /* ERROR_BAD_EXE_FORMAT */
      LoadCase{ "FileHandleGiven", u"newdev.dll", (HANDLE)1, 0, ERROR_INVALID_PARAMETER },
      LoadCase{ "DllLoadDirWithoutPath", u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR,
                ERROR_INVALID_PARAMETER }),
   CaseName<LoadCase>);

// Follows one module through two loads, lookups and two frees, then uses its handle once more
// after the last reference has gone.
TEST_F(Modules, ReferencesCountAndExportsResolve)
{
   // A module with no exports, to tell a missing function from a missing module.
   const char *const none[] = { NULL };
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
   ASSERT_TRUE(winsim_add_module("empty.dll", NULL, none));
   HMODULE first = LoadLibraryW(u"newdev.dll");
   HMODULE second = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   ASSERT_NE(first, nullptr);
   // Two loads through different functions and flags reach the same copy, so they share a handle
   // and raise its count to 2.
   EXPECT_EQ(first, second);
   EXPECT_EQ(winsim_module_references("newdev.dll", NULL), 2);
   // Counts references and not distinct modules: one module loaded twice makes 2.
   EXPECT_EQ(winsim_open_counts().modules, 2);

   EXPECT_NE(GetProcAddress(first, "DiInstallDriverW"), nullptr);
   // A small number passed in place of a name pointer is an ordinal. Ordinal 1 is the first, and
   // here the only, export.
   EXPECT_EQ(GetProcAddress(first, (LPCSTR)(uintptr_t)1), GetProcAddress(first, "DiInstallDriverW"));
   SetLastError(0);
   EXPECT_EQ(GetProcAddress(first, "diinstalldriverw"), nullptr) << "export names are case-sensitive";
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
   HMODULE empty = LoadLibraryW(u"empty.dll");
   EXPECT_EQ(GetProcAddress(empty, "DiInstallDriverW"), nullptr);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
   EXPECT_TRUE(FreeLibrary(empty));

   EXPECT_TRUE(FreeLibrary(first));
   EXPECT_TRUE(FreeLibrary(second));
   EXPECT_EQ(winsim_module_references("newdev.dll", NULL), 0);
   SetLastError(0);
   // The two frees above matched the two loads, so the handle no longer stands for a loaded
   // module. Freeing it again must fail and must not take the count below zero.
   EXPECT_FALSE(FreeLibrary(first));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
   EXPECT_EQ(GetProcAddress(first, "DiInstallDriverW"), nullptr);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);

   const char *const unknown[] = { "CreateFileW", NULL };
   EXPECT_FALSE(winsim_add_module("kernel32.dll", NULL, unknown)) << "only exports the machine implements";
}

// Holds just a name, but as a struct it can use the same CaseName printer as the other tables.
struct FailedModuleCall {
   const char *name;
};

class ModuleFaults : public Modules, public ::testing::WithParamInterface<FailedModuleCall> {};

// Arms a failure for one loader function, then runs a sequence that calls all four. Exactly which
// step fails depends on the case; the test asks that some step did, with the armed error, and that
// the rest still works.
TEST_P(ModuleFaults, EveryCallCanBeFailedByFaultInjection)
{
   const char *call = GetParam().name;
   SCOPED_TRACE(call);
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
   // Armed for the first call from here on. It fires once, which the retried FreeLibrary below
   // depends on.
   ASSERT_TRUE(winsim_fault_arm(call, 1, ERROR_NOT_ENOUGH_MEMORY, FALSE));
   SetLastError(0);
   HMODULE plain = LoadLibraryW(u"newdev.dll");
   HMODULE system = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   // Loading twice by different functions leaves a usable module when either load is the one that
   // fails.
   HMODULE module = plain != NULL ? plain : system;
   ASSERT_NE(module, nullptr);
   FARPROC proc = GetProcAddress(module, "DiInstallDriverW");
   bool failed = plain == NULL || system == NULL || proc == NULL;
   for (HMODULE loaded : { plain, system }) {
      // A free that failed has kept its reference, so it is repeated; otherwise the module would
      // stay loaded after the test.
      if (loaded != NULL && !FreeLibrary(loaded)) {
         failed = true;
         EXPECT_TRUE(FreeLibrary(loaded));
      }
   }
   EXPECT_TRUE(failed);
   // Read after the whole sequence, so it also relies on the later, successful calls leaving the
   // last error alone.
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFaults,
                         ::testing::Values(FailedModuleCall{ "LoadLibraryW" }, FailedModuleCall{ "LoadLibraryExW" },
                                           FailedModuleCall{ "GetProcAddress" }, FailedModuleCall{ "FreeLibrary" }),
                         CaseName<FailedModuleCall>);

// A reboot ends the process that held the module, so the count drops to zero without a free and
// the old handle is no longer accepted.
TEST_F(Modules, LoadedModulesDoNotSurviveAReboot)
{
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
   HMODULE module = LoadLibraryW(u"newdev.dll");
   ASSERT_NE(module, nullptr);
   winsim_reboot();
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_FALSE(FreeLibrary(module));
   EXPECT_EQ(winsim_module_references("newdev.dll", NULL), 0);
}

/* The installer, reached as the plug-in reaches it. */
class Installer : public DriversMachine {
protected:
   void SetUp() override
   {
      // The base fixture comes first, since the modules, files and services below are added to the
      // machine it prepares.
      DriversMachine::SetUp();
      // In System32, because Install searches nowhere else.
      ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, kNewdevExports));
      // The package is a driver file with a version and an INF that names it.
      ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv\\diskdrv.sys", "2.1.0.7"));
      ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\diskdrv\\diskdrv.inf", "diskdrv", "diskdrv.sys", TRUE));
      // The service exists, runs and points at another driver. The change of its image path from
      // olddrv.sys to diskdrv.sys is what tells the tests when a package took effect.
      winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
      winsim_set_service_image_path("diskdrv", "\\SystemRoot\\System32\\drivers\\olddrv.sys");
   }

   /* Calls DiInstallDriverW; the last error after a failure, 0 after success. */
   DWORD Install(const char16_t *inf, DWORD flags, BOOL *reboot)
   {
      HMODULE module = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
      EXPECT_NE(module, nullptr);
      // The cast goes by way of void (*)(void), the neutral function pointer type, so that the
      // compiler does not warn about casting between unrelated function types.
      InstallProc install =
         reinterpret_cast<InstallProc>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DiInstallDriverW")));
      SetLastError(0);
      BOOL ok = install(NULL, inf, flags, reboot);
      // Read before FreeLibrary, which may set a last error of its own.
      DWORD error = ok ? 0 : GetLastError();
      FreeLibrary(module);
      return error;
   }

   // The service's current image path as a string, for comparing before and after a reboot.
   static std::string ImagePath()
   {
      char image[MAX_PATH] = "";
      winsim_service_image_path("diskdrv", image, sizeof image);
      return image;
   }
};

// The installer's answer about the reboot. It is reported to the caller and must not change how
// the package is handled.
struct RebootNeeded {
   const char *name;
   BOOL rebootNeeded;
};

class PreConfigured : public Installer, public ::testing::WithParamInterface<RebootNeeded> {};

// In pre-configure mode the package enters the store as pending, and both the service and the
// driver folder stay as they are. The reboot then installs the file, switches the image path and
// clears the pending mark.
TEST_P(PreConfigured, PackageTakesEffectAtTheReboot)
{
   BOOL rebootNeeded = GetParam().rebootNeeded;
   SCOPED_TRACE(GetParam().name);
   // Sets what the installer reports: whether a reboot is needed, and 0 for no failure.
   winsim_set_installer_outcome(rebootNeeded, 0);
   // 77 is neither TRUE nor FALSE, so a value that was not written would show.
   BOOL reboot = 77;
   // The path is given in other letter case than the INF was added with. The store must still find
   // it and, below, show the spelling it was added with.
   ASSERT_EQ(Install(u"c:\\drivers\\DISKDRV\\diskdrv.inf", 0x22, &reboot), 0u);
   EXPECT_EQ(reboot, rebootNeeded);

   WinsimDriverPackage package;
   ASSERT_EQ(winsim_driver_store_count(), 1u);
   ASSERT_TRUE(winsim_driver_store_package(0, &package));
   EXPECT_STREQ(package.inf, "C:\\Drivers\\diskdrv\\diskdrv.inf");
   EXPECT_STREQ(package.publishedName, "oem1.inf");
   EXPECT_STREQ(package.service, "diskdrv");
   EXPECT_STREQ(package.version, "2.1.0.7");
   EXPECT_TRUE(package.pending);
   EXPECT_EQ(winsim_pending_package_count(), 1u);
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\olddrv.sys") << "nothing changes before the reboot";

   winsim_reboot();
   // The old path lasted until here. The new one points into System32\drivers, where the reboot
   // also put the driver file with the package's version.
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
   char version[24];
   ASSERT_TRUE(winsim_file_version("C:\\Windows\\System32\\drivers\\diskdrv.sys", version, sizeof version));
   EXPECT_STREQ(version, "2.1.0.7");
   EXPECT_EQ(winsim_pending_package_count(), 0u);
   // The package remains in the store after the reboot; only its pending mark goes.
   ASSERT_TRUE(winsim_driver_store_package(0, &package));
   EXPECT_FALSE(package.pending);
   EXPECT_EQ(winsim_service_state("diskdrv"), (DWORD)SERVICE_RUNNING);
}

INSTANTIATE_TEST_SUITE_P(Installer, PreConfigured,
                         ::testing::Values(RebootNeeded{ "RebootNeeded", TRUE }, RebootNeeded{ "NoRebootNeeded", FALSE }),
                         CaseName<RebootNeeded>);

/*
 * A boot driver's service must exist before the reboot that loads it, so a pre-configure
 * install registers a missing service at once (assumed: stopped, with the image the reboot
 * installs); an existing service keeps its image until the reboot.
 */
TEST_F(Installer, PreConfigureRegistersAMissingService)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\newdrv\\newdrv.sys", "1.0.0.0"));
   ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\newdrv\\newdrv.inf", "newdrv", "newdrv.sys", TRUE));
   // A state of 0 stands for a service that does not exist, as opposed to SERVICE_STOPPED.
   ASSERT_EQ(winsim_service_state("newdrv"), 0u) << "no such service yet";
   // NULL for the reboot answer is allowed when the caller does not want it.
   ASSERT_EQ(Install(u"C:\\Drivers\\newdrv\\newdrv.inf", 0x22, NULL), 0u);
   EXPECT_EQ(winsim_service_state("newdrv"), (DWORD)SERVICE_STOPPED);
   char image[MAX_PATH] = "";
   ASSERT_TRUE(winsim_service_image_path("newdrv", image, sizeof image));
   EXPECT_STREQ(image, "\\SystemRoot\\System32\\drivers\\newdrv.sys");
   // Registering the service early does not complete the package, which still waits for the
   // reboot.
   EXPECT_EQ(winsim_pending_package_count(), 1u);
}

/* Not stated for Windows; the other plausible answer: the reboot registers the new service. */
TEST_F(Installer, PreConfigureCanLeaveAMissingServiceToTheReboot)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\newdrv\\newdrv.sys", "1.0.0.0"));
   ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\newdrv\\newdrv.inf", "newdrv", "newdrv.sys", TRUE));
   // Must be set before the install, which is where the two answers differ.
   winsim_set_pre_configure_registers_at_reboot(TRUE);
   ASSERT_EQ(Install(u"C:\\Drivers\\newdrv\\newdrv.inf", 0x22, NULL), 0u);
   EXPECT_EQ(winsim_service_state("newdrv"), 0u) << "no service before the reboot";
   EXPECT_EQ(winsim_pending_package_count(), 1u);
   // The setting and the pending package must outlast saving and loading. The reboot further down
   // works on the reloaded machine and has to register the service from what the file kept.
   std::string saved = RoundTrip();
   EXPECT_NE(saved.find("\"preConfigureService\" : \"atReboot\""), std::string::npos) << saved;
   EXPECT_EQ(winsim_service_state("newdrv"), 0u);
   /* A service that exists keeps its image until the reboot either way. */
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), 0u);
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\olddrv.sys");
   // One reboot completes both waiting packages. The service it registers is stopped, not started.
   winsim_reboot();
   EXPECT_EQ(winsim_service_state("newdrv"), (DWORD)SERVICE_STOPPED);
   char image[MAX_PATH] = "";
   ASSERT_TRUE(winsim_service_image_path("newdrv", image, sizeof image));
   EXPECT_STREQ(image, "\\SystemRoot\\System32\\drivers\\newdrv.sys");
   EXPECT_EQ(winsim_pending_package_count(), 0u);
}

/* Windows' service manager writes "ImagePath" as REG_EXPAND_SZ, Wine's as REG_SZ. */
struct ImagePathType {
   const char *name;
   DWORD type;
};

class ImagePathTypes : public Installer, public ::testing::WithParamInterface<ImagePathType> {};

// The chosen type applies to image paths written after it is set. The new service gets it during
// the install; the existing one gets it when the reboot replaces its value.
TEST_P(ImagePathTypes, ImagePathIsWrittenInTheServiceManagersType)
{
   // Looks at the registry directly and asks for the type alone, with no data buffer. Its checks
   // use EXPECT because the lambda returns a value.
   auto typeOf = [](const char16_t *service) {
      std::u16string key = std::u16string(u"System\\CurrentControlSet\\Services\\") + service;
      HKEY handle = NULL;
      DWORD type = 0;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle), ERROR_SUCCESS);
      EXPECT_EQ(RegQueryValueExW(handle, u"ImagePath", NULL, &type, NULL, NULL), ERROR_SUCCESS);
      RegCloseKey(handle);
      return type;
   };
   DWORD type = GetParam().type;
   SCOPED_TRACE(GetParam().name);
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\newdrv\\newdrv.sys", "1.0.0.0"));
   ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\newdrv\\newdrv.inf", "newdrv", "newdrv.sys", TRUE));
   winsim_set_image_path_type(type);
   std::string saved = RoundTrip();
   // One comparison covers both cases: the text must be in the saved machine for REG_SZ and must
   // be absent for REG_EXPAND_SZ.
   EXPECT_EQ(saved.find("\"imagePathType\" : \"REG_SZ\"") != std::string::npos, type == REG_SZ) << saved;
   ASSERT_EQ(Install(u"C:\\Drivers\\newdrv\\newdrv.inf", 0x22, NULL), 0u);
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), 0u);
   EXPECT_EQ(typeOf(u"newdrv"), type) << "a new service is written at once";
   // This value was written by SetUp, before the type was chosen.
   EXPECT_EQ(typeOf(u"diskdrv"), (DWORD)REG_EXPAND_SZ) << "an existing one keeps its value until the reboot";
   winsim_reboot();
   EXPECT_EQ(typeOf(u"newdrv"), type);
   EXPECT_EQ(typeOf(u"diskdrv"), type);
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
}

INSTANTIATE_TEST_SUITE_P(Installer, ImagePathTypes,
                         ::testing::Values(ImagePathType{ "ExpandSz", REG_EXPAND_SZ }, ImagePathType{ "Sz", REG_SZ }),
                         CaseName<ImagePathType>);

// Without pre-configure mode the install does at once what the reboot does otherwise, and nothing
// is left pending.
TEST_F(Installer, WithoutPreConfigureThePackageTakesEffectAtOnce)
{
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", DIIRFLAG_FORCE_INF, NULL), 0u);
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
   EXPECT_EQ(winsim_pending_package_count(), 0u);
   char *saved = winsim_save_machine_json();
   EXPECT_NE(strstr(saved, "\"storageDriverChanged\" : true"), nullptr) << "a storage driver changed";
   g_free(saved);
   /* Installing the same INF again keeps its one package. */
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), 0u);
   EXPECT_EQ(winsim_driver_store_count(), 1u);
   EXPECT_EQ(winsim_pending_package_count(), 1u);
}

// One failing install. A chosenFailure of 0 means that the installer has to find the fault itself;
// any other number is the error it is told to report.
struct InstallFailure {
   const char *name;
   const char16_t *inf;
   DWORD flags;
   DWORD chosenFailure;
   DWORD error;
};

class InstallFailures : public Installer, public ::testing::WithParamInterface<InstallFailure> {};

// Whatever the reason, a failed install must leave the store empty and the caller's variable
// untouched.
TEST_P(InstallFailures, LeaveTheStoreAlone)
{
   const InstallFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\readme.txt", NULL));
   // An INF whose driver file is deliberately not added.
   ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\lonely\\lonely.inf", "lonely", "lonely.sys", FALSE));
   // The reboot answer is set to TRUE so that writing it in spite of the failure would replace the
   // 77.
   winsim_set_installer_outcome(TRUE, c.chosenFailure);
   BOOL reboot = 77;
   EXPECT_EQ(Install(c.inf, c.flags, &reboot), c.error);
   EXPECT_EQ(reboot, 77) << "NeedReboot is not written on failure";
   EXPECT_EQ(winsim_driver_store_count(), 0u);
}

// The first two cases differ in what is absent: the file in a folder that exists, or the folder
// itself, each with its own error. NoCatalog uses the good INF, so its error can come only from
// the chosen failure.
INSTANTIATE_TEST_SUITE_P(
   Installer, InstallFailures,
   ::testing::Values(
      InstallFailure{ "NoSuchInf", u"C:\\Drivers\\diskdrv\\missing.inf", 0x22, 0, ERROR_FILE_NOT_FOUND },
      InstallFailure{ "NoSuchFolder", u"C:\\Drivers\\build\\diskdrv.inf", 0x22, 0, ERROR_PATH_NOT_FOUND },
      InstallFailure{ "NotAnInf", u"C:\\Drivers\\readme.txt", 0x22, 0, ERROR_INVALID_DATA },
      /* its driver file is missing */
      InstallFailure{ "DriverFileMissing", u"C:\\Drivers\\lonely\\lonely.inf", 0x22, 0, ERROR_FILE_NOT_FOUND },
      InstallFailure{ "UnknownFlag", u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x40, 0, 1004 },   /* ERROR_INVALID_FLAGS */
      InstallFailure{ "EmptyPath", u"", 0x22, 0, ERROR_INVALID_PARAMETER },
      InstallFailure{ "NoCatalog", u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, ERROR_NO_CATALOG_FOR_OEM_INF,
                      ERROR_NO_CATALOG_FOR_OEM_INF }),
   CaseName<InstallFailure>);

// Here the call itself is failed by fault injection, while the installer's outcome is set to
// succeed. Nothing may reach the store.
TEST_F(Installer, AFailedCallLeavesTheStoreAlone)
{
   winsim_set_installer_outcome(FALSE, 0);
   ASSERT_TRUE(winsim_fault_arm("DiInstallDriverW", 1, ERROR_ACCESS_DENIED, FALSE));
   EXPECT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), (DWORD)ERROR_ACCESS_DENIED);
   EXPECT_EQ(winsim_driver_store_count(), 0u);
}

/* Each call is recorded as it was made, so a caller's flags and parent window can be checked. */
TEST_F(Installer, EveryCallIsRecordedWithItsArguments)
{
   winsim_set_installer_outcome(FALSE, 0);
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), 0u);
   // A call that fails is recorded like one that succeeds.
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\missing.inf", 0x20, NULL), (DWORD)ERROR_FILE_NOT_FOUND);
   // Called directly and not through Install, which passes NULL as the parent window.
   HMODULE module = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   InstallProc install =
      reinterpret_cast<InstallProc>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DiInstallDriverW")));
   BOOL reboot = FALSE;
   // The count starts when the fault is armed, so 1 means the next call, whatever was made before.
   // The failed call must still be in the record.
   winsim_fault_arm("DiInstallDriverW", 1, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_FALSE(install((HWND)0x1234, u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x2, &reboot));
   FreeLibrary(module);

   struct Expected {
      HWND parent;
      const char *inf;
      DWORD flags;
      // Tells whether the caller passed a place for the reboot answer, not what the answer was.
      // The third call passes one and expects TRUE, although the variable holds FALSE.
      BOOL rebootFlag;
   } calls[] = {
      { NULL, "C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, FALSE },
      { NULL, "C:\\Drivers\\diskdrv\\missing.inf", 0x20, FALSE },
      { (HWND)0x1234, "C:\\Drivers\\diskdrv\\diskdrv.inf", 0x2, TRUE },
   };
   ASSERT_EQ(winsim_installer_call_count(), G_N_ELEMENTS(calls));
   for (unsigned i = 0; i < G_N_ELEMENTS(calls); i++) {
      WinsimInstallerCall call;
      ASSERT_TRUE(winsim_installer_call(i, &call));
      EXPECT_EQ(call.parent, calls[i].parent);
      EXPECT_STREQ(call.inf, calls[i].inf);
      EXPECT_EQ(call.flags, calls[i].flags);
      EXPECT_EQ(call.rebootFlag, calls[i].rebootFlag);
   }
   WinsimInstallerCall call;
   // Three calls have the indices 0 to 2, so 3 is the first one past the end and must be refused.
   EXPECT_FALSE(winsim_installer_call(3, &call));
   winsim_reset();
   EXPECT_EQ(winsim_installer_call_count(), 0u);
}

// A waiting package must outlast saving and loading, and staging or installing its INF again must
// reuse the stored package.
TEST_F(Installer, StoreAndPendingPackagesRoundTripThroughTheMachineFile)
{
   winsim_set_installer_outcome(TRUE, 0);
   ASSERT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, NULL), 0u);
   std::string saved = RoundTrip();
   EXPECT_NE(saved.find("\"pendingPackages\""), std::string::npos);
   EXPECT_EQ(winsim_pending_package_count(), 1u);
   BOOL reboot = FALSE;
   winsim_set_installer_outcome(FALSE, 0);
   // Staging the same INF leaves the store at one package.
   ASSERT_TRUE(winsim_stage_driver_package("C:\\Drivers\\diskdrv\\diskdrv.inf", TRUE));
   EXPECT_EQ(winsim_driver_store_count(), 1u);
   EXPECT_EQ(Install(u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, &reboot), 0u);
   // Follows the outcome set after the reload, not the TRUE from before it.
   EXPECT_FALSE(reboot);
   winsim_reboot();
   EXPECT_EQ(ImagePath(), "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
}

// Each entry is a machine file with one mistake and the message it must give, which starts with
// the path to the faulty member. In these raw strings the double backslashes belong to JSON and
// stand for one. OEM1.inf clashes with oem1.inf because published names are compared without
// regard to case.
const MachineRefusal kDriverSectionRefusals[] = {
   { "NegativeFailure", R"({"installer": {"failure": -1}})", "installer.failure: expected an integer 0-4294967295" },
   { "PackageWithoutDriverFile", R"({"driverStore": [{"inf": "C:\\a.inf", "publishedName": "oem1.inf", "service": "a"}]})",
     "driverStore[0].driverFile: missing" },
   { "PublishedNameTwice", R"({"driverStore": [{"inf": "C:\\a.inf", "publishedName": "oem1.inf", "service": "a", "driverFile": "a.sys"},
                         {"inf": "C:\\b.inf", "publishedName": "OEM1.inf", "service": "b", "driverFile": "b.sys"}]})",
     "driverStore[1].publishedName: 'OEM1.inf' is in the store already" },
   { "PendingNotInTheStore", R"({"pendingPackages": ["oem9.inf"]})",
     "pendingPackages[0]: expected the published name of a driver store package" },
   { "UnknownExport", R"({"modules": [{"name": "newdev.dll", "exports": ["Nope"]}]})",
     "modules[0].exports[0]: expected a function the machine implements (DiInstallDriverW)" },
   { "RelativeModuleFolder", R"({"modules": [{"name": "newdev.dll", "folder": "relative"}]})",
     "modules[0]: expected a DLL name and a full folder path" },
   { "PreConfigureServiceWord", R"({"installer": {"preConfigureService": "later"}})",
     "installer.preConfigureService: expected \"atInstall\" or \"atReboot\"" },
   { "ImagePathTypeWord", R"({"serviceManager": {"imagePathType": "REG_MULTI_SZ"}})",
     "serviceManager.imagePathType: expected \"REG_EXPAND_SZ\" or \"REG_SZ\"" },
   { "ServiceManagerTypo", R"({"serviceManager": {"imagePath": "REG_SZ"}})", "serviceManager.imagePath: unknown member (known: imagePathType)" },
   { "ServiceManagerNotAnObject", R"({"serviceManager": []})", "serviceManager: expected an object" },
};

class DriverSectionRefusals : public Installer, public ::testing::WithParamInterface<MachineRefusal> {};

// A mistake in a driver section refuses the whole file, so a machine is not left half loaded.
TEST_P(DriverSectionRefusals, NameThePlaceAndLeaveTheMachine)
{
   SCOPED_TRACE(GetParam().name);
   ExpectRefused(GetParam().json, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Installer, DriverSectionRefusals, ::testing::ValuesIn(kDriverSectionRefusals), CaseName<MachineRefusal>);

} // namespace
