/*
 * driverDiscoveryTest.cpp --
 *
 *    Discovery of the shipped driver file, its INF and the driver image in use, and the
 *    driver service's state: registry states, path forms, service states and "DeleteFlag".
 */

#include "driverFixture.h"

namespace {

class Discovery : public DriverTest {
protected:
   /* Texts a failed discovery must leave as they were. */
   void SetOldTexts()
   {
      driver_->infPath = g_strdup("old.inf");
      driver_->installPath = g_strdup("old.sys");
      driver_->imagePath = g_strdup("old-image.sys");
   }
};

TEST_F(Discovery, InstallPathFailuresStopTheDiscoveryAndKeepTheOtherTexts)
{
   const std::u16string tooLong = u"C:\\" + std::u16string(300, u'a');   /* over 260 bytes with its NUL */
   struct Case {
      const char *what;
      DWORD type;              /* REG_NONE: the value is absent */
      std::u16string text;
      GLogLevelFlags level;
      const char *line;
   } cases[] = {
      { "absent", REG_NONE, u"", INFO,
        "HallixGetDriverInstallPath: SOFTWARE\\Korvane, Inc.\\Korvane Drivers diskdrv.installPath not found\n" },
      { "expandable", REG_EXPAND_SZ, u"C:\\Drivers\\diskdrv\\diskdrv.sys", WARNING,
        "HallixGetDriverInstallPath: Failed to query registry HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
        "Drivers\\diskdrv.installPath : 87\n" },
      { "too long", REG_SZ, tooLong, WARNING,
        "HallixGetDriverInstallPath: Failed to query registry HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
        "Drivers\\diskdrv.installPath : 234\n" },
   };
   for (const Case &c : cases) {
      if (c.type == REG_NONE) {
         DeleteValue(TEST_DRIVERS_KEY, u"diskdrv.installPath");
      } else {
         SetText(TEST_DRIVERS_KEY, u"diskdrv.installPath", c.type, c.text);
      }
      SetOldTexts();
      log_.Clear();
      EXPECT_FALSE(HallixGetDriverInfoFiles(driver_)) << c.what;
      EXPECT_TRUE(log_.Has(c.level, c.line)) << c.what << "\n" << log_.Dump();
      EXPECT_EQ(driver_->installPath, nullptr) << c.what;
      EXPECT_EQ(Text(driver_->infPath), "old.inf") << c.what;
      EXPECT_EQ(Text(driver_->imagePath), "old-image.sys") << c.what;
      EXPECT_EQ(log_.Has(WARNING, "HallixReadRegistryValue: Failed wrong value type \\SOFTWARE\\Korvane, Inc.\\Korvane "
                                  "Drivers\\diskdrv.installPath : 2\n"),
                c.type == REG_EXPAND_SZ)
         << c.what;
      HallixReleaseDriverTexts(driver_);
   }
}

TEST_F(Discovery, InfLiesBesideTheDriverFileUnderItsName)
{
   struct Case {
      const char16_t *installPath;
      const char *infPath;
   } cases[] = {
      { u"C:\\Drivers\\diskdrv\\diskdrv.sys", "C:\\Drivers\\diskdrv\\diskdrv.inf" },
      { u"C:\\Drivers\\build.old\\diskdrv", "C:\\Drivers\\build.old\\diskdrv.inf" },   /* dot in a folder */
      { u"C:\\Drivers\\build.old\\diskdrv.sys", "C:\\Drivers\\build.old\\diskdrv.inf" },
      { u"C:\\Drivers\\diskdrv\\diskdrv.driverfile", "C:\\Drivers\\diskdrv\\diskdrv.inf" },
      { u"C:\\Drivers\\diskdrv\\d.s", "C:\\Drivers\\diskdrv\\d.inf" },
      { u"C:\\Drivers\\v1.2\\disk.drv.sys", "C:\\Drivers\\v1.2\\disk.drv.inf" },
      { u"diskdrv", "diskdrv.inf" },
   };
   for (const Case &c : cases) {
      SetText(TEST_DRIVERS_KEY, u"diskdrv.installPath", REG_SZ, c.installPath);
      log_.Clear();
      ASSERT_TRUE(HallixGetDriverInfoFiles(driver_)) << c.infPath;
      EXPECT_EQ(Text(driver_->infPath), c.infPath);
   }
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverInstallPath: install path HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
                               "Drivers\\diskdrv.installPath = diskdrv\n"))
      << log_.Dump();
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverInstallPath: querying service key SOFTWARE\\Korvane, Inc.\\Korvane "
                               "Drivers value diskdrv.installPath\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixGetDriverInfoFiles.\n"));
}

