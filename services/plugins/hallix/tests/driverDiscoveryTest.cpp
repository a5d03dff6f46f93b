/*
 * driverDiscoveryTest.cpp --
 *
 *    Discovery of the shipped driver file, its INF and the driver image in use, and the
 *    driver service's state: registry states, path forms, service states and "DeleteFlag".
 */

#include "caseTable.h"
#include "driverFixture.h"

namespace {

// Runs the driver discovery and the service state query against a simulated machine and checks the
// resulting texts, error codes and log lines. Most tests are tables: a row sets up the registry or
// the service, the log is cleared, the function runs on the shared driver_, and its fields are
// compared with the row. Setup comes before the log is cleared and before faults are armed, so
// that what is checked belongs to the call under test. Discovery tests cover install path, INF and
// image path in that order; State tests begin with an INF path already in place.
class Discovery : public DriverTest {
protected:
   /* Texts a failed discovery must leave as they were. */
   void SetOldTexts()
   {
      // The three pointers are overwritten without being freed, so call this while the fields
      // still hold no text, and at most once for a driver.
      driver_->infPath = g_strdup("old.inf");
      driver_->installPath = g_strdup("old.sys");
      driver_->imagePath = g_strdup("old-image.sys");
   }
};

// One registry state of the install path that must fail, with the log level and the line it must
// leave. Rows fill the fields by position, so a new field belongs at the end.
struct InstallPathFailure {
   const char *name;
   DWORD type;              /* REG_NONE: the value is absent */
   std::u16string text;
   GLogLevelFlags level;
   const char *line;
};

using DiscoveryInstallPath = CaseTable<Discovery, InstallPathFailure>;

TEST_P(DiscoveryInstallPath, FailuresStopTheDiscoveryAndKeepTheOtherTexts)
{
   const InstallPathFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   // A row of type REG_NONE deletes the value, so the driver can start out with a readable install
   // path and still serve the absent case.
   SetTextOrDelete(TEST_DRIVERS_KEY, u"diskdrv.installPath", c.type, c.text);
   SetOldTexts();
   log_.Clear();
   EXPECT_FALSE(HallixGetDriverInfoFiles(driver_));
   EXPECT_TRUE(log_.Has(c.level, c.line)) << log_.Dump();
   // The failing step drops the old install path instead of leaving a stale one, while the INF and
   // image texts below survive because the discovery returns before it reaches them.
   EXPECT_EQ(driver_->installPath, nullptr);
   EXPECT_EQ(Text(driver_->infPath), "old.inf");
   EXPECT_EQ(Text(driver_->imagePath), "old-image.sys");
   // Comparing the two booleans checks both directions: the type warning must appear for the
   // REG_EXPAND_SZ row and must be missing for the rest. The 2 at its end is the numeric value of
   // REG_EXPAND_SZ.
   EXPECT_EQ(log_.Has(WARNING, "HallixReadRegistryValue: Failed wrong value type \\SOFTWARE\\Korvane, Inc.\\Korvane "
                               "Drivers\\diskdrv.installPath : 2\n"),
             c.type == REG_EXPAND_SZ);
}

// An absent value is an ordinary state and logs at INFO; the others warn with the Win32 code, 87
// (ERROR_INVALID_PARAMETER) for a wrong type and 234 (ERROR_MORE_DATA) for a text too long.
// Just260Bytes marks the limit: 3 + 253 + 4 characters make 260, which leaves no room for the NUL
// in 260 bytes.
INSTANTIATE_TEST_SUITE_P(
   Table, DiscoveryInstallPath,
   ::testing::Values(
      InstallPathFailure{ "Absent", REG_NONE, u"", INFO,
        "HallixGetDriverInstallPath: SOFTWARE\\Korvane, Inc.\\Korvane Drivers diskdrv.installPath not found\n" },
      InstallPathFailure{ "Expandable", REG_EXPAND_SZ, u"C:\\Drivers\\diskdrv\\diskdrv.sys", WARNING,
        "HallixGetDriverInstallPath: Failed to query registry HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
        "Drivers\\diskdrv.installPath : 87\n" },
      /* Over 260 bytes with its NUL. */
      InstallPathFailure{ "TooLong", REG_SZ, u"C:\\" + std::u16string(300, u'a'), WARNING,
        "HallixGetDriverInstallPath: Failed to query registry HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
        "Drivers\\diskdrv.installPath : 234\n" },
      /* 260 bytes and the NUL. */
      InstallPathFailure{ "Just260Bytes", REG_SZ, u"C:\\" + std::u16string(253, u'a') + u".sys", WARNING,
        "HallixGetDriverInstallPath: Failed to query registry HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
        "Drivers\\diskdrv.installPath : 234\n" }),
   CaseName());

// An install path and the INF path that must be derived from it.
struct InfCase {
   const char *name;
   std::u16string installPath;
   std::string infPath;
};

using DiscoveryInf = CaseTable<Discovery, InfCase>;

// The last dot counts as the start of an extension when it lies in the last part of the path. That
// extension is replaced by ".inf"; without one, ".inf" is appended.
TEST_P(DiscoveryInf, LiesBesideTheDriverFileUnderItsName)
{
   const InfCase &c = GetParam();
   SCOPED_TRACE(c.name);
   SetText(TEST_DRIVERS_KEY, u"diskdrv.installPath", REG_SZ, c.installPath);
   log_.Clear();
   // Asserted, not just expected, because the texts compared below mean nothing after a failed
   // discovery.
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver_)) << c.infPath;
   EXPECT_EQ(Text(driver_->infPath), c.infPath);
   // Narrows the text one UTF-16 unit at a time, which is correct for ASCII alone. A row with
   // other characters would need a real conversion to UTF-8 here.
   std::string installPath(c.installPath.begin(), c.installPath.end());
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverInstallPath: install path HKLM\\SOFTWARE\\Korvane, Inc.\\Korvane "
                               "Drivers\\diskdrv.installPath = " + installPath + "\n"))
      << log_.Dump();
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverInstallPath: querying service key SOFTWARE\\Korvane, Inc.\\Korvane "
                               "Drivers value diskdrv.installPath\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixGetDriverInfoFiles.\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixGetDriverInstallPath.\n"));
}

