/*
 * installDriverTest.cpp --
 *
 *    Installing the driver package in pre-configure mode: outcomes, the library binding and
 *    its release on every path, and the package taking effect at the next reboot.
 */

#include <utility>
#include <vector>

#include "caseTable.h"
#include "driverFixture.h"

namespace {

// Runs HallixInstallDriver against a simulated Windows machine and compares the driver record, the
// log lines and the simulator's own counters with what each outcome should leave. The fixture
// starts with a running driver that has an INF path; each test then arranges the installer, the
// modules or a fault before the call. Three tables share this start: success, failure once the
// library is looked for, and a stop before loading. Single tests cover which error code survives
// logging and release, and the change of driver file across a reboot. Log and call counters are
// cleared after the arranging where exact counts matter.
class Install : public DriverTest {
protected:
   // The base SetUp has to run first, because it provides driver_, whose fields are then
   // overwritten.
   void SetUp() override
   {
      DriverTest::SetUp();
      driver_->state = DRIVER_STATE_RUNNING;
      // A heap copy rather than the literal, since InstallStops passes this field to g_free before
      // putting its own path there.
      driver_->infPath = g_strdup(TEST_INF_PATH);
   }

   /* The binding lives only while the installation runs. */
   void ExpectUnbound()
   {
      // Looks at both sides: the pointers in the driver record must be cleared, and the simulator
      // must count no reference to the module. Cleared pointers alone would not show a library
      // that was forgotten while still loaded.
      EXPECT_EQ(driver_->newdevLibrary, nullptr);
      EXPECT_EQ(driver_->installDriverProc, nullptr);
      EXPECT_EQ(driver_->newdevExtra, nullptr);
      EXPECT_EQ(winsim_module_references("newdev.dll", NULL), 0);
      // Counts what is still open in the simulator as a whole, so a leftover other than newdev.dll
      // fails the test too.
      EXPECT_EQ(winsim_open_total(), 0);
   }
};

struct InstallSuccess {
   const char *name;
   BOOL rebootNeeded;       /* as the installer tells it */
};

using InstallSucceeds = CaseTable<Install, InstallSuccess>;

TEST_P(InstallSucceeds, ConfiguresTheDriverAndTellsTheReboot)
{
   const InstallSuccess &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_set_installer_outcome(c.rebootNeeded, 0);
   // Starts from the opposite of the expected value, so a flag that is never written fails. For
   // NoReboot it starts at 1 and must end at 0.
   driver_->rebootNeeded = c.rebootNeeded ? 0 : 1;
   log_.Clear();
   EXPECT_TRUE(HallixInstallDriver(&state_));
   EXPECT_EQ(driver_->state, DRIVER_STATE_CONFIGURED);
   EXPECT_EQ(driver_->rebootNeeded, c.rebootNeeded ? 1 : 0);
   ExpectUnbound();
   std::string lines[] = {
      "HallixInstallDriver: Entering (34)",
      "HallixInstallDriver: diskdrv not configured get newdev.dll proc DiInstallDriverW",
      "HallixInstallDriver: DiInstallDriverW( C:\\Drivers\\diskdrv\\diskdrv.inf 0x22 )",
      std::string("HallixInstallDriver: DiInstallDriverW installed need reboot ") + (c.rebootNeeded ? "yes" : "no"),
      "HallixInstallDriver: exit 1",
   };
   // Must be an ASSERT: the loop below indexes the log by the expected count, and a shorter log
   // would be read past its end.
   ASSERT_EQ(log_.Lines().size(), G_N_ELEMENTS(lines)) << log_.Dump();
   for (size_t i = 0; i < G_N_ELEMENTS(lines); i++) {
      EXPECT_EQ(log_.Lines()[i].text, lines[i]);
      EXPECT_EQ(log_.Lines()[i].level, DEBUG);
   }
   /* Flags 0x22: a pre-configured package, waiting for the reboot. */
   WinsimDriverPackage package;
   // Success alone does not prove that the package arrived, so the store is asked for its first
   // entry and the test ends here if there is none.
   ASSERT_TRUE(winsim_driver_store_package(0, &package));
   EXPECT_TRUE(package.pending);
   // The extended load call takes flags that can restrict where the DLL is searched for; the plain
   // one has none. The PlantedDll case below checks the effect of that choice.
   EXPECT_EQ(winsim_calls_of("LoadLibraryExW"), 1u);
   EXPECT_EQ(winsim_calls_of("LoadLibraryW"), 0u);
   /* Exactly the two flags, no parent window, and room for the reboot flag. */
   ASSERT_EQ(winsim_installer_call_count(), 1u);
   WinsimInstallerCall call;
   ASSERT_TRUE(winsim_installer_call(0, &call));
   EXPECT_EQ(call.flags, 0x22u);
   EXPECT_STREQ(call.inf, TEST_INF_PATH);
   EXPECT_EQ(call.parent, nullptr);
   EXPECT_TRUE(call.rebootFlag);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallSucceeds,
                         ::testing::Values(InstallSuccess{ "RebootNeeded", TRUE }, InstallSuccess{ "NoReboot", FALSE }),
                         CaseName());

struct InstallFailure {
   const char *name;
   void (*setup)(void);
   std::vector<std::pair<GLogLevelFlags, std::string>> lines;   /* in order, after the first two */
   // Defaults to false, so cases where the load itself fails leave it out. NoExport sets it,
   // because there the DLL loads and only the lookup fails.
   bool loaded = false;     /* newdev.dll was loaded, and is released once */
};

using InstallFails = CaseTable<Install, InstallFailure>;

TEST_P(InstallFails, LeavingStateAndRebootFlagAndReleasingTheLibrary)
{
   const InstallFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   c.setup();
   // A non-zero start makes a failure path that resets the flag visible. The running state set by
   // SetUp does the same for the state check.
   driver_->rebootNeeded = 1;
   log_.Clear();
   EXPECT_FALSE(HallixInstallDriver(&state_));
   EXPECT_EQ(driver_->state, DRIVER_STATE_RUNNING);
   EXPECT_EQ(driver_->rebootNeeded, 1);
   EXPECT_EQ(winsim_driver_store_count(), 0u);
   ExpectUnbound();
   // The count catches a second release as well as a missing one, which the cleared pointers
   // cannot show.
   EXPECT_EQ(winsim_calls_of("FreeLibrary"), c.loaded ? 1u : 0u);
   std::vector<LogLine> lines = log_.Lines();
   // The three extra lines are the two opening ones, not repeated in each case, and the closing
   // exit line. InfMissing lists two lines, so five are expected: its own at indexes 2 and 3, the
   // exit line at 4. The ASSERT also keeps the indexing and back() within the log.
   ASSERT_EQ(lines.size(), c.lines.size() + 3) << log_.Dump();
   for (size_t i = 0; i < c.lines.size(); i++) {
      EXPECT_EQ(lines[i + 2].text, c.lines[i].second);
      EXPECT_EQ(lines[i + 2].level, c.lines[i].first) << lines[i + 2].text;
   }
   EXPECT_EQ(lines.back().text, "HallixInstallDriver: exit 0");
   EXPECT_EQ(lines.back().level, DEBUG);
}

// The numbers in the texts are Windows error codes: 2 file not found, 8 not enough memory, 126
// module not found, 127 procedure not found. 3758096943 is 0xE000022F, the missing catalog error,
// printed unsigned; as a signed number it would be negative. Load and lookup failures give two
// warnings with the same code, one from the helper and one from its caller.
INSTANTIATE_TEST_SUITE_P(
   Table, InstallFails,
   ::testing::Values(
      InstallFailure{ "InstallFails", [] { winsim_set_installer_outcome(TRUE, ERROR_NO_CATALOG_FOR_OEM_INF); },
                      { { DEBUG, "HallixInstallDriver: DiInstallDriverW( C:\\Drivers\\diskdrv\\diskdrv.inf 0x22 )" },
                        { DEBUG, "HallixInstallDriver: DLL DiInstallDriverW 3758096943" } },
                      true },
      InstallFailure{ "InfMissing", [] { ASSERT_TRUE(winsim_remove_file(TEST_INF_PATH)); },
                      { { DEBUG, "HallixInstallDriver: DiInstallDriverW( C:\\Drivers\\diskdrv\\diskdrv.inf 0x22 )" },
                        { DEBUG, "HallixInstallDriver: DLL DiInstallDriverW 2" } },
                      true },
      InstallFailure{ "NoDll", [] { ASSERT_TRUE(winsim_remove_module("newdev.dll", NULL)); },
                      { { WARNING, "HallixApiGetDllInfo: Failed load newdev.dll : 126" },
                        { WARNING, "HallixInstallDriver: newdev.dll library 126" } } },
      /* A DLL of that name beside the host process is never loaded. */
      InstallFailure{ "PlantedDll",
                      [] {
                         // Static because the lambda returns before the installation runs, and an
                         // automatic array would be gone by then.
                         static const char *const newdevExports[] = { "DiInstallDriverW", NULL };
                         // With the normal copy gone, the planted one is the only newdev.dll left.
                         // The expected lines therefore equal those of NoDll; a search that
                         // reached the host's directory would load it and install.
                         ASSERT_TRUE(winsim_remove_module("newdev.dll", NULL));
                         ASSERT_TRUE(winsim_add_module("newdev.dll", "C:\\Program Files\\Korvane\\Korvane Tools",
                                                       newdevExports));
                      },
                      { { WARNING, "HallixApiGetDllInfo: Failed load newdev.dll : 126" },
                        { WARNING, "HallixInstallDriver: newdev.dll library 126" } } },
      InstallFailure{ "NoExport",
                      [] {
                         static const char *const noExports[] = { NULL };
                         // An empty export list lets the load succeed and the lookup fail, which
                         // gives 127 instead of 126 and one release.
                         ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, noExports));
                      },
                      { { WARNING, "HallixApiGetDllInfo: Failed to get newdev.dll DLL DiInstallDriverW : 127" },
                        { WARNING, "HallixInstallDriver: newdev.dll library 127" } },
                      true },
      InstallFailure{ "LoadFault", [] { winsim_fault_arm("LoadLibraryExW", 1, ERROR_NOT_ENOUGH_MEMORY, FALSE); },
                      { { WARNING, "HallixApiGetDllInfo: Failed load newdev.dll : 8" },
                        { WARNING, "HallixInstallDriver: newdev.dll library 8" } } }),
   CaseName());