TEST_F(Discovery, ImagePathFormsBecomeFullPaths)
{
   const std::u16string tooLong = u"\\SystemRoot\\System32\\drivers\\" + std::u16string(250, u'a') + u".sys";
   struct Case {
      DWORD type;              /* REG_NONE: absent */
      std::u16string value;
      const char *imagePath;   /* NULL: absent */
      GLogLevelFlags level;
      const char *line;
   } cases[] = {
      { REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\DiskDrv.sys", "C:\\Windows\\system32\\drivers\\diskdrv.sys",
        DEBUG, "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\drivers\\diskdrv.sys\n" },
      { REG_EXPAND_SZ, u"System32\\DRIVERS\\DiskDrv.sys", "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: driver service HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath = "
        "System32\\DRIVERS\\DiskDrv.sys\n" },
      { REG_EXPAND_SZ, u"\\SystemRoot\\System32\\DriverStore\\FileRepository\\diskdrv.inf_amd64_1a2b\\DiskDrv.sys",
        "C:\\Windows\\system32\\driverstore\\filerepository\\diskdrv.inf_amd64_1a2b\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\driverstore\\filerepository\\diskdrv.inf_amd64_1a2b"
        "\\diskdrv.sys\n" },
      /* Forms without "system32" that Windows resolves. */
      { REG_EXPAND_SZ, u"\\SystemRoot\\Drivers\\DiskDrv.sys", "C:\\Windows\\drivers\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      { REG_EXPAND_SZ, u"%SystemRoot%\\Drivers\\DiskDrv.sys", "C:\\Windows\\drivers\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      { REG_EXPAND_SZ, u"\\??\\D:\\Vendor\\DiskDrv.sys", "d:\\vendor\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver d:\\vendor\\diskdrv.sys\n" },
      { REG_EXPAND_SZ, u"D:\\Vendor\\DiskDrv.sys", "d:\\vendor\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver d:\\vendor\\diskdrv.sys\n" },
      /* Anything else stays a present path, so the version check runs and fails. */
      { REG_EXPAND_SZ, u"Vendor\\DiskDrv.sys", "vendor\\diskdrv.sys", DEBUG,
        "HallixGetDriverImagePath: Driver vendor\\diskdrv.sys\n" },
      { REG_NONE, u"", NULL, INFO, "HallixGetDriverImagePath: diskdrv ImagePath not found\n" },
      { REG_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys", NULL, DEBUG,
        "HallixGetDriverImagePath: No driver service HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath : 87\n" },
      { REG_EXPAND_SZ, tooLong, NULL, DEBUG,
        "HallixGetDriverImagePath: No driver service HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath : 234\n" },
   };
   for (const Case &c : cases) {
      if (c.type == REG_NONE) {
         DeleteValue(TEST_SERVICE_KEY, u"ImagePath");
      } else {
         SetText(TEST_SERVICE_KEY, u"ImagePath", c.type, c.value);
      }
      g_free(driver_->imagePath);
      driver_->imagePath = g_strdup("old-image.sys");
      log_.Clear();
      EXPECT_TRUE(HallixGetDriverInfoFiles(driver_)) << "an image path never stops the discovery";
      EXPECT_EQ(Text(driver_->imagePath), c.imagePath != NULL ? c.imagePath : "(absent)");
      EXPECT_TRUE(log_.Has(c.level, c.line)) << log_.Dump();
      EXPECT_EQ(Text(driver_->installPath), TEST_INSTALL_PATH);
      EXPECT_EQ(Text(driver_->infPath), TEST_INF_PATH);
   }
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverImagePath: querying service key "
                               "System\\CurrentControlSet\\Services\\diskdrv value ImagePath\n"));
}

