/*
 * requestTest.cpp --
 *
 *    The "enableHallix" option and the pre-shutdown report on a loaded plug-in: the split,
 *    the handler's paths and results, repeats and replacements, and the report's paths.
 */

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "caseTable.h"
#include "hallixDisk.h"
#include "hallixDriver.h"
#include "hostFixture.h"
#include "logCapture.h"
#include "pluginReset.h"
#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"
#include "winsim/winsim_storage.h"

namespace {

// Shorthands for the table rows. log_.Has takes a level together with the text, so a row or a test
// states both the wording and the severity of the line it expects.
const GLogLevelFlags DEBUG = G_LOG_LEVEL_DEBUG;
const GLogLevelFlags INFO = G_LOG_LEVEL_INFO;
const GLogLevelFlags WARNING = G_LOG_LEVEL_WARNING;

// The keys are UTF-16 literals because the helpers below pass them to the wide registry calls.
// kServiceKey names diskdrv itself, so SetImagePath and the rows that delete ImagePath change that
// driver's service and no other.
const char16_t kDriversKey[] = u"SOFTWARE\\Korvane, Inc.\\Korvane Drivers";
const char16_t kServiceKey[] = u"System\\CurrentControlSet\\Services\\diskdrv";

// One value and what the split makes of it. The three words count only where valid is true; rows
// for refused values leave them empty and the test doesn't compare them.
struct SplitCase {
   const char *name;
   std::string value;
   bool valid;
   std::string service, second, third;
};

// Derives straight from gtest, not from RequestTest: the split is called as a plain function on a
// local record, so these cases need no simulated machine, no host and no loaded plug-in.
class OptionSplit : public ::testing::TestWithParam<SplitCase> {};

/* The split on its own: which values are valid, and what lands in the record. */
TEST_P(OptionSplit, Boundaries)
{
   const SplitCase &c = GetParam();
   SCOPED_TRACE(c.value);
   HallixOptionWords words;
   // The record starts zeroed, so a word the split left unwritten would compare as an empty string
   // and not as stack contents.
   memset(&words, 0, sizeof words);
   EXPECT_EQ(c.valid, HallixGetOptionArguments(c.value.c_str(), &words) != FALSE);
   // A refused value pins down the return value alone. What the split may have left in the record
   // by then is no promise, so callers must not read the words after FALSE.
   if (c.valid) {
      EXPECT_EQ(c.service, words.serviceName);
      EXPECT_EQ(c.second, words.secondArgument);
      EXPECT_EQ(c.third, words.thirdArgument);
   }
}

// Lengths on both sides of the two limits. A name of 127 characters is accepted and one of 128
// refused; for the second and third word the border lies between 31 and 32. With the terminating
// NUL the longest accepted words take 128 and 32 bytes.
const std::string kName127(127, 'n'), kName128(128, 'n'), kWord31(31, 'w'), kWord32(32, 'w');

// The rows fix three rules of the split: any run of space, tab, CR, LF, vertical tab or form feed
// separates words; fewer than three words is refused while a fourth is ignored, so "diskdrv a b c"
// gives diskdrv, a and b; and a word over its limit is refused, not cut. "Disabled" falls under
// the second rule as a single word.
INSTANTIATE_TEST_SUITE_P(
   Table, OptionSplit,
   ::testing::Values(SplitCase{ "ThreeWords", "diskdrv a b", true, "diskdrv", "a", "b" },
                     SplitCase{ "Whitespace", " \t diskdrv\ta\r\nb \n", true, "diskdrv", "a", "b" },
                     SplitCase{ "VerticalTabAndFormFeed", "diskdrv\va\fb", true, "diskdrv", "a", "b" },
                     SplitCase{ "FourWords", "diskdrv a b c", true, "diskdrv", "a", "b" },
                     SplitCase{ "TwoWords", "diskdrv a", false, "", "", "" },
                     SplitCase{ "OneWord", "diskdrv", false, "", "", "" },
                     SplitCase{ "Empty", "", false, "", "", "" },
                     SplitCase{ "Blank", "   ", false, "", "", "" },
                     SplitCase{ "Disabled", "Disabled", false, "", "", "" },
                     SplitCase{ "Name127", kName127 + " a b", true, kName127, "a", "b" },
                     SplitCase{ "Name128", kName128 + " a b", false, "", "", "" },
                     SplitCase{ "Words31", "diskdrv " + kWord31 + " " + kWord31, true, "diskdrv", kWord31, kWord31 },
                     SplitCase{ "SecondWord32", "diskdrv " + kWord32 + " b", false, "", "", "" },
                     SplitCase{ "ThirdWord32", "diskdrv a " + kWord32, false, "", "", "" },
                     /* A name that would steer the registry paths to another key. */
                     SplitCase{ "ParentPath", "..\\Tcpip a b", false, "", "", "" },
                     SplitCase{ "Slash", "disk/drv a b", false, "", "", "" },
                     /* Bytes that are not UTF-8 are only bytes. */
                     SplitCase{ "NotUtf8", "\xff\xfe\x80 a b", true, "\xff\xfe\x80", "a", "b" }),
   CaseName());

/*
 * A guest where everything for "diskdrv" is in place: policy on, the shipped driver 2.0.0.0
 * with its INF, the image in use 1.9.9.9, newdev.dll, and SAS disks on one adapter.
 */
class RequestTest : public ::testing::Test {
public:
   // Built as the base case in which a request succeeds, so that each test or table row needs to
   // change just the one thing it is about.
   void SetUp() override
   {
      // The resets come before the machine is built: winsim_reset would drop whatever had been
      // added already, and the plug-in's records are static, so without the other two a request or
      // a disk task of the previous test would show up in this one.
      winsim_reset();
      HallixTestResetPluginState();
      HallixDiskResetTaskState();
      SetDword(u"SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", u"Enabled", 1);
      // The export list ends with NULL. DiInstallDriverW is the call the tests count to tell
      // whether a request really installed something.
      static const char *const exports[] = { "DiInstallDriverW", NULL };
      ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, exports));
      AddDriver("diskdrv", "2.0.0.0", "1.9.9.9");
      ASSERT_TRUE(winsim_storage_add_adapter("PCI\\VEN_KVX&DEV_05A5\\4&1&0&0010", 3, 0x10));
      // Two disks in opposite states: the first is offline and writable, the second at address
      // 0x100 online and read-only. The spec is reused, so each field that differs has to be set
      // again before the second add.
      WinsimDiskSpec spec = { "PCI\\VEN_KVX&DEV_05A5\\4&1&0&0010", 0, 10, TRUE, FALSE, 1, NULL };
      ASSERT_GE(winsim_storage_add_disk(&spec), 0);
      spec.address = 0x100;
      spec.offline = FALSE;
      spec.readOnly = TRUE;
      spec.offlineReason = 0;
      ASSERT_GE(winsim_storage_add_disk(&spec), 0);
   }
   // The order matters. The shutdown signal needs the host's service object, so it goes before the
   // delete. The registrations are freed before the plug-in reset, which sets their pointer to
   // NULL and would lose them. The count of open handles comes last, so that whatever the shutdown
   // should have closed is included.
   void TearDown() override
   {
      // A test that failed before Load has no host and no connected handlers; there is nothing to
      // shut down then, and deleting a NULL pointer is harmless.
      if (host_ != NULL) {
         g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_shutdown", &host_->ctx);
      }
      TestFreeRegistrations(&gHallixPluginData);
      delete host_;
      HallixTestResetPluginState();
      EXPECT_EQ(0, winsim_open_total());
   }

   // Creates the key if it is missing and opens it otherwise. An ASSERT in a helper like this one
   // returns from the helper alone; the failure is recorded, but the calling test goes on.
   static void SetDword(const char16_t *key, const char16_t *name, DWORD value)
   {
      HKEY handle = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &handle,
                                               NULL));
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(handle, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value));
      RegCloseKey(handle);
   }
   // The value's name is made from the service name, as in "diskdrv.installPath". Without this
   // value a request for the service stops at "Cannot check Tools install", which is how tests get
   // a driver that can't be installed.
   static void SetInstallPath(const std::string &service, const std::string &path)
   {
      HKEY handle = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriversKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                               &handle, NULL));
      std::string name = service + ".installPath";
      // The size counts the terminating NUL, as a REG_SZ value is expected to store it.
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(handle, name.c_str(), 0, REG_SZ, (const BYTE *)path.c_str(),
                                              (DWORD)path.size() + 1));
      RegCloseKey(handle);
   }
   // Both the key and the value must exist, since a failed open or delete is a test failure here.
   // A row that uses it therefore also proves that SetUp had put the value in place.
   static void DeleteValue(const char16_t *key, const char16_t *name)
   {
      HKEY handle = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &handle));
      ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(handle, name));
      RegCloseKey(handle);
   }
   /* A file with a version resource, replacing any file of that path. */
   static void SetImage(const char *path, const char *version) { ASSERT_TRUE(winsim_add_file(path, version)); }
   // The type is a parameter because the rows store a path as REG_SZ, REG_EXPAND_SZ or
   // REG_MULTI_SZ to see how each is read. The size is in bytes and includes the NUL:
   // "\SystemRoot\" followed by 260 letters is 272 characters, so 273 * 2 = 546 bytes are written.
   static void SetImagePath(DWORD type, const std::u16string &value)
   {
      HKEY handle = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_SET_VALUE, &handle));
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(handle, u"ImagePath", 0, type, (const BYTE *)value.c_str(),
                                              (DWORD)((value.size() + 1) * sizeof(char16_t))));
      RegCloseKey(handle);
   }
   /* A driver service with its shipped file, INF and image in use. */
   static void AddDriver(const std::string &service, const char *shipped, const char *inUse)
   {
      // For "diskdrv" this gives C:\Drivers\diskdrv\diskdrv.sys with its .inf beside it as the
      // shipped package, and C:\Windows\System32\drivers\diskdrv.sys as the image in use. The two
      // versions are what a request compares before it installs.
      std::string folder = "C:\\Drivers\\" + service + "\\";
      ASSERT_TRUE(winsim_add_file((folder + service + ".sys").c_str(), shipped));
      ASSERT_TRUE(winsim_add_inf((folder + service + ".inf").c_str(), service.c_str(), (service + ".sys").c_str(),
                                 TRUE));
      ASSERT_TRUE(winsim_add_file(("C:\\Windows\\System32\\drivers\\" + service + ".sys").c_str(), inUse));
      winsim_add_service(service.c_str(), SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
      // Stored in the \SystemRoot form that driver services use, not as a drive path. The plug-in
      // has to resolve it before it can read the version, and the expected log lines show the
      // resolved C:\Windows path.
      winsim_set_service_image_path(service.c_str(),
                                    ("\\SystemRoot\\System32\\drivers\\" + service + ".sys").c_str());
      SetInstallPath(service, folder + service + ".sys");
   }

   // ToolsOnLoad comes before TestHostConnect, which connects the host's signals to what the load
   // left in gHallixPluginData. Clearing the log at the end keeps load-time lines out of the
   // checks on a request. Faults are not cleared, so one armed before Load also counts the calls
   // made by the load.
   void Load(const char *config = "")
   {
      host_ = new TestHost(config);
      ASSERT_NE(nullptr, ToolsOnLoad(&host_->ctx));
      TestHostConnect(host_, &gHallixPluginData);
      log_.Clear();
   }
   // Emits the option signal the way the service does and hands back the handler's result. The
   // handle check runs after every request made through here, including those with armed faults,
   // so a failure path that leaks a handle is caught at the request that caused it.
   gboolean SetOption(const char *name, const char *value)
   {
      gboolean result = FALSE;
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_set_option", &host_->ctx, name, value, &result);
      EXPECT_EQ(0, winsim_open_total()) << "after " << value;
      return result;
   }
   // Same pattern as SetOption for service controls. The result starts at 0, so the 120 that the
   // tests expect can come only from the plug-in's handler.
   guint ServiceControl(guint code)
   {
      guint result = 0;
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_service_control", &host_->ctx, NULL, code, 0u, NULL,
                            &result);
      EXPECT_EQ(0, winsim_open_total());
      return result;
   }
   /*
    * The request runs and finds the package installed in this load: nothing is installed
    * again, nothing is a failure, and the mark and the store stay for the reboot.
    */
   void ExpectAlreadyDone(const char *value, const char *service = "diskdrv")
   {
      // The caller must have a package installed in this load, and the value must not count as a
      // repeat of the active request. A repeat returns early with "already applied" and reaches
      // none of the lines expected here.
      SCOPED_TRACE(value);
      log_.Clear();
      // Sets the call counts back, so that the zero expected of DiInstallDriverW below is about
      // this request and not about the earlier one that did install the package.
      winsim_calls_reset();
      EXPECT_TRUE(SetOption("enableHallix", value));
      // The service is passed as the value spells it, because the plug-in logs the name of the
      // current request: "DISKDRV\tc d" yields a line with DISKDRV although the package was
      // installed as diskdrv.
      EXPECT_TRUE(log_.Has(INFO, std::string("HallixServerSetOption: ") + service +
                                    " is pre-configured already, its package waits for the reboot.\n"))
         << log_.Dump();
      EXPECT_TRUE(log_.Has(INFO, "HallixDiskSaveDiskStates: Finished saving disk states\n"));
      EXPECT_EQ(0, log_.CountContaining("Failed")) << log_.Dump();
      EXPECT_EQ(0u, winsim_calls_of("DiInstallDriverW"));
      EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
      EXPECT_TRUE(StoreExists());
      EXPECT_TRUE(MarkExists());
   }
   // Every error reads as "absent", not just a missing key. A test that arms a fault on the
   // opening of one of these keys has to clear it, or let it run out, before asking; otherwise the
   // question itself meets the fault.
   static bool KeyExists(const char16_t *path)
   {
      HKEY key = NULL;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
         return false;
      }
      RegCloseKey(key);
      return true;
   }
   // The store holds the disk states a request saved, and the mark says that a package waits for
   // the reboot. Both are keys of their own, so a test can tell a request that dropped one of them
   // from a request that dropped both.
   static bool StoreExists() { return KeyExists(u"SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks"); }
   static bool MarkExists() { return KeyExists(u"SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending"); }
   std::vector<std::string> Reports()
   {
      std::vector<std::string> out;
      for (const RecordedRpc &m : host_->hypervisor.messages) {
         out.push_back(m.bytes);
      }
      return out;
   }

   // Owned by the fixture: made in Load and deleted in TearDown. NULL means that the plug-in has
   // not been loaded in this test.
   TestHost *host_ = NULL;
   LogCapture log_;
};