/*
 * A log sink that changes the last error, as one writing a file does on Windows: the code
 * of a failed load is still the load's.
 */
TEST_F(Install, FailedLoadKeepsItsCodePastTheLog)
{
   ASSERT_TRUE(winsim_remove_module("newdev.dll", NULL));
   std::vector<LogRecord> records;
   // The callback has no captures, so the vector reaches it through the data pointer and must stay
   // alive until LogTapStop.
   LogTap *sink = LogTapStart("hallix",
                              [](const LogRecord &record, void *data) {
                                 static_cast<std::vector<LogRecord> *>(data)->push_back(record);
                                 // Overwrites the last error with 32 after each line. The helper
                                 // logs first, so a caller that read the last error afterwards
                                 // would print 32 instead of 126.
                                 SetLastError(ERROR_SHARING_VIOLATION);
                              },
                              &records);
   EXPECT_FALSE(HallixInstallDriver(&state_));
   LogTapStop(sink);
   std::vector<std::string> warnings;
   for (const LogRecord &record : records) {
      // The sink receives the debug lines too; only the two warnings carry the code under test.
      if (record.level == WARNING) {
         warnings.push_back(record.text);
      }
   }
   EXPECT_EQ(warnings, (std::vector<std::string>{ "HallixApiGetDllInfo: Failed load newdev.dll : 126",
                                                  "HallixInstallDriver: newdev.dll library 126" }));
   ExpectUnbound();
}