TEST_F(Discovery, UnreadableWindowsFolderLeavesNoImagePath)
{
   struct Case {
      const char16_t *value;
      const char *imagePath;   /* NULL: absent after the warning */
   } cases[] = {
      { u"\\SystemRoot\\System32\\drivers\\diskdrv.sys", NULL },
      { u"\\SystemRoot\\Drivers\\diskdrv.sys", NULL },
      { u"\\??\\D:\\Vendor\\diskdrv.sys", "d:\\vendor\\diskdrv.sys" },   /* needs no Windows folder */
   };
   for (const Case &c : cases) {
      SetText(TEST_SERVICE_KEY, u"ImagePath", REG_EXPAND_SZ, c.value);
      winsim_fault_arm("SHGetFolderPathA", 1, ERROR_ACCESS_DENIED, FALSE);
      log_.Clear();
      EXPECT_TRUE(HallixGetDriverInfoFiles(driver_));
      EXPECT_EQ(Text(driver_->imagePath), c.imagePath != NULL ? c.imagePath : "(absent)");
      EXPECT_EQ(log_.Has(WARNING, "HallixGetDriverImagePath: Failed to get Windows path 0x80070005\n"),
                c.imagePath == NULL)
         << log_.Dump();
      winsim_fault_clear();
   }
}

class State : public DriverTest {
protected:
   void SetUp() override
   {
      DriverTest::SetUp();
      driver_->infPath = g_strdup(TEST_INF_PATH);
   }
};

TEST_F(State, ServiceStatesMapAndDeleteFlagOverridesRunningAndStopped)
{
   struct Case {
      DWORD currentState;
      int deleteFlag;          /* -1: absent */
      int32_t state;
      bool deleteFlagRead;
   } cases[] = {
      { SERVICE_STOPPED, -1, DRIVER_STATE_STOPPED, true },
      { SERVICE_START_PENDING, -1, DRIVER_STATE_RUNNING, true },
      { SERVICE_STOP_PENDING, -1, DRIVER_STATE_STOPPED, true },
      { SERVICE_RUNNING, -1, DRIVER_STATE_RUNNING, true },
      { SERVICE_CONTINUE_PENDING, 1, DRIVER_STATE_QUERY_FAILED, false },
      { SERVICE_PAUSE_PENDING, 1, DRIVER_STATE_QUERY_FAILED, false },
      { SERVICE_PAUSED, 1, DRIVER_STATE_QUERY_FAILED, false },
      { SERVICE_RUNNING, 1, DRIVER_STATE_DELETE_PENDING, true },
      { SERVICE_STOPPED, 1, DRIVER_STATE_DELETE_PENDING, true },
      { SERVICE_RUNNING, 2, DRIVER_STATE_RUNNING, true },
      { SERVICE_RUNNING, 0, DRIVER_STATE_RUNNING, true },
   };
   for (const Case &c : cases) {
      winsim_set_service_state("diskdrv", c.currentState);
      if (c.deleteFlag < 0) {
         DeleteValue(TEST_SERVICE_KEY, u"DeleteFlag");
      } else {
         SetDword(TEST_SERVICE_KEY, u"DeleteFlag", (DWORD)c.deleteFlag);
      }
      log_.Clear();
      std::string what = "state " + std::to_string(c.currentState) + " flag " + std::to_string(c.deleteFlag);
      EXPECT_EQ(HallixGetDriverState(driver_), c.state) << what;
      EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverState: QueryServiceStatusEx: driver service: " +
                                     std::to_string(c.currentState) + "\n"))
         << what;
      EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverState: Exiting driver state " + std::to_string(c.state) + "\n"))
         << what << "\n" << log_.Dump();
      EXPECT_EQ(log_.Has(DEBUG, "Entering HallixDriverIsDeleted.\n"), c.deleteFlagRead) << what;
      EXPECT_EQ(log_.Has(WARNING, "HallixGetDriverState: Failed QueryServiceStatusEx unexpected: " +
                                     std::to_string(c.currentState) + "\n"),
                c.state == DRIVER_STATE_QUERY_FAILED)
         << what;
      if (c.deleteFlag < 0 && c.deleteFlagRead) {
         EXPECT_TRUE(log_.Has(INFO, "HallixDriverIsDeleted: diskdrv DeleteFlag not found\n")) << what;
      } else if (c.deleteFlagRead) {
         EXPECT_TRUE(log_.Has(DEBUG, "HallixDriverIsDeleted: (\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag) = " +
                                        std::to_string(c.deleteFlag) + "\n"))
            << what << "\n" << log_.Dump();
      }
   }
}