// One request against one variation of the guest. In every row the result is TRUE and optionActive
// is 1: a well-formed request is accepted even when nothing can be installed, and the outcome
// shows in the log line, the driver store and the saved states. In every row installed and
// storeLeft agree as well, since saved states are kept only for a package that waits.
struct PathCase {
   const char *name;
   std::function<void()> setup;       /* changes to the guest before the load */
   const char *config;
   gboolean result;
   int optionActive;
   GLogLevelFlags level;
   const char *line;                  /* the line that tells the path */
   bool installed;
   bool storeLeft;                    /* a save ran: the store waits for the reboot's restore */
};

class RequestPaths : public RequestTest, public ::testing::WithParamInterface<PathCase> {
public:
   // A static member, so that the lambdas can call DeleteValue, SetImage and SetImagePath
   // unqualified. The rows are built before any test runs, but each setup is executed inside its
   // test, after SetUp has made the machine it changes.
   static std::vector<PathCase> Cases()
   {
      return {
         { "CompleteSuccess", [] {}, "", TRUE, 1, INFO, "HallixDiskRestoreDiskStates: Checking 2 disks to bring online\n",
           true, true },
         { "FeatureDisabledInTheConfiguration", [] {}, "[hallix]\ndisabled=true\n", TRUE, 1, INFO,
           "HallixServerSetOption: Failed feature is not enabled for diskdrv.\n", false, false },
         { "NoInstallPath", [] { DeleteValue(kDriversKey, u"diskdrv.installPath"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Cannot check Tools install of diskdrv.\n", false, false },
         { "INFMissing", [] { winsim_remove_file("C:\\Drivers\\diskdrv\\diskdrv.inf"); }, "", TRUE, 1, WARNING,
           "HallixServerSetOption: Failed driver diskdrv state 1 cannot be configured.\n", false, false },
         { "ServiceMarkedForDeletion", [] { winsim_set_service_delete_flag("diskdrv", 1); }, "", TRUE, 1, WARNING,
           "HallixServerSetOption: Failed driver diskdrv state 6 cannot be configured.\n", false, false },
         { "ImageInUseUnreadable", [] { winsim_remove_file("C:\\Windows\\System32\\drivers\\diskdrv.sys"); }, "",
           TRUE, 1, WARNING, "HallixGetFileVersion: Failed to get info size from "
                             "C:\\Windows\\system32\\drivers\\diskdrv.sys 2", false, false },
         { "ShippedFileWithoutVersion", [] { winsim_remove_file("C:\\Drivers\\diskdrv\\diskdrv.sys");
              // A NULL version makes a file without a version resource. The file is there but
              // can't be compared, which is a different path from a missing file.
              winsim_add_file("C:\\Drivers\\diskdrv\\diskdrv.sys", NULL); },
           "", TRUE, 1, WARNING,
           "HallixServerSetOption: Failed to get Tools Common Files version C:\\Drivers\\diskdrv\\diskdrv.sys state: 4.\n",
           false, false },
         { "NewerDriverInUse", [] { winsim_remove_file("C:\\Windows\\System32\\drivers\\diskdrv.sys");
              winsim_add_file("C:\\Windows\\System32\\drivers\\diskdrv.sys", "2.0.0.1"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Using newer WU version C:\\Windows\\system32\\drivers\\diskdrv.sys, "
                              "state 4, configure not possible\n", false, false },
         /* Nothing waits for what the save wrote: it goes at once. */
         { "InstallationFailed", [] { winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED); }, "", TRUE, 1,
           WARNING, "HallixServerSetOption: Failed to preconfigure diskdrv.\n", false, false },
         /*
          * Whether a package waits cannot be told: nothing is installed, and the store goes once the
          * mark is found absent (the load reads it first).
          */
         { "MarkUnreadable",
           [] { winsim_fault_arm_target("RegOpenKeyExW", "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending",
                                        2, ERROR_ACCESS_DENIED, FALSE); },
           "", TRUE, 1, WARNING,
           "HallixServerSetOption: Cannot tell whether a driver change waits for the reboot : 5, diskdrv is not "
           "pre-configured.\n", false, false },
         /* Without the states of every SAS disk (after a second try) the package is not installed. */
         { "SaveFailed", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, TRUE); }, "", TRUE,
           1, WARNING, "HallixServerSetOption: Failed to save disk states, diskdrv is not pre-configured.\n", false,
           false },
         { "NoImagePathTheKernelSDefaultImageIsCompared",
           [] { DeleteValue(kServiceKey, u"ImagePath"); },
           "", TRUE, 1, DEBUG, "HallixGetFileVersion: file version C:\\Windows\\system32\\drivers\\diskdrv.sys: 1.9.9.9\n",
           true, true },
         { "NoImagePathAndTheDefaultImageIsNewer",
           [] { DeleteValue(kServiceKey, u"ImagePath"); SetImage("C:\\Windows\\System32\\drivers\\diskdrv.sys", "2.0.0.1"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Using newer WU version C:\\Windows\\system32\\drivers\\diskdrv.sys, "
                              "state 4, configure not possible\n", false, false },
         { "NoDriverServiceYetNoImageToCompare",
           [] { ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKey)); },
           "", TRUE, 1, DEBUG, "HallixGetDriverImagePath: No driver service "
                               "HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath : 2\n", true, true },
         { "SameVersionsTheRequestGoesOn",
           [] { SetImage("C:\\Windows\\System32\\drivers\\diskdrv.sys", "2.0.0.0"); }, "", TRUE, 1, DEBUG,
           "HallixCompareFileVersion: compare file versions : same\n", true, true },
         { "ImagePathAsREGSZOlderImage",
           [] { SetImagePath(REG_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys"); }, "", TRUE, 1, DEBUG,
           "HallixCompareFileVersion: compare file versions : older\n", true, true },
         { "ImagePathAsREGSZNewerImage",
           [] { SetImagePath(REG_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys");
                SetImage("C:\\Windows\\System32\\drivers\\diskdrv.sys", "2.0.0.1"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Using newer WU version C:\\Windows\\system32\\drivers\\diskdrv.sys, "
                              "state 4, configure not possible\n", false, false },
         { "ImagePathOfAnotherType",
           [] { SetImagePath(REG_MULTI_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys"); }, "", TRUE, 1, WARNING,
           "HallixGetDriverImagePath: Failed to read ImagePath of driver service diskdrv : 87\n", false, false },
         { "ImagePathLongerThanItsBuffer",
           [] { SetImagePath(REG_EXPAND_SZ, u"\\SystemRoot\\" + std::u16string(260, u'a')); }, "", TRUE, 1, WARNING,
           "HallixGetDriverImagePath: Failed to read ImagePath of driver service diskdrv : 234\n", false, false },
         { "ImagePathReadDenied",
           [] { winsim_fault_arm_target("RegQueryValueExW", "System\\CurrentControlSet\\Services\\diskdrv", 1,
                                        ERROR_ACCESS_DENIED, FALSE); },
           "", TRUE, 1, WARNING, "HallixGetDriverImagePath: Failed to read ImagePath of driver service diskdrv : 5\n",
           false, false },
         { "WindowsFolderUnreadable",
           [] { winsim_fault_arm("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED, FALSE); }, "", TRUE, 1, WARNING,
           "HallixGetDriverImagePath: Failed to get Windows path 0x80070005\n", false, false },
         /* The current folder's copy is older; the kernel loads the Windows folder's. */
         { "RelativePathTheFileUnderTheWindowsFolderDecides",
           [] { SetImagePath(REG_EXPAND_SZ, u"drivers\\diskdrv.sys"); SetImage("C:\\Windows\\drivers\\diskdrv.sys", "2.0.0.1");
                SetImage("C:\\Windows\\System32\\drivers\\diskdrv.sys", "1.0.0.0"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Using newer WU version C:\\Windows\\drivers\\diskdrv.sys, "
                              "state 4, configure not possible\n", false, false },
         { "FullPathWithSystem32OnAnotherVolumeStaysThere",
           [] { SetImagePath(REG_EXPAND_SZ, u"\\??\\D:\\Vendor\\System32\\diskdrv.sys");
                SetImage("D:\\Vendor\\System32\\diskdrv.sys", "2.0.0.1"); SetImage("C:\\Windows\\System32\\diskdrv.sys", "1.0.0.0"); },
           "", TRUE, 1, INFO, "HallixServerSetOption: Using newer WU version d:\\vendor\\system32\\diskdrv.sys, "
                              "state 4, configure not possible\n", false, false },
      };
   }
};

// Runs one row from load to outcome. The value is the same in all of them, so every difference in
// the result comes from the row's setup or configuration.
TEST_P(RequestPaths, OfOneRequest)
{
   const PathCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // The setup goes before the load, because the machine and any armed fault must be in place when
   // the plug-in starts. This is why the row for the unreadable mark arms the second opening of
   // the key and not the first.
   c.setup();
   Load(c.config);
   EXPECT_EQ(c.result, SetOption("enableHallix", "diskdrv a b"));
   EXPECT_EQ(c.optionActive, gHallixState.optionActive);
   EXPECT_TRUE(log_.Has(c.level, c.line)) << log_.Dump();
   EXPECT_EQ(c.installed ? 1u : 0u, winsim_driver_store_count());
   // A request that doesn't install leaves DRIVER_STATE_NOT_FOUND in the record, even when its log
   // line names another state. For the service marked for deletion the line says state 6, yet the
   // record read here is back at NOT_FOUND.
   EXPECT_EQ(c.installed ? DRIVER_STATE_CONFIGURED : DRIVER_STATE_NOT_FOUND, gHallixState.driver.state);
   EXPECT_EQ(c.storeLeft, StoreExists());
   // These two lines are expected in every row, also with the feature disabled: the value is split
   // and the request noted before any of the reasons to stop is looked at.
   EXPECT_TRUE(log_.Has(INFO, "HallixServerSetOption: OS Config requested.\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetOptionArguments: Args: diskdrv a b\n"));
}

INSTANTIATE_TEST_SUITE_P(Table, RequestPaths, ::testing::ValuesIn(RequestPaths::Cases()), CaseName());

// Goes through the ways a value can fail to be a request: another option, the withdrawal, a
// malformed value and no value at all. They return different results, so the service can tell an
// accepted withdrawal from a refused value.
TEST_F(RequestTest, ValuesThatAreNotARequest)
{
   Load();
   // The option's name is matched whole and with its letter case, so neither a longer name nor
   // "EnableHallix" gets through, and a NULL name is simply another option.
   EXPECT_FALSE(SetOption("enableHallixX", "diskdrv a b"));
   EXPECT_FALSE(SetOption("EnableHallix", "diskdrv a b"));
   EXPECT_FALSE(SetOption(NULL, "diskdrv a b"));
   EXPECT_TRUE(log_.Lines().empty()) << "another option logs nothing";

   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   ASSERT_EQ(1, gHallixState.optionActive);
   log_.Clear();
   // The withdrawal is the exact lower-case word and returns TRUE. "Disabled" in the list below is
   // no withdrawal but a malformed value, and returns FALSE.
   EXPECT_TRUE(SetOption("enableHallix", "disabled"));
   EXPECT_EQ(0, gHallixState.optionActive);
   EXPECT_TRUE(log_.Has(DEBUG, "HallixServerSetOption: Tools set option enableHallix is disabled.\n"));
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state) << "a withdrawal undoes nothing";

   // The last two have three words each and fail on the name alone, because it contains path
   // characters. The name becomes part of registry paths, so it is refused before anything is
   // looked up with it.
   const char *invalid[] = { "diskdrv a", "Disabled", "..\\Tcpip a b", "C:/x a b" };
   for (const char *value : invalid) {
      SCOPED_TRACE(value);
      log_.Clear();
      EXPECT_FALSE(SetOption("enableHallix", value));
      EXPECT_EQ(0, gHallixState.optionActive);
      EXPECT_TRUE(log_.Has(WARNING, std::string("HallixGetOptionArguments: Failed invalid options ") + value + "\n"));
      EXPECT_TRUE(log_.Has(WARNING, std::string("HallixServerSetOption: Failed invalid args ") + value + ".\n"));
      EXPECT_EQ(0, log_.CountContaining("Entering HallixGetDriverInfoFiles")) << "nothing is read for it";
   }
   /* No value is an empty one. */
   log_.Clear();
   // A NULL value is taken as the empty string: the log shows nothing after the equals sign, and
   // the value is then refused like any other with too few words.
   EXPECT_FALSE(SetOption("enableHallix", NULL));
   EXPECT_TRUE(log_.Has(DEBUG, "HallixServerSetOption: Tools set option enableHallix=.\n")) << log_.Dump();
   EXPECT_TRUE(log_.Has(WARNING, "HallixServerSetOption: Failed invalid args .\n")) << log_.Dump();
}

// The steps build on each other, as each request is compared with the name the one before it left
// in the record. Moving or removing one changes which name the later log lines have to show.
TEST_F(RequestTest, RepeatsAndReplacements)
{
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   ASSERT_EQ(1u, winsim_driver_store_count());

   /* The same name, any letter case, then a space: already applied, nothing done. */
   log_.Clear();
   // The repeat test looks at the name and the space after it, not at the other two words: "c d"
   // differs from the accepted "a b" and still counts as applied. The record isn't rewritten
   // either; the next replacement line still names diskdrv in small letters.
   EXPECT_TRUE(SetOption("enableHallix", "DISKDRV c d"));
   EXPECT_TRUE(log_.Has(INFO, "HallixServerSetOption: Tools set option already applied enableHallix=DISKDRV c d.\n"));
   EXPECT_EQ(0, log_.CountContaining("Entering HallixGetDriverInfoFiles"));

   /* A tab after the name is not the repeat test's space: the workflow runs again. */
   ExpectAlreadyDone("diskdrv\tc d");
   // Checked after the helper returns, which works because the helper clears the log at its start
   // and leaves the request's lines in place.
   EXPECT_TRUE(log_.Has(WARNING, "HallixServerSetOption: Tools set option diskdrv replaced by enableHallix=diskdrv\tc d.\n"));

   /* The same driver in other letters is still the one installed: no second installation. */
   ExpectAlreadyDone("DISKDRV\tc d", "DISKDRV");

   /* A longer name that starts with the stored one replaces it and releases the texts. */
   log_.Clear();
   // "diskdrv2" shares its first seven letters with the stored name, but a 2 follows where a
   // repeat would have a space, so it is a replacement. It has no install path, so discovery ends
   // early and the released texts stay NULL.
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv2 a b"));
   // The name shown as replaced is DISKDRV, the spelling of the request just before, which had
   // gone through the whole workflow and so rewrote the record.
   EXPECT_TRUE(log_.Has(WARNING, "HallixServerSetOption: Tools set option DISKDRV replaced by enableHallix=diskdrv2 a b.\n"));
   EXPECT_TRUE(log_.Has(INFO, "HallixServerSetOption: Cannot check Tools install of diskdrv2.\n")) << log_.Dump();
   EXPECT_EQ(nullptr, gHallixState.driver.infPath) << "released, and no discovery filled it again";
   EXPECT_EQ(nullptr, gHallixState.driver.imagePath);
   EXPECT_STREQ("diskdrv2", gHallixState.driver.serviceName);
}

// The counterpart of asking again for an installed driver: CONFIGURED belongs to diskdrv, and a
// request for otherdrv must not inherit it. If it did, otherdrv would be reported as done without
// ever being installed.
TEST_F(RequestTest, AnotherDriverAfterSuccessStartsAfresh)
{
   AddDriver("otherdrv", "3.0.0.0", "1.0.0.0");
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   ASSERT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
   ASSERT_TRUE(SetOption("enableHallix", "disabled"));
   ASSERT_TRUE(SetOption("enableHallix", "otherdrv x y"));
   EXPECT_EQ(2u, winsim_driver_store_count()) << "the replacing driver's package is installed";
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);

   // Earlier messages are dropped, so the single one expected afterwards is the report of this
   // pre-shutdown. It names the driver of the current request, not the first one installed.
   host_->hypervisor.messages.clear();
   EXPECT_EQ(120u, ServiceControl(SERVICE_CONTROL_PRESHUTDOWN));
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done otherdrv 1", host_->hypervisor.messages[0].bytes);
}

/* The state follows the driver installed in this load, not the request before. */
TEST_F(RequestTest, BackToTheInstalledDriverFindsItDone)
{
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   ASSERT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
   // otherdrv was never added to this guest, so the request is accepted and finds nothing to
   // install. It serves to move the record away from diskdrv.
   ASSERT_TRUE(SetOption("enableHallix", "otherdrv a b"));
   EXPECT_EQ(DRIVER_STATE_NOT_FOUND, gHallixState.driver.state) << "another driver starts afresh";
   ASSERT_TRUE(SetOption("enableHallix", "disabled"));

   // The installed driver is recognised across the detour and in other letters. The report below
   // then carries the spelling of the latest request, Diskdrv.
   ExpectAlreadyDone("Diskdrv a b", "Diskdrv");

   host_->hypervisor.messages.clear();
   ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done Diskdrv 1", host_->hypervisor.messages[0].bytes);
}

/*
 * After this load installed diskdrv, a request for another driver that installs nothing: the
 * mark and the store are diskdrv's package's, and stay. A request that cannot read the mark
 * installs nothing, and its store stays too while the mark cannot be read.
 */
TEST_F(RequestTest, ARequestThatInstallsNothingKeepsTheWaitingPackagesMarkAndStore)
{
   const char *const kMark = "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending";
   // Each row is a different reason for a request to install nothing. storeStays has a default, so
   // just the row whose save fails has to state it.
   struct Case {
      const char *name;
      std::function<void()> fault;
      const char *line;
      bool storeStays = true;
   };
   // The first two rows differ in the last argument of the fault: FALSE fails one opening of the
   // mark, TRUE every one from then on. The mark and the store must survive both, the mark that
   // can be read again a moment later as well as the one that stays unreadable. The failing save
   // stands last because it leaves no store behind.
   const Case cases[] = {
      { "MarkUnreadOnce", [kMark] { winsim_fault_arm_target("RegOpenKeyExW", kMark, 1, ERROR_ACCESS_DENIED, FALSE); },
        "HallixServerSetOption: Cannot tell whether a driver change waits for the reboot : 5, otherdrv is not "
        "pre-configured.\n" },
      { "MarkUnread", [kMark] { winsim_fault_arm_target("RegOpenKeyExW", kMark, 1, ERROR_ACCESS_DENIED, TRUE); },
        "HallixServerSetOption: Cannot tell whether a driver change waits for the reboot : 5, otherdrv is not "
        "pre-configured.\n" },
      { "InstallationFails", [] { winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED); },
        "HallixServerSetOption: Failed to preconfigure otherdrv.\n" },
      /* Both tries fail: the save drops the entries it cannot vouch for, the request erases nothing. */
      { "SaveFails", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, TRUE); },
        "HallixServerSetOption: Failed to save disk states, otherdrv is not pre-configured.\n", false },
   };
   AddDriver("otherdrv", "3.0.0.0", "1.0.0.0");
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   // All rows run in one load, after a single installation of diskdrv. The driver store count of 1
   // at the end of each round therefore also covers the rounds before it.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Without the withdrawal "otherdrv a b" would be a repeat from the second round on, and the
      // row's fault would never be reached.
      ASSERT_TRUE(SetOption("enableHallix", "disabled"));
      c.fault();
      log_.Clear();
      winsim_calls_reset();
      EXPECT_TRUE(SetOption("enableHallix", "otherdrv a b"));
      // Cleared before the checks, as MarkExists opens the very key whose opening two of the rows
      // make fail. The installer's outcome is put back too, so that the next row fails for its own
      // reason.
      winsim_fault_clear();
      winsim_set_installer_outcome(TRUE, ERROR_SUCCESS);
      EXPECT_TRUE(log_.Has(WARNING, c.line)) << log_.Dump();
      EXPECT_EQ(0, log_.CountContaining("erasing")) << log_.Dump();
      // That the mark exists at the end would not show a mark deleted and made again; the zero
      // calls rule that out.
      EXPECT_EQ(0u, winsim_calls_of("RegDeleteKeyW"));
      EXPECT_TRUE(MarkExists());
      EXPECT_EQ(c.storeStays, StoreExists());
      EXPECT_EQ(1u, winsim_driver_store_count());
   }
}

/* After a request that installed nothing, a request for a third driver installs it. */
TEST_F(RequestTest, AThirdDriverAfterOneNotInstalledIsInstalled)
{
   AddDriver("thirddrv", "3.0.0.0", "1.0.0.0");
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   // No withdrawal is needed here: another name replaces the active request. As otherdrv isn't on
   // this guest, the record goes back to NOT_FOUND while diskdrv's package stays in the driver
   // store.
   ASSERT_TRUE(SetOption("enableHallix", "otherdrv a b"));
   ASSERT_EQ(DRIVER_STATE_NOT_FOUND, gHallixState.driver.state);
   log_.Clear();
   EXPECT_TRUE(SetOption("enableHallix", "thirddrv a b"));
   // Two packages, diskdrv and thirddrv. A count of 1 would mean that the request in between had
   // left a state that kept the third driver from being installed.
   EXPECT_EQ(2u, winsim_driver_store_count()) << log_.Dump();
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
   EXPECT_EQ(0, log_.CountContaining("already done"));

   host_->hypervisor.messages.clear();
   ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done thirddrv 1", host_->hypervisor.messages[0].bytes);
}

/* A verification that found the installed driver failing lets a later request install it again. */
TEST_F(RequestTest, BackToAFailedDriverInstallsAgain)
{
   Load();
   // The first query is the state test before the installation and the second the verification
   // after it. FALSE lets just that one call fail, so the later request for diskdrv is verified
   // normally.
   winsim_fault_arm("QueryServiceStatusEx", 2, ERROR_ACCESS_DENIED, FALSE);
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   ASSERT_EQ(DRIVER_STATE_QUERY_FAILED, gHallixState.driver.state);
   // The detour through otherdrv is needed because diskdrv's request is still active after a
   // failed verification; the same value again would be answered as a repeat.
   ASSERT_TRUE(SetOption("enableHallix", "otherdrv a b"));
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
   // Two calls for one driver: a package whose verification failed doesn't count as installed,
   // unlike in ExpectAlreadyDone, where the count stays at 0.
   EXPECT_EQ(2u, winsim_calls_of("DiInstallDriverW"));
}

/* A driver whose name is one letter is followed as any other, through a failed verification and a success. */
TEST_F(RequestTest, AOneLetterDriverIsFollowedAsAnother)
{
   // The name "d" is also the first letter of diskdrv, so a comparison that took a matching
   // beginning for the same name would mix up the two drivers at the end of this test.
   AddDriver("d", "3.0.0.0", "1.0.0.0");
   Load();
   winsim_fault_arm("QueryServiceStatusEx", 2, ERROR_ACCESS_DENIED, FALSE);
   ASSERT_TRUE(SetOption("enableHallix", "d a b"));
   ASSERT_EQ(DRIVER_STATE_QUERY_FAILED, gHallixState.driver.state);
   ASSERT_TRUE(SetOption("enableHallix", "otherdrv a b"));
   EXPECT_EQ(DRIVER_STATE_NOT_FOUND, gHallixState.driver.state);
   EXPECT_TRUE(SetOption("enableHallix", "d a b"));
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
   EXPECT_EQ(2u, winsim_calls_of("DiInstallDriverW")) << "installed again";

   log_.Clear();
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   // Two installations of d and one of diskdrv make three calls, while the driver store holds two
   // packages, since installing d again adds no second entry for it.
   EXPECT_EQ(3u, winsim_calls_of("DiInstallDriverW")) << log_.Dump();
   EXPECT_EQ(2u, winsim_driver_store_count());
   EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
}

/*
 * A malformed value is refused whatever came before, also when it begins with the accepted
 * name and a space: it withdraws the request, and the next valid value is not compared with
 * the old name.
 */
TEST_F(RequestTest, InvalidValueIsNeverARepeat)
{
   Load();
   // The values are refused for different reasons: too few words, or one of the last two words at
   // 32 characters, one over the limit. All but the last begin with the accepted name and a space
   // in some letter case, so they would pass for repeats if that test came before the split.
   const std::string malformed[] = { "diskdrv a", "diskdrv ", "DISKDRV a", "diskdrv a " + kWord32,
                                     "diskdrv " + kWord32 + " b", "otherdrv a" };
   for (const std::string &value : malformed) {
      SCOPED_TRACE(value);
      // The first round installs the package. In later rounds this request finds it installed
      // already and merely makes the request active again, which is the state a malformed value
      // has to undo.
      ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
      ASSERT_EQ(1, gHallixState.optionActive);
      log_.Clear();
      EXPECT_FALSE(SetOption("enableHallix", value.c_str()));
      EXPECT_EQ(0, gHallixState.optionActive);
      EXPECT_TRUE(log_.Has(WARNING, "HallixGetOptionArguments: Failed invalid options " + value + "\n")) << log_.Dump();
      EXPECT_TRUE(log_.Has(WARNING, "HallixServerSetOption: Failed invalid args " + value + ".\n"));
      EXPECT_EQ(0, log_.CountContaining("already applied"));
      EXPECT_EQ(0, log_.CountContaining("replaced by"));
      // The refused value's words must not reach the record: "otherdrv a" would otherwise leave
      // its own name there for later comparisons and reports.
      EXPECT_STREQ("a", gHallixState.driver.secondArgument) << "the record keeps the accepted words";
      EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state) << "a malformed value undoes nothing";
      EXPECT_TRUE(MarkExists());
      EXPECT_TRUE(StoreExists());

      /* Withdrawn: the pre-shutdown reports nothing, and saves the disks for the waiting package. */
      host_->hypervisor.messages.clear();
      log_.Clear();
      // Reporting and saving are decided separately. The report depends on the active request,
      // which is gone; the save depends on the package that waits for the reboot, which is still
      // there.
      ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
      EXPECT_TRUE(host_->hypervisor.messages.empty());
      EXPECT_TRUE(log_.Has(INFO, "HallixDiskSaveDiskStates: Finished saving disk states\n")) << log_.Dump();

      /* The request again is carried out anew, and finds its package installed. */
      ExpectAlreadyDone("diskdrv a b");
      EXPECT_EQ(0, log_.CountContaining("already applied"));
      EXPECT_EQ(0, log_.CountContaining("replaced by"));
      // Leaves the next round without an active request, so that its opening request runs the
      // workflow and isn't answered as a repeat.
      ASSERT_TRUE(SetOption("enableHallix", "disabled"));
   }
   EXPECT_EQ(1u, winsim_driver_store_count());
}

// Acceptance and installation are separate facts. The request made while the feature was off is
// recorded as active, and the repeat test goes by that record, so the same value after the reload
// is a repeat and the driver store stays empty.
TEST_F(RequestTest, AcceptedWhileDisabledIsARepeatOnceEnabled)
{
   Load("[hallix]\ndisabled=true\n");
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   EXPECT_EQ(1, gHallixState.optionActive);
   host_->SetConfig("");
   // Changing the configuration isn't enough by itself; this signal is what makes the plug-in look
   // at it again.
   g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_conf_reload", &host_->ctx);
   log_.Clear();
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   EXPECT_TRUE(log_.Has(INFO, "HallixServerSetOption: Tools set option already applied enableHallix=diskdrv a b.\n"));
   EXPECT_EQ(0u, winsim_driver_store_count());
}

TEST_F(RequestTest, VerificationFailureIsStoredAndReported)
{
   Load();
   /* The state test before the installation queries once; the verification's query fails. */
   winsim_fault_arm("QueryServiceStatusEx", 2, ERROR_ACCESS_DENIED, FALSE);
   // The handler returns TRUE and keeps the request active although the verification failed. It
   // has to stay active, because a withdrawn request gets no report and the failure would then go
   // unreported.
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   EXPECT_TRUE(log_.Has(WARNING, "HallixServerSetOption: Failed verifying pre-configure diskdrv state 3.\n"))
      << log_.Dump();
   EXPECT_EQ(DRIVER_STATE_QUERY_FAILED, gHallixState.driver.state);
   EXPECT_EQ(1, gHallixState.optionActive);

   ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
   // The messages weren't cleared in this test, so a count of one also shows that neither the load
   // nor the request sent anything: the report goes out at the pre-shutdown.
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done diskdrv 0", host_->hypervisor.messages[0].bytes);
}

/*
 * No service after the installation: for a driver whose service did not exist before (1060),
 * and does not exist now either, that is what a pre-configuration that registers the service at
 * the reboot leaves, and the work was done. A service that existed, or one that cannot be
 * opened for another reason before or after (access denied, the manager refused), tells
 * nothing: the verification fails and the report says 0.
 */
struct NoServiceCase {
   // The code has two uses: it is the error the armed call returns, and, where the verification
   // fails, the value expected in the record's serviceError.
   const char *name;
   bool serviceBefore;
   const char *fault;          /* fails from its nth call on with `code` */
   guint nth;
   DWORD code;
   int32_t stateAfter;
   const char *report;
};

class RequestWithoutServiceAfterInstallation : public RequestTest, public ::testing::WithParamInterface<NoServiceCase> {
public:
   // With nth at 2 the state test before the installation sees the guest as it is, and every later
   // call fails; with 1 the state test fails already. For "AServiceBeforeLost" the first open
   // succeeds and the second returns 1060, so the service was there and is gone: NO_SERVICE and a
   // report of 0.
   static std::vector<NoServiceCase> Cases()
   {
      /* The state test before the installation opens the manager and the service once each. */
      return {
         { "NoServiceBeforeItComesWithTheReboot", false, "OpenServiceW", 2, ERROR_SERVICE_DOES_NOT_EXIST,
           DRIVER_STATE_CONFIGURED, "guest.hallix.config_done diskdrv 1" },
         { "AServiceBeforeLost", true, "OpenServiceW", 2, ERROR_SERVICE_DOES_NOT_EXIST, DRIVER_STATE_NO_SERVICE,
           "guest.hallix.config_done diskdrv 0" },
         { "AServiceThatCannotBeOpened", true, "OpenServiceW", 1, ERROR_ACCESS_DENIED, DRIVER_STATE_NO_SERVICE,
           "guest.hallix.config_done diskdrv 0" },
         { "NoServiceBeforeOneThatCannotBeOpenedAfter", false, "OpenServiceW", 2, ERROR_ACCESS_DENIED,
           DRIVER_STATE_NO_SERVICE, "guest.hallix.config_done diskdrv 0" },
         { "ManagerRefused", true, "OpenSCManagerW", 1, ERROR_ACCESS_DENIED, DRIVER_STATE_NO_SERVICE,
           "guest.hallix.config_done diskdrv 0" },
         { "NoServiceBeforeManagerRefusedAfter", false, "OpenSCManagerW", 2, ERROR_ACCESS_DENIED,
           DRIVER_STATE_NO_SERVICE, "guest.hallix.config_done diskdrv 0" },
      };
   }
};

TEST_P(RequestWithoutServiceAfterInstallation, Reports)
{
   const NoServiceCase &c = GetParam();
   SCOPED_TRACE(c.name);
   if (!c.serviceBefore) {
      // Takes away one value and leaves the rest of the key. Without Type the service counts as
      // not existing, while ImagePath can still be read, so the version comparison before the
      // installation goes as usual.
      DeleteValue(u"System\\CurrentControlSet\\Services\\diskdrv", u"Type");
   }
   Load();
   // Armed after the load, so the count starts with the request. TRUE keeps the call failing until
   // the clear below, which makes the verification at the pre-shutdown meet the same error as the
   // one after the installation.
   winsim_fault_arm(c.fault, c.nth, c.code, TRUE);
   EXPECT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   EXPECT_EQ(1u, winsim_driver_store_count());
   EXPECT_EQ(c.stateAfter, gHallixState.driver.state);
   bool configured = c.stateAfter == DRIVER_STATE_CONFIGURED;
   // Exactly one of the two lines is expected: either the verification failed with state 2, or the
   // missing service was accepted as coming with the reboot. The driver store has the package in
   // both cases.
   EXPECT_EQ(!configured, log_.Has(WARNING, "HallixServerSetOption: Failed verifying pre-configure diskdrv state 2.\n"))
      << log_.Dump();
   EXPECT_EQ(configured, log_.Has(DEBUG, "HallixDriverStillConfigured: diskdrv has no service until the reboot "
                                         "that installs it\n"));
   // The record keeps the error itself and not just the state, since 1060 and any other error lead
   // to different answers for the same missing handle.
   EXPECT_EQ(configured ? ERROR_SERVICE_DOES_NOT_EXIST : c.code, gHallixState.driver.serviceError);
   log_.Clear();
   ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
   // Cleared before the first ASSERT that could end the test, so the fault is gone whichever way
   // the test leaves.
   winsim_fault_clear();
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ(c.report, host_->hypervisor.messages[0].bytes);
   EXPECT_EQ(configured, log_.Has(DEBUG, "HallixDriverStillConfigured: diskdrv has no service until the reboot "
                                         "that installs it\n"))
      << "the pre-shutdown verifies again";
}

INSTANTIATE_TEST_SUITE_P(Table, RequestWithoutServiceAfterInstallation, ::testing::ValuesIn(RequestWithoutServiceAfterInstallation::Cases()), CaseName());

// Every control gets the same 120, whether or not it is handled. A single log line per control,
// the one on entering, shows that no state was checked and no disk saved, even with a request
// active and a package waiting.
TEST_F(RequestTest, ServiceControlOtherThanPreShutdown)
{
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   const guint codes[] = { SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN, 0, 0xFFFFFFFFu };
   for (guint code : codes) {
      log_.Clear();
      EXPECT_EQ(120u, ServiceControl(code));
      ASSERT_EQ(1u, log_.Lines().size()) << log_.Dump();
      EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixService.\n"));
   }
   EXPECT_TRUE(host_->hypervisor.messages.empty());
}

// A successful request followed by one change before the pre-shutdown. prepare takes the fixture
// as an argument because the rows are built before any fixture object exists, and absent defaults
// to an empty list for the rows that rule nothing out.
struct ReportCase {
   const char *name;
   std::function<void(RequestTest *)> prepare;   /* after the request, before pre-shutdown */
   const char *report;                           /* the bytes sent, or NULL for no report */
   std::vector<std::pair<GLogLevelFlags, std::string>> lines;
   int stateAfter;
   std::vector<std::string> absent = {};          /* parts of lines that must not appear */
};

class PreShutdownReport : public RequestTest, public ::testing::WithParamInterface<ReportCase> {
public:
   // The report says 1 when the feature is on, the driver verifies and the save succeeds; each of
   // the first failing rows breaks one of these. A failed save leaves the state at CONFIGURED and
   // still gives 0, while a failed verification also overwrites the state. A failed send changes
   // neither: the message still says 1, and it is logged, not repeated.
   static std::vector<ReportCase> Cases()
   {
      return {
         { "Success", [](RequestTest *) {}, "guest.hallix.config_done diskdrv 1",
           { { DEBUG, "HallixSendConfigDone: Entering (diskdrv,1)\n" },
             { DEBUG, "HallixSendRpcMessage: Sending guest.hallix.config_done diskdrv 1\n" },
             { DEBUG, "HallixSendRpcMessage: Success RPC cmd: guest.hallix.config_done diskdrv 1 : reply \n" } },
           DRIVER_STATE_CONFIGURED },
         { "FeatureTurnedOffByAReloadSince",
           [](RequestTest *t) { t->host_->SetConfig("[hallix]\ndisabled=true\n");
              // With the feature off the driver isn't checked, so the state stays as the request
              // left it and the report is 0. The disks are saved all the same, because the
              // installed package still waits for the reboot.
              g_signal_emit_by_name(t->host_->ctx.serviceObject, "tcs_conf_reload", &t->host_->ctx); },
           "guest.hallix.config_done diskdrv 0",
           { { DEBUG, "HallixSendConfigDone: Entering (diskdrv,0)\n" },
             { INFO, "HallixDiskSaveDiskStates: Saving disk states\n" } },
           DRIVER_STATE_CONFIGURED, { "Entering HallixGetDriverState" } },
         { "Withdrawn", [](RequestTest *t) { t->SetOption("enableHallix", "disabled"); }, NULL,
           { { DEBUG, "HallixService: preshutdown processing.\n" } }, DRIVER_STATE_CONFIGURED },
         { "MarkedForDeletionSince", [](RequestTest *) { winsim_set_service_delete_flag("diskdrv", 1); },
           "guest.hallix.config_done diskdrv 0",
           { { WARNING, "HallixSendConfigDone: Failed verifying diskdrv pre-configure state 6.\n" } },
           DRIVER_STATE_DELETE_PENDING },
         { "SavePassFailed", [](RequestTest *) { winsim_fault_arm("MI_Application_InitializeV1", 1, 1, TRUE); },
           "guest.hallix.config_done diskdrv 0",
           { { WARNING, "HallixSendConfigDone: Failed to save disk online states.\n" } }, DRIVER_STATE_CONFIGURED },
         { "SendFailed", [](RequestTest *t) { t->host_->hypervisor.answer = TestHypervisor::FAIL;
              // A missing reply is a case of its own next to an empty or a filled one, and must
              // come out as "(NULL)" in the log. In the row after this one the send works, but a
              // reply that isn't empty still counts as a failed report.
              t->host_->hypervisor.replyNull = true; },
           "guest.hallix.config_done diskdrv 1",
           { { WARNING, "HallixSendRpcMessage: Failed sending RPC cmd: guest.hallix.config_done: reply: (NULL)\n" },
             { WARNING, "HallixSendConfigDone: Failed sending the driver diskdrv 1\n" } },
           DRIVER_STATE_CONFIGURED },
         { "NonEmptyReply", [](RequestTest *t) { t->host_->hypervisor.replyText = "Unknown command"; },
           "guest.hallix.config_done diskdrv 1",
           { { DEBUG, "HallixSendRpcMessage: Success RPC cmd: guest.hallix.config_done diskdrv 1 : reply Unknown command\n" },
             { WARNING, "HallixSendConfigDone: Failed sending the driver diskdrv 1\n" } },
           DRIVER_STATE_CONFIGURED },
      };
   }
};

TEST_P(PreShutdownReport, Paths)
{
   const ReportCase &c = GetParam();
   SCOPED_TRACE(c.name);
   Load();
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   c.prepare(this);
   // Cleared after prepare, which may itself send an option or a reload. What is left to check was
   // produced by the pre-shutdown.
   host_->hypervisor.messages.clear();
   log_.Clear();
   EXPECT_EQ(120u, ServiceControl(SERVICE_CONTROL_PRESHUTDOWN));
   if (c.report == NULL) {
      EXPECT_TRUE(host_->hypervisor.messages.empty());
   } else {
      ASSERT_EQ(1u, host_->hypervisor.messages.size());
      /* The report goes without its NUL. */
      EXPECT_EQ(std::string(c.report), host_->hypervisor.messages[0].bytes);
   }
   for (const auto &line : c.lines) {
      EXPECT_TRUE(log_.Has(line.first, line.second)) << line.second << "\n" << log_.Dump();
   }
   for (const std::string &part : c.absent) {
      EXPECT_EQ(0, log_.CountContaining(part)) << part << "\n" << log_.Dump();
   }
   EXPECT_EQ(c.stateAfter, gHallixState.driver.state);
   // The row with the failing save arms a lasting fault; it ends here so that the shutdown in
   // TearDown runs without it.
   winsim_fault_clear();
}

INSTANTIATE_TEST_SUITE_P(Table, PreShutdownReport, ::testing::ValuesIn(PreShutdownReport::Cases()), CaseName());

// Unlike a feature turned off after an installation, nothing was installed here, so no package
// waits and there is no reason to save the disks. The active request is still answered, with a 0,
// so the other side isn't left without a report.
TEST_F(RequestTest, ReportForARequestTakenWhileDisabled)
{
   Load("[hallix]\ndisabled=true\n");
   ASSERT_TRUE(SetOption("enableHallix", "diskdrv a b"));
   log_.Clear();
   ServiceControl(SERVICE_CONTROL_PRESHUTDOWN);
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done diskdrv 0", host_->hypervisor.messages[0].bytes);
   EXPECT_TRUE(log_.Has(DEBUG, "HallixSendConfigDone: Entering (diskdrv,0)\n"));
   EXPECT_EQ(0, log_.CountContaining("Entering HallixGetDriverState")) << "no state check";
   EXPECT_EQ(0, log_.CountContaining("Saving disk states")) << "no save pass";
}

} // namespace