TEST_F(Install, MissingExportReportsTheLookupsErrorNotTheRelease)
{
   const char *const noExports[] = { NULL };
   ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, noExports));
   /* The release fails too, with a code of its own; the messages keep the lookup's. */
   winsim_fault_arm("FreeLibrary", 1, ERROR_INVALID_HANDLE, FALSE);
   EXPECT_FALSE(HallixInstallDriver(&state_));
   EXPECT_TRUE(log_.Has(WARNING, "HallixApiGetDllInfo: Failed to get newdev.dll DLL DiInstallDriverW : 127"));
   EXPECT_TRUE(log_.Has(WARNING, "HallixInstallDriver: newdev.dll library 127")) << log_.Dump();
   // ExpectUnbound does not fit here, since the module's reference count is not back to zero. The
   // record must drop its pointer all the same.
   EXPECT_EQ(driver_->newdevLibrary, nullptr);
   /* The failed release kept its reference; a reboot drops it. */
   winsim_reboot();
}

struct InstallNotStarted {
   const char *name;
   int32_t state;
   const char *infPath;
   GLogLevelFlags level;
   const char *line;
};

using InstallStops = CaseTable<Install, InstallNotStarted>;

TEST_P(InstallStops, BeforeLoading)
{
   const InstallNotStarted &c = GetParam();
   SCOPED_TRACE(c.name);
   g_free(driver_->infPath);
   // The old path is freed first because the record holds just this one pointer to it.
   driver_->infPath = g_strdup(c.infPath);
   driver_->state = c.state;
   log_.Clear();
   // Drops the calls counted during the arranging, so that the zero expected below speaks of the
   // installation alone.
   winsim_calls_reset();
   EXPECT_FALSE(HallixInstallDriver(&state_));
   EXPECT_EQ(driver_->state, c.state);
   std::vector<LogLine> lines = log_.Lines();
   // These early stops log no exit line, unlike the failures after loading: just the entry and the
   // reason.
   ASSERT_EQ(lines.size(), 2u) << log_.Dump();
   EXPECT_EQ(lines[0].text, "HallixInstallDriver: Entering (34)");
   EXPECT_EQ(lines[1].text, c.line);
   EXPECT_EQ(lines[1].level, c.level);
   EXPECT_EQ(winsim_calls_total(), 0u) << "nothing is loaded";
   ExpectUnbound();
}