// Traced: "disk.drv.sys" loses just ".sys" and becomes "disk.drv.inf"; in "build.old\diskdrv" the
// dot belongs to the folder, so nothing is cut and ".inf" is added. The result can be longer than
// the source, as when "d.s" becomes "d.inf", so a buffer sized for the install path alone would
// not do. Longest is 3 + 252 + 4 = 259 characters and keeps its length.
INSTANTIATE_TEST_SUITE_P(
   Table, DiscoveryInf,
   ::testing::Values(
      /* With C:\ and ".sys": 259 bytes, the longest that fits. */
      InfCase{ "Longest", u"C:\\" + std::u16string(252, u'a') + u".sys", "C:\\" + std::string(252, 'a') + ".inf" },
      InfCase{ "Sys", u"C:\\Drivers\\diskdrv\\diskdrv.sys", "C:\\Drivers\\diskdrv\\diskdrv.inf" },
      InfCase{ "DotInAFolder", u"C:\\Drivers\\build.old\\diskdrv", "C:\\Drivers\\build.old\\diskdrv.inf" },
      InfCase{ "DotInAFolderAndSys", u"C:\\Drivers\\build.old\\diskdrv.sys", "C:\\Drivers\\build.old\\diskdrv.inf" },
      InfCase{ "LongExtension", u"C:\\Drivers\\diskdrv\\diskdrv.driverfile", "C:\\Drivers\\diskdrv\\diskdrv.inf" },
      InfCase{ "ShortNames", u"C:\\Drivers\\diskdrv\\d.s", "C:\\Drivers\\diskdrv\\d.inf" },
      InfCase{ "TwoDots", u"C:\\Drivers\\v1.2\\disk.drv.sys", "C:\\Drivers\\v1.2\\disk.drv.inf" },
      InfCase{ "BareName", u"diskdrv", "diskdrv.inf" },
      /* A '/' ends a folder name as a backslash does. */
      InfCase{ "ForwardSlashes", u"C:/Drivers/build.old/diskdrv", "C:/Drivers/build.old/diskdrv.inf" },
      /* A name that is all extension. */
      InfCase{ "NameIsAnExtension", u"C:\\Drivers\\diskdrv\\.sys", "C:\\Drivers\\diskdrv\\.inf" }),
   CaseName());

// One stored form of "ImagePath" and the path it must resolve to. The level and line name a log
// message that shows which way the row went, such as the raw value read or the INFO line for an
// absent one.
struct ImagePathForm {
   const char *name;
   DWORD type;              /* REG_NONE: absent */
   std::u16string value;
   const char *imagePath;
   GLogLevelFlags level;
   const char *line;
   // Rows that leave this out use the same service as the registry key. It must stay the last
   // field, since the rows are filled by position.
   const char *service = "diskdrv";   /* the name the request gave */
};

using DiscoveryImagePath = CaseTable<Discovery, ImagePathForm>;

/* "ImagePath" resolved by its form to the file the kernel loads, lower-cased. */
TEST_P(DiscoveryImagePath, FormsBecomeFullPaths)
{
   const ImagePathForm &c = GetParam();
   SCOPED_TRACE(c.name);
   // The value is written under the fixture's own service key even when the request spells the
   // name "DiskDrv"; registry key names ignore case, so both spellings reach the same key.
   SetTextOrDelete(TEST_SERVICE_KEY, u"ImagePath", c.type, c.value);
   // Copied into the existing storage of the request, so a name in the table must fit there with
   // its NUL.
   strcpy(driver_->serviceName, c.service);
   // Whatever text is held is released first; g_free accepts NULL.
   g_free(driver_->imagePath);
   driver_->imagePath = g_strdup("old-image.sys");
   // A stale nonzero error, so that the 0 expected below shows that a successful lookup resets it
   // and does not merely leave it alone.
   driver_->imageError = ERROR_GEN_FAILURE;
   log_.Clear();
   EXPECT_TRUE(HallixGetDriverInfoFiles(driver_)) << "an image path never stops the discovery";
   EXPECT_EQ(Text(driver_->imagePath), c.imagePath);
   EXPECT_EQ(driver_->imageError, 0u) << c.imagePath;
   EXPECT_TRUE(log_.Has(c.level, c.line)) << log_.Dump();
   // The closing line carries the resolved path, whereas the row's own line may show an earlier
   // step, so the two checks together cover the value read and the result.
   EXPECT_TRUE(log_.Has(DEBUG, std::string("HallixGetDriverImagePath: Driver ") + c.imagePath + "\n")) << log_.Dump();
   EXPECT_EQ(log_.CountLevel(WARNING), 0) << log_.Dump();
   // The image step runs after the other two and must not disturb what they found.
   EXPECT_EQ(Text(driver_->installPath), TEST_INSTALL_PATH);
   EXPECT_EQ(Text(driver_->infPath), TEST_INF_PATH);
   EXPECT_TRUE(log_.Has(DEBUG, std::string("HallixGetDriverImagePath: querying service key "
                                           "System\\CurrentControlSet\\Services\\") +
                                  c.service + " value ImagePath\n"))
      << log_.Dump();
   EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixGetDriverImagePath.\n"));
}