TEST_F(State, UnreadableDeleteFlagLeavesTheState)
{
   winsim_set_service_state("diskdrv", SERVICE_STOPPED);
   SetText(TEST_SERVICE_KEY, u"DeleteFlag", REG_SZ, u"1");
   EXPECT_EQ(HallixGetDriverState(driver_), DRIVER_STATE_STOPPED);
   EXPECT_TRUE(log_.Has(WARNING, "HallixReadRegistryValue: Failed wrong value type "
                                 "\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag : 1\n"))
      << log_.Dump();
   EXPECT_TRUE(log_.Has(INFO, "HallixDriverIsDeleted: Failed with query value "
                              "\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag : 87\n"));
}

TEST_F(State, FailuresGiveTheirStateAndTheFailingCallsError)
{
   struct Case {
      const char *what;
      const char *infPath;      /* NULL: absent */
      const char *fault;        /* a call armed to fail once with 1055, or NULL */
      bool serviceExists;
      int32_t state;
      GLogLevelFlags level;
      const char *line;
      bool exiting;             /* the closing line is logged */
   } cases[] = {
      { "INF missing", "C:\\Drivers\\diskdrv\\other.inf", NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
        "HallixGetDriverState: Failed diskdrv not found on the system 2\n", false },
      { "INF folder missing", "C:\\Drivers\\gone\\diskdrv.inf", NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
        "HallixGetDriverState: Failed diskdrv not found on the system 3\n", false },
      { "no INF path", NULL, NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
        "HallixGetDriverState: Failed diskdrv not found on the system 2\n", false },
      { "manager", TEST_INF_PATH, "OpenSCManagerW", true, DRIVER_STATE_NO_SERVICE, DEBUG,
        "HallixGetDriverState: Failed OpenSCManager 1055\n", false },
      { "no service", TEST_INF_PATH, NULL, false, DRIVER_STATE_NO_SERVICE, DEBUG,
        "HallixGetDriverState: Failed OpenService diskdrv 1060\n", true },
      { "query", TEST_INF_PATH, "QueryServiceStatusEx", true, DRIVER_STATE_QUERY_FAILED, WARNING,
        "HallixGetDriverState: Failed QueryServiceStatusEx error: 1055\n", true },
   };
   for (const Case &c : cases) {
      HallixReleaseDriverTexts(driver_);
      SetUp();
      g_free(driver_->infPath);
      driver_->infPath = c.infPath != NULL ? g_strdup(c.infPath) : NULL;
      if (!c.serviceExists) {
         winsim_reset();
         ASSERT_TRUE(winsim_add_inf(TEST_INF_PATH, "diskdrv", "diskdrv.sys", TRUE));
      }
      if (c.fault != NULL) {
         winsim_fault_arm(c.fault, 1, ERROR_SERVICE_DATABASE_LOCKED, FALSE);
      }
      log_.Clear();
      EXPECT_EQ(HallixGetDriverState(driver_), c.state) << c.what;
      EXPECT_TRUE(log_.Has(c.level, c.line)) << c.what << "\n" << log_.Dump();
      EXPECT_EQ(log_.CountContaining("Exiting driver state"), c.exiting ? 1 : 0) << c.what;
      EXPECT_EQ(winsim_open_total(), 0) << c.what;
      HallixReleaseDriverTexts(driver_);
   }
}

} // namespace