// AlreadyDone returns FALSE although the driver is configured, so callers cannot read FALSE as a
// failed installation. In UnconvertibleInf the byte 0xFF never occurs in valid UTF-8, so the
// conversion to UTF-16 fails; its stopped state also shows that a driver need not be running to
// get that far.
INSTANTIATE_TEST_SUITE_P(
   Table, InstallStops,
   ::testing::Values(InstallNotStarted{ "AlreadyDone", DRIVER_STATE_CONFIGURED, TEST_INF_PATH, INFO,
                                        "HallixInstallDriver: already done DiInstallDriverW( "
                                        "C:\\Drivers\\diskdrv\\diskdrv.inf )" },
                     InstallNotStarted{ "UnconvertibleInf", DRIVER_STATE_STOPPED, "C:\\Drivers\\\xff.inf", WARNING,
                                        "HallixInstallDriver: Failed INF conversion to UTF16" }),
   CaseName());

/* The state checks never give "configured", but a driver in that state stays so. */
TEST_F(Install, ConfiguredStateIsStillConfigured)
{
   // The record still says running from SetUp; the configured state comes in only as the argument.
   EXPECT_TRUE(HallixDriverStillConfigured(driver_, DRIVER_STATE_CONFIGURED));
   EXPECT_TRUE(log_.Lines().empty()) << log_.Dump();
}

TEST_F(Install, PackageTakesEffectAtTheRebootWithTheShippedVersion)
{
   ASSERT_TRUE(HallixInstallDriver(&state_));
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver_));
   FileVersion before = {}, after = {}, shipped = {};
   ASSERT_EQ(HallixGetFileVersion(driver_->imagePath, &before), 0u);
   // The installation has already succeeded, yet the file in use is still the old one with minor
   // version 9.
   EXPECT_EQ(before.minor, 9u);

   winsim_reboot();
   // The driver files are looked up again after the reboot, so the comparison uses fresh paths and
   // not those found before it.
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver_));
   EXPECT_EQ(Text(driver_->imagePath), "C:\\Windows\\system32\\drivers\\diskdrv.sys");
   ASSERT_EQ(HallixGetFileVersion(driver_->imagePath, &after), 0u);
   ASSERT_EQ(HallixGetFileVersion(driver_->installPath, &shipped), 0u);
   // Zero means equal versions: the file now in use matches the one shipped at the install path.
   EXPECT_EQ(HallixCompareFileVersion(&after, &shipped), 0);
   // The reboot used up the waiting package, so a further reboot has nothing left to apply.
   EXPECT_EQ(winsim_pending_package_count(), 0u);
}

} // namespace