// The Windows folder keeps its own spelling and the part after it is lower-cased:
// "System32\DRIVERS\DiskDrv.sys" becomes "C:\Windows\" plus "system32\drivers\diskdrv.sys". Paths
// outside that folder are lower-cased as a whole, drive letter included. The folder is matched
// without regard to case, so "C:\WINDOWS" counts, but the match must end at a separator:
// "C:\Windows2" is a different folder and comes out as "c:\windows2".
INSTANTIATE_TEST_SUITE_P(
   Table, DiscoveryImagePath,
   ::testing::Values(
      ImagePathForm{ "SystemRoot", REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\DiskDrv.sys",
                     "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\drivers\\diskdrv.sys\n" },
      /* Installers and Wine's service manager store it as REG_SZ. */
      ImagePathForm{ "SystemRootAsText", REG_SZ, u"\\SystemRoot\\System32\\drivers\\DiskDrv.sys",
                     "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: driver service HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\"
                     "ImagePath = \\SystemRoot\\System32\\drivers\\DiskDrv.sys\n" },
      ImagePathForm{ "System32Relative", REG_EXPAND_SZ, u"System32\\DRIVERS\\DiskDrv.sys",
                     "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: driver service HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\"
                     "ImagePath = System32\\DRIVERS\\DiskDrv.sys\n" },
      ImagePathForm{ "DriverStore", REG_EXPAND_SZ,
                     u"\\SystemRoot\\System32\\DriverStore\\FileRepository\\diskdrv.inf_amd64_1a2b\\DiskDrv.sys",
                     "C:\\Windows\\system32\\driverstore\\filerepository\\diskdrv.inf_amd64_1a2b\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\driverstore\\filerepository\\"
                     "diskdrv.inf_amd64_1a2b\\diskdrv.sys\n" },
      ImagePathForm{ "SystemRootDrivers", REG_EXPAND_SZ, u"\\SystemRoot\\Drivers\\DiskDrv.sys",
                     "C:\\Windows\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      ImagePathForm{ "SystemRootVariable", REG_EXPAND_SZ, u"%SystemRoot%\\Drivers\\DiskDrv.sys",
                     "C:\\Windows\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      ImagePathForm{ "WindirVariable", REG_EXPAND_SZ, u"%windir%\\System32\\drivers\\DiskDrv.sys",
                     "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\drivers\\diskdrv.sys\n" },
      /* Relative paths lie under the Windows folder, not the service's current folder. */
      ImagePathForm{ "DriversRelative", REG_EXPAND_SZ, u"drivers\\DiskDrv.sys", "C:\\Windows\\drivers\\diskdrv.sys",
                     DEBUG, "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      ImagePathForm{ "VendorRelative", REG_EXPAND_SZ, u"Vendor\\DiskDrv.sys", "C:\\Windows\\vendor\\diskdrv.sys",
                     DEBUG, "HallixGetDriverImagePath: Driver C:\\Windows\\vendor\\diskdrv.sys\n" },
      /* Full paths stay where they are, "system32" in them or not. */
      ImagePathForm{ "NtDrivePath", REG_EXPAND_SZ, u"\\??\\D:\\Vendor\\DiskDrv.sys", "d:\\vendor\\diskdrv.sys",
                     DEBUG, "HallixGetDriverImagePath: Driver d:\\vendor\\diskdrv.sys\n" },
      ImagePathForm{ "NtDrivePathWithSystem32", REG_EXPAND_SZ, u"\\??\\D:\\Vendor\\System32\\DiskDrv.sys",
                     "d:\\vendor\\system32\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver d:\\vendor\\system32\\diskdrv.sys\n" },
      ImagePathForm{ "DrivePath", REG_EXPAND_SZ, u"D:\\Vendor\\DiskDrv.sys", "d:\\vendor\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver d:\\vendor\\diskdrv.sys\n" },
      /* Inside the Windows folder a full path is named from it, as the other forms are. */
      ImagePathForm{ "NtPathInTheWindowsFolder", REG_EXPAND_SZ, u"\\??\\C:\\WINDOWS\\System32\\drivers\\DiskDrv.sys",
                     "C:\\Windows\\system32\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\system32\\drivers\\diskdrv.sys\n" },
      ImagePathForm{ "PathInTheWindowsFolder", REG_EXPAND_SZ, u"C:\\Windows\\drivers\\DiskDrv.sys",
                     "C:\\Windows\\drivers\\diskdrv.sys", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\drivers\\diskdrv.sys\n" },
      ImagePathForm{ "FolderNamedLikeWindows", REG_EXPAND_SZ, u"C:\\Windows2\\DiskDrv.sys",
                     "c:\\windows2\\diskdrv.sys", DEBUG, "HallixGetDriverImagePath: Driver c:\\windows2\\diskdrv.sys\n" },
      /* Without "ImagePath" the kernel loads System32\drivers\<service>.sys. */
      ImagePathForm{ "Absent", REG_NONE, u"", "C:\\Windows\\system32\\drivers\\diskdrv.sys", INFO,
                     "HallixGetDriverImagePath: diskdrv ImagePath not found\n" },
      /* The kernel's file name is lower-cased like every other form. */
      ImagePathForm{ "AbsentForANameInCapitals", REG_NONE, u"", "C:\\Windows\\system32\\drivers\\diskdrv.sys", INFO,
                     "HallixGetDriverImagePath: DiskDrv ImagePath not found\n", "DiskDrv" },
      /* One letter is a relative path too. */
      ImagePathForm{ "OneLetter", REG_EXPAND_SZ, u"X", "C:\\Windows\\x", DEBUG,
                     "HallixGetDriverImagePath: Driver C:\\Windows\\x\n" }),
   CaseName());

// One way for the image path lookup to fail. The code is what imageError and the warning must
// report.
struct UnreadableImagePath {
   const char *name;
   DWORD type;              /* REG_NONE: absent */
   std::u16string value;
   const char *fault;       /* a call failed with ERROR_ACCESS_DENIED, or NULL */
   // Which call of the named function fails, counted from 1; rows without a fault give 0, which is
   // not used.
   unsigned nth;
   // Doubles as the error the armed call returns, so a row with a fault also checks that the error
   // is passed on unchanged.
   DWORD code;
};

using DiscoveryUnreadableImagePath = CaseTable<Discovery, UnreadableImagePath>;

/* An "ImagePath" that cannot be read or names no reachable file leaves no image and the code. */
TEST_P(DiscoveryUnreadableImagePath, LeavesTheCode)
{
   const UnreadableImagePath &c = GetParam();
   SCOPED_TRACE(c.name);
   SetTextOrDelete(TEST_SERVICE_KEY, u"ImagePath", c.type, c.value);
   if (c.fault != NULL) {
      // Armed after the registry value is in place, so that the count starts with the calls of the
      // lookup.
      winsim_fault_arm(c.fault, c.nth, c.code, FALSE);
   }
   g_free(driver_->imagePath);
   driver_->imagePath = g_strdup("old-image.sys");
   log_.Clear();
   // Called directly and not through HallixGetDriverInfoFiles, which reads the install path first;
   // the numbered faults would then hit that read instead of this one.
   HallixGetDriverImagePath(driver_);
   winsim_fault_clear();
   // The old path must be gone: keeping it next to an error code would name a file that the
   // service may no longer use.
   EXPECT_EQ(driver_->imagePath, nullptr);
   EXPECT_EQ(driver_->imageError, c.code);
   EXPECT_TRUE(log_.Has(WARNING, "HallixGetDriverImagePath: Failed to read ImagePath of driver service diskdrv : " +
                                    std::to_string(c.code) + "\n"))
      << log_.Dump();
   // With its capital letter and the blank, "Driver " matches the line that announces a resolved
   // path but not the "driver service" in the warning above. A failed lookup must announce no
   // path.
   EXPECT_EQ(log_.CountContaining("Driver "), 0) << log_.Dump();
   // The 7 is the numeric value of REG_MULTI_SZ. Both directions are checked, so the other rows
   // must not log a type warning.
   EXPECT_EQ(log_.Has(WARNING, "HallixReadRegistryValue: Failed wrong value type "
                               "\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath : 7\n"),
             c.type == REG_MULTI_SZ);
   // Counts what the simulated system still holds open; early returns after a failure must close
   // their registry keys too.
   EXPECT_EQ(winsim_open_total(), 0);
}

// Three kinds of failure: a value of the wrong type or length, a registry call that is denied, and
// a text whose form names no usable file. TooLong has 29 + 250 + 4 = 283 characters where 259 fit.
// The rejected forms must not fall through to the relative case: "D:diskdrv.sys" depends on the
// current folder of its drive, and "/Vendor/diskdrv.sys" is rooted, so putting the Windows folder
// in front of either would name a wrong file.
INSTANTIATE_TEST_SUITE_P(
   Table, DiscoveryUnreadableImagePath,
   ::testing::Values(
      UnreadableImagePath{ "AnotherType", REG_MULTI_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys", NULL, 0,
                           ERROR_INVALID_PARAMETER },
      /* 260 bytes with its NUL and more. */
      UnreadableImagePath{ "TooLong", REG_EXPAND_SZ,
                           u"\\SystemRoot\\System32\\drivers\\" + std::u16string(250, u'a') + u".sys", NULL, 0,
                           ERROR_MORE_DATA },
      UnreadableImagePath{ "ReadDenied", REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys",
                           "RegQueryValueExW", 1, ERROR_ACCESS_DENIED },
      UnreadableImagePath{ "KeyDenied", REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys",
                           "RegOpenKeyExW", 1, ERROR_ACCESS_DENIED },
      /* Absent: the second open asks whether the service has a key at all. */
      UnreadableImagePath{ "AbsentKeyProbeDenied", REG_NONE, u"", "RegOpenKeyExW", 2, ERROR_ACCESS_DENIED },
      /* NT paths other than \SystemRoot\ and \??\x:\ reach no file the version calls can open. */
      UnreadableImagePath{ "NtDevicePath", REG_EXPAND_SZ, u"\\Device\\HarddiskVolume2\\Windows\\diskdrv.sys", NULL,
                           0, ERROR_BAD_PATHNAME },
      UnreadableImagePath{ "NetworkPath", REG_EXPAND_SZ, u"\\\\server\\share\\diskdrv.sys", NULL, 0,
                           ERROR_BAD_PATHNAME },
      UnreadableImagePath{ "DriveRelative", REG_EXPAND_SZ, u"D:diskdrv.sys", NULL, 0, ERROR_BAD_PATHNAME },
      UnreadableImagePath{ "SlashRooted", REG_EXPAND_SZ, u"/Vendor/diskdrv.sys", NULL, 0, ERROR_BAD_PATHNAME },
      /* The character after 'z' is no drive letter. */
      UnreadableImagePath{ "PastTheLastLetter", REG_EXPAND_SZ, u"{:\\Vendor\\diskdrv.sys", NULL, 0,
                           ERROR_BAD_PATHNAME },
      /* "\??" without its backslash is no NT prefix. */
      UnreadableImagePath{ "NtPrefixWithoutItsBackslash", REG_EXPAND_SZ, u"\\??XD:\\Vendor\\diskdrv.sys", NULL, 0,
                           ERROR_BAD_PATHNAME },
      /* Assumed: the kernel does not take an empty ImagePath for an absent one. */
      UnreadableImagePath{ "Empty", REG_EXPAND_SZ, u"", NULL, 0, ERROR_BAD_PATHNAME }),
   CaseName());

/* The longest value that fits the buffer is read. */
TEST_F(Discovery, LongestImagePathIsRead)
{
   // The prefix "\SystemRoot\" is 12 characters long, so 247 letters bring the value to exactly
   // 259, and the NUL takes the last of 260 bytes.
   const std::u16string longest = u"\\SystemRoot\\" + std::u16string(259 - 12, u'a');   /* 259 bytes fit */
   SetText(TEST_SERVICE_KEY, u"ImagePath", REG_EXPAND_SZ, longest);
   HallixGetDriverImagePath(driver_);
   EXPECT_EQ(driver_->imageError, 0u);
   // The prefix of 12 characters gives way to the 11 of "C:\Windows\", so the resolved path has
   // 258 characters and none of the letters may be cut off.
   EXPECT_EQ(Text(driver_->imagePath), "C:\\Windows\\" + std::string(259 - 12, 'a'));
}

// A missing key is not the same as a missing value. With the key present, the default file under
// System32\drivers is assumed; without the key there is no service, so no path may be made up.
TEST_F(Discovery, AServiceWithoutAKeyHasNoImage)
{
   // Clears the simulated machine, the service key included. The install path goes with it and has
   // to be written again, or the discovery would stop before it reaches the image.
   winsim_reset();
   // The adjacent u"" turns the narrow literal of the macro into a UTF-16 one.
   SetText(TEST_DRIVERS_KEY, u"diskdrv.installPath", REG_SZ, u"" TEST_INSTALL_PATH);
   driver_->imagePath = g_strdup("old-image.sys");
   driver_->imageError = ERROR_GEN_FAILURE;
   EXPECT_TRUE(HallixGetDriverInfoFiles(driver_));
   EXPECT_EQ(driver_->imagePath, nullptr);
   // No path together with error 0 means that there is no image, while no path with a nonzero
   // error means that it could not be determined. Callers can tell the two apart by this field.
   EXPECT_EQ(driver_->imageError, 0u);
   EXPECT_TRUE(log_.Has(INFO, "HallixGetDriverImagePath: diskdrv ImagePath not found\n"));
   // The final 2 is ERROR_FILE_NOT_FOUND from the probe for the service key; it is logged at DEBUG
   // because a service that is not installed is a normal state.
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverImagePath: No driver service "
                               "HKLM\\System\\CurrentControlSet\\Services\\diskdrv\\ImagePath : 2\n"))
      << log_.Dump();
   EXPECT_EQ(log_.CountLevel(WARNING), 0);
}

// A stored value and what becomes of it when the Windows folder cannot be determined.
struct WindowsFolderCase {
   const char *name;
   const char16_t *value;   /* NULL: ImagePath absent */
   const char *imagePath;   /* NULL: absent after the warning */
};

using DiscoveryWithoutWindowsFolder = CaseTable<Discovery, WindowsFolderCase>;

TEST_P(DiscoveryWithoutWindowsFolder, LeavesNoImagePath)
{
   const WindowsFolderCase &c = GetParam();
   SCOPED_TRACE(c.name);
   if (c.value == NULL) {
      DeleteValue(TEST_SERVICE_KEY, u"ImagePath");
   } else {
      SetText(TEST_SERVICE_KEY, u"ImagePath", REG_EXPAND_SZ, c.value);
   }
   // The first request for the Windows folder fails, as if access to it were denied.
   winsim_fault_arm("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED, FALSE);
   log_.Clear();
   EXPECT_TRUE(HallixGetDriverInfoFiles(driver_));
   // Text gives "(absent)" for a NULL pointer, which lets one comparison serve both kinds of rows.
   EXPECT_EQ(Text(driver_->imagePath), c.imagePath != NULL ? c.imagePath : "(absent)");
   // 0x80070005 is ERROR_ACCESS_DENIED (5) wrapped as an HRESULT. Here imageError holds an
   // HRESULT, whereas failures to read the registry leave a plain Win32 code in it.
   EXPECT_EQ(driver_->imageError, c.imagePath != NULL ? 0u : 0x80070005u);
   EXPECT_EQ(log_.Has(WARNING, "HallixGetDriverImagePath: Failed to get Windows path 0x80070005\n"),
             c.imagePath == NULL)
      << log_.Dump();
   // The failure must not be reported a second time by the general warning about an unreadable
   // ImagePath.
   EXPECT_LE(log_.CountLevel(WARNING), 1) << "one warning only";
   winsim_fault_clear();
}

// Forms that are completed with the Windows folder fail, the absent value included, since its
// default lies there too. Full drive paths still resolve. NtPathInTheWindowsFolder can no longer
// be recognised as lying inside the folder, so it is lower-cased from the drive letter on:
// "c:\windows\system32" in place of "C:\Windows\system32".
INSTANTIATE_TEST_SUITE_P(
   Table, DiscoveryWithoutWindowsFolder,
   ::testing::Values(
      WindowsFolderCase{ "SystemRoot", u"\\SystemRoot\\System32\\drivers\\diskdrv.sys", NULL },
      WindowsFolderCase{ "SystemRootDrivers", u"\\SystemRoot\\Drivers\\diskdrv.sys", NULL },
      WindowsFolderCase{ "Relative", u"drivers\\diskdrv.sys", NULL },
      WindowsFolderCase{ "Absent", NULL, NULL },
      /* Needs no Windows folder. */
      WindowsFolderCase{ "NtDrivePath", u"\\??\\D:\\Vendor\\diskdrv.sys", "d:\\vendor\\diskdrv.sys" },
      WindowsFolderCase{ "NtPathInTheWindowsFolder", u"\\??\\C:\\Windows\\System32\\drivers\\diskdrv.sys",
                         "c:\\windows\\system32\\drivers\\diskdrv.sys" },
      /* The first and the last drive letter, and the letters A and Z lower-cased. */
      WindowsFolderCase{ "DriveA", u"A:\\VENDOR\\DISKDRV.SYS", "a:\\vendor\\diskdrv.sys" },
      WindowsFolderCase{ "DriveZ", u"Z:\\Zone\\diskdrv.sys", "z:\\zone\\diskdrv.sys" }),
   CaseName());

/* An NTFS name may hold a lone surrogate: such a Windows folder has no UTF-8 form, so no image path. */
TEST_F(Discovery, WindowsFolderNotUtf16LeavesNoImagePath)
{
   // 0xD800 is the first half of a surrogate pair, and the 'n' after it is not a second half, so
   // the text is not valid UTF-16. The closing 0 ends the string.
   const char16_t folder[] = { u'C', u':', u'\\', u'W', 0xD800, u'n', 0 };
   winsim_set_windows_folder_w(folder);
   SetText(TEST_SERVICE_KEY, u"ImagePath", REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys");
   driver_->imagePath = g_strdup("old-image.sys");
   log_.Clear();
   EXPECT_TRUE(HallixGetDriverInfoFiles(driver_));
   EXPECT_EQ(driver_->imagePath, nullptr);
   // The low word 0x459 is 1113, the Win32 code, and 0x8007 in front marks it as an HRESULT made
   // from one.
   EXPECT_EQ(driver_->imageError, 0x80070459u) << "ERROR_NO_UNICODE_TRANSLATION as an HRESULT";
   EXPECT_TRUE(log_.Has(WARNING, "HallixGetDriverImagePath: Failed to get Windows path 0x80070459\n")) << log_.Dump();
   EXPECT_EQ(log_.CountLevel(WARNING), 1) << log_.Dump();
}

/* A Windows folder outside ASCII reaches the image path as UTF-8, whatever the ANSI code page. */
TEST_F(Discovery, WindowsFolderOutsideAsciiIsUtf8)
{
   winsim_set_windows_folder("C:\\Windöws");
   SetText(TEST_SERVICE_KEY, u"ImagePath", REG_EXPAND_SZ, u"\\SystemRoot\\System32\\drivers\\diskdrv.sys");
   // The file is added under "System32" while the resolved path says "system32", so the version
   // read below also depends on file names being matched without regard to case.
   ASSERT_TRUE(winsim_add_file("C:\\Windöws\\System32\\drivers\\diskdrv.sys", "1.2.3.4"));
   EXPECT_TRUE(HallixGetDriverInfoFiles(driver_));
   // The folder is taken over as it is, with its capital W and the two UTF-8 bytes of the umlaut;
   // lower-casing applies to the rest of the path.
   EXPECT_EQ(Text(driver_->imagePath), "C:\\Windöws\\system32\\drivers\\diskdrv.sys");
   FileVersion version = {};
   // Passes the resolved path on to the version query, which shows that it can be used to open the
   // file and does not just look right. The revision is the fourth number of 1.2.3.4.
   EXPECT_EQ(HallixGetFileVersion(driver_->imagePath, &version), 0u) << log_.Dump();
   EXPECT_EQ(version.revision, 4u);
}

// Fixture for the state query, which needs an INF path but none of the rest of the discovery. With
// infPath left NULL the query would end in DRIVER_STATE_NOT_FOUND before it asks for the service.
class State : public DriverTest {
protected:
   void SetUp() override
   {
      // The base setup has to run first, because driver_ is used right after it.
      DriverTest::SetUp();
      driver_->infPath = g_strdup(TEST_INF_PATH);
   }
};

// A service state and a "DeleteFlag", with the driver state they must give together.
struct ServiceStateCase {
   const char *name;
   DWORD currentState;
   // Signed, unlike the stored DWORD, so that -1 is free to mean that the value does not exist.
   int deleteFlag;          /* -1: absent */
   int32_t state;
   // Whether the flag is looked up at all; states that map to a failed query must end before that.
   bool deleteFlagRead;
   // With 0 the value exists as a REG_DWORD but holds no data.
   DWORD flagSize = sizeof(DWORD);   /* bytes of the REG_DWORD written */
};

using ServiceStates = CaseTable<State, ServiceStateCase>;

TEST_P(ServiceStates, MapAndDeleteFlagOverridesRunningAndStopped)
{
   const ServiceStateCase &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_set_service_state("diskdrv", c.currentState);
   if (c.deleteFlag < 0) {
      DeleteValue(TEST_SERVICE_KEY, u"DeleteFlag");
   } else {
      DWORD flag = (DWORD)c.deleteFlag;
      // The size is passed separately from the flag so that a row can store fewer bytes than a
      // DWORD has.
      SetValue(TEST_SERVICE_KEY, u"DeleteFlag", REG_DWORD, &flag, c.flagSize);
   }
   log_.Clear();
   EXPECT_EQ(HallixGetDriverState(driver_), c.state);
   EXPECT_TRUE(log_.Has(DEBUG, "Entering HallixGetDriverState.\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverState: QueryServiceStatusEx: driver service: " +
                                  std::to_string(c.currentState) + "\n"));
   EXPECT_TRUE(log_.Has(DEBUG, "HallixGetDriverState: Exiting driver state " + std::to_string(c.state) + "\n"))
      << log_.Dump();
   // The entry line of the helper shows whether it was called, so a flag that is read needlessly
   // fails the test even when the resulting state is right.
   EXPECT_EQ(log_.Has(DEBUG, "Entering HallixDriverIsDeleted.\n"), c.deleteFlagRead);
   EXPECT_EQ(log_.Has(DEBUG, "HallixDriverIsDeleted: querying service key System\\CurrentControlSet\\Services\\diskdrv "
                             "value DeleteFlag\n"),
             c.deleteFlagRead);
   // The warning about an unexpected state must come with DRIVER_STATE_QUERY_FAILED and with no
   // other result.
   EXPECT_EQ(log_.Has(WARNING, "HallixGetDriverState: Failed QueryServiceStatusEx unexpected: " +
                                  std::to_string(c.currentState) + "\n"),
             c.state == DRIVER_STATE_QUERY_FAILED);
   // Rows that do not read the flag enter neither branch; the checks above already cover them.
   if (c.deleteFlag < 0 && c.deleteFlagRead) {
      EXPECT_TRUE(log_.Has(INFO, "HallixDriverIsDeleted: diskdrv DeleteFlag not found\n"));
   } else if (c.deleteFlagRead) {
      // For the value without data the row's flag is 0, so an empty REG_DWORD must be reported as
      // 0.
      EXPECT_TRUE(log_.Has(DEBUG, "HallixDriverIsDeleted: (\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag) = " +
                                     std::to_string(c.deleteFlag) + "\n"))
         << log_.Dump();
   }
}

// A starting service counts as running and a stopping one as stopped. The flag marks a deletion
// when it is exactly 1: with 2 or 0 a running service stays DRIVER_STATE_RUNNING. The paused and
// pending rows that end in DRIVER_STATE_QUERY_FAILED carry a flag of 1 on purpose, because reading
// it would turn their result into DRIVER_STATE_DELETE_PENDING.
INSTANTIATE_TEST_SUITE_P(
   Table, ServiceStates,
   ::testing::Values(ServiceStateCase{ "Stopped", SERVICE_STOPPED, -1, DRIVER_STATE_STOPPED, true },
                     ServiceStateCase{ "StartPending", SERVICE_START_PENDING, -1, DRIVER_STATE_RUNNING, true },
                     ServiceStateCase{ "StopPending", SERVICE_STOP_PENDING, -1, DRIVER_STATE_STOPPED, true },
                     ServiceStateCase{ "Running", SERVICE_RUNNING, -1, DRIVER_STATE_RUNNING, true },
                     ServiceStateCase{ "ContinuePending", SERVICE_CONTINUE_PENDING, 1, DRIVER_STATE_QUERY_FAILED, false },
                     ServiceStateCase{ "PausePending", SERVICE_PAUSE_PENDING, 1, DRIVER_STATE_QUERY_FAILED, false },
                     ServiceStateCase{ "Paused", SERVICE_PAUSED, 1, DRIVER_STATE_QUERY_FAILED, false },
                     ServiceStateCase{ "RunningDeleted", SERVICE_RUNNING, 1, DRIVER_STATE_DELETE_PENDING, true },
                     ServiceStateCase{ "StoppedDeleted", SERVICE_STOPPED, 1, DRIVER_STATE_DELETE_PENDING, true },
                     ServiceStateCase{ "RunningDeleteFlag2", SERVICE_RUNNING, 2, DRIVER_STATE_RUNNING, true },
                     ServiceStateCase{ "RunningDeleteFlag0", SERVICE_RUNNING, 0, DRIVER_STATE_RUNNING, true },
                     /* Assumed: Windows stores a REG_DWORD of no bytes as given; it marks nothing. */
                     ServiceStateCase{ "RunningDeleteFlagWithoutData", SERVICE_RUNNING, 0, DRIVER_STATE_RUNNING, true,
                                       0 }),
   CaseName());

/* UTF-8 names reach the wide calls; the ANSI ones would read them in code page 1252. */
TEST_F(State, NamesOutsideAsciiReachTheWideCalls)
{
   // In UTF-8 the accented letter takes two bytes, which code page 1252 reads as two separate
   // characters, so an ANSI call would look for a file of another name.
   const char infPath[] = "C:\\Drivers\\Gerät\\diskdrvé.inf";
   ASSERT_TRUE(winsim_add_inf(infPath, "diskdrvé", "diskdrvé.sys", TRUE));
   winsim_add_service("diskdrvé", SERVICE_KERNEL_DRIVER, SERVICE_STOPPED);
   // A precondition of the test: if the ANSI call could find this file, the test could not tell
   // the two families of calls apart. It must stay ahead of winsim_calls_reset, or this very call
   // would spoil the count of zero at the end.
   ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(infPath)) << "the machine's ANSI code page is not UTF-8";
   // Releases the path that SetUp stored before it is replaced.
   g_free(driver_->infPath);
   driver_->infPath = g_strdup(infPath);
   strcpy(driver_->serviceName, "diskdrvé");
   winsim_calls_reset();
   EXPECT_EQ(HallixGetDriverState(driver_), DRIVER_STATE_STOPPED) << log_.Dump();
   EXPECT_EQ(winsim_calls_of("GetFileAttributesW"), 1u);
   EXPECT_EQ(winsim_calls_of("OpenServiceW"), 1u);
   EXPECT_EQ(winsim_calls_of("GetFileAttributesA") + winsim_calls_of("OpenServiceA"), 0u);
}

// A flag that cannot be read is treated as not set: the service is still reported as stopped,
// neither as being deleted nor as a failed query.
TEST_F(State, UnreadableDeleteFlagLeavesTheState)
{
   winsim_set_service_state("diskdrv", SERVICE_STOPPED);
   // Text instead of a number. Its content "1" would mark a deletion if the type were ignored.
   SetText(TEST_SERVICE_KEY, u"DeleteFlag", REG_SZ, u"1");
   EXPECT_EQ(HallixGetDriverState(driver_), DRIVER_STATE_STOPPED);
   EXPECT_TRUE(log_.Has(WARNING, "HallixReadRegistryValue: Failed wrong value type "
                                 "\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag : 1\n"))
      << log_.Dump();
   // The 87 is ERROR_INVALID_PARAMETER, which the registry reader returns for a wrong type. The
   // reader has already warned, so the caller adds its own line at INFO.
   EXPECT_TRUE(log_.Has(INFO, "HallixDriverIsDeleted: Failed with query value "
                              "\\System\\CurrentControlSet\\Services\\diskdrv\\DeleteFlag : 87\n"));
}

struct StateFailure {
   const char *name;
   const char *infPath;      /* NULL: absent */
   const char *fault;        /* a call armed to fail once with 1055, or NULL */
   bool serviceExists;
   int32_t state;
   GLogLevelFlags level;
   const char *line;
   bool exiting;             /* the closing line is logged */
   DWORD serviceError = 0;   /* kept for state 2 */
   const char *service = "diskdrv";
};

using StateFailures = CaseTable<State, StateFailure>;

TEST_P(StateFailures, GiveTheirStateAndTheFailingCallsError)
{
   const StateFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   g_free(driver_->infPath);
   driver_->infPath = c.infPath != NULL ? g_strdup(c.infPath) : NULL;
   if (!c.serviceExists) {
      winsim_reset();
      ASSERT_TRUE(winsim_add_inf(TEST_INF_PATH, "diskdrv", "diskdrv.sys", TRUE));
   }
   if (c.fault != NULL) {
      winsim_fault_arm(c.fault, 1, ERROR_SERVICE_DATABASE_LOCKED, FALSE);
   }
   strcpy(driver_->serviceName, c.service);
   driver_->serviceError = ERROR_GEN_FAILURE;
   log_.Clear();
   EXPECT_EQ(HallixGetDriverState(driver_), c.state);
   EXPECT_EQ(driver_->serviceError, c.serviceError) << "a state test forgets the error of the one before";
   EXPECT_TRUE(log_.Has(c.level, c.line)) << log_.Dump();
   EXPECT_EQ(log_.CountContaining("Exiting driver state"), c.exiting ? 1 : 0);
   EXPECT_EQ(winsim_open_total(), 0);
}

INSTANTIATE_TEST_SUITE_P(
   Table, StateFailures,
   ::testing::Values(
      StateFailure{ "InfMissing", "C:\\Drivers\\diskdrv\\other.inf", NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
                    "HallixGetDriverState: Failed diskdrv not found on the system 2\n", false },
      StateFailure{ "InfFolderMissing", "C:\\Drivers\\gone\\diskdrv.inf", NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
                    "HallixGetDriverState: Failed diskdrv not found on the system 3\n", false },
      StateFailure{ "NoInfPath", NULL, NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
                    "HallixGetDriverState: Failed diskdrv not found on the system 2\n", false },
      /* Texts that are not UTF-8 reach no wide call. */
      StateFailure{ "InfPathNotUtf8", "C:\\Drivers\\\xff.inf", NULL, true, DRIVER_STATE_NOT_FOUND, WARNING,
                    "HallixGetDriverState: Failed diskdrv not found on the system 87\n", false },
      StateFailure{ "ServiceNameNotUtf8", TEST_INF_PATH, NULL, true, DRIVER_STATE_NO_SERVICE, DEBUG,
                    "HallixGetDriverState: Failed OpenService disk\xff 87\n", true, ERROR_INVALID_PARAMETER, "disk\xff" },
      StateFailure{ "Manager", TEST_INF_PATH, "OpenSCManagerW", true, DRIVER_STATE_NO_SERVICE, DEBUG,
                    "HallixGetDriverState: Failed OpenSCManager 1055\n", false, ERROR_SERVICE_DATABASE_LOCKED },
      /* A service that exists but cannot be opened: the error tells it from one that does not exist. */
      StateFailure{ "ServiceRefused", TEST_INF_PATH, "OpenServiceW", true, DRIVER_STATE_NO_SERVICE, DEBUG,
                    "HallixGetDriverState: Failed OpenService diskdrv 1055\n", true, ERROR_SERVICE_DATABASE_LOCKED },
      StateFailure{ "NoService", TEST_INF_PATH, NULL, false, DRIVER_STATE_NO_SERVICE, DEBUG,
                    "HallixGetDriverState: Failed OpenService diskdrv 1060\n", true, ERROR_SERVICE_DOES_NOT_EXIST },
      StateFailure{ "Query", TEST_INF_PATH, "QueryServiceStatusEx", true, DRIVER_STATE_QUERY_FAILED, WARNING,
                    "HallixGetDriverState: Failed QueryServiceStatusEx error: 1055\n", true }),
   CaseName());

} // namespace
