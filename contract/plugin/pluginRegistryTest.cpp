/*
 * pluginRegistryTest.cpp --
 *
 *    The plug-in's registry-backed operations on the platform: the opt-in policy read, the
 *    driver discovery with the service's state and the shipped file's version, and the disk
 *    state store's write, read and delete. One source, run on winsim and under Wine with the
 *    same expectations; the machine is set up through Win32 calls only.
 */

#include "contract.h"
#include "../pe/contractVersions.h"

#include "hallixDisk.h"
#include "hallixDriver.h"
#include "logCapture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

const char kService[] = "hallixcontractdrv";
const char kDriversKey[] = "SOFTWARE\\Korvane, Inc.\\Korvane Drivers";
// The three keys are nested: the tools key holds the Hallix key, which holds the store. The delete
// test relies on this to see how far up a removal goes.
const char kToolsKey[] = "SOFTWARE\\Korvane, Inc.\\Korvane Tools";
const char kHallixKey[] = "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix";
const char kStoreKey[] = "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks";

// A failed ASSERT leaves this helper, not the test that called it, so a test continues after a
// failed write with the failure recorded. The size is in bytes and, for a text, includes the
// terminator.
void SetValueA(const char *keyPath, const char *name, DWORD type, const void *data, DWORD size)
{
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL));
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size));
   RegCloseKey(key);
}

void SetDwordA(const char *keyPath, const char *name, DWORD value)
{
   SetValueA(keyPath, name, REG_DWORD, &value, sizeof value);
}

/* A wide text value, as the Windows tools that write these keys store them. */
void SetTextW(const char *keyPath, const char *name, DWORD type, const std::string &text)
{
   ContractWide wideKey = ContractUtf16(keyPath), wideName = ContractUtf16(name),
                wideText = ContractUtf16(text);
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL,
                                            &key, NULL));
   // Registry sizes are in bytes and include the terminator: the text "1" is stored as (1 + 1) * 2
   // = 4 bytes.
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, wideName.c_str(), 0, type,
                                           reinterpret_cast<const BYTE *>(wideText.c_str()),
                                           (DWORD)((wideText.size() + 1) * sizeof(WCHAR))));
   RegCloseKey(key);
}

bool KeyExists(const char *keyPath)
{
   return ContractKeyExists(HKEY_LOCAL_MACHINE, keyPath);
}

// The result is ignored because a tree that is not there is a normal case, as on a fresh machine.
void DeleteTreeA(const char *keyPath)
{
   ContractWide wide = ContractUtf16(keyPath);
   RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str());
}

std::string WindowsFolder(void)
{
   // Starts empty, so a failed lookup returns an empty text besides the recorded failure.
   char path[MAX_PATH] = "";
   EXPECT_EQ(S_OK, SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path));
   return path;
}

class PluginRegistryTest : public ContractTest {
protected:
   // The base class prepares the machine first; then keys that an earlier run may have left in a
   // lasting registry are removed. The memset drops the plug-in's pointers without freeing them,
   // so a fixture that fills the driver record must release its texts in TearDown.
   void SetUp() override
   {
      ContractTest::SetUp();
      DeleteTreeA("SOFTWARE\\Policies\\Korvane, Inc.");
      DeleteTreeA("SOFTWARE\\Korvane, Inc.");
      memset(&gHallixState, 0, sizeof gHallixState);
   }

   // The keys are removed while the machine still exists; the base class then checks for open
   // handles and takes it down.
   void TearDown() override
   {
      DeleteTreeA("SOFTWARE\\Policies\\Korvane, Inc.");
      DeleteTreeA("SOFTWARE\\Korvane, Inc.");
      ContractTest::TearDown();
   }

   // A member, so it captures from before SetUp until after TearDown. Tests call Clear when
   // earlier lines must not satisfy a later check.
   LogCapture log;
};

/* The policy read. */

struct PolicyCase {
   const char *name;
   // A plain function pointer: the lambdas in the table convert to it because they capture
   // nothing.
   void (*setup)(void);
   int policyState;
   GLogLevelFlags level;
   const char *line;
   bool wrongType;          /* the reader warns of the value's type */
};

class PluginPolicyTest : public PluginRegistryTest, public ::testing::WithParamInterface<PolicyCase> {};

// One body for the whole table: write the value, read the policy, then compare the state and the
// logged line. The log is cleared after the setup so that the lines checked come from the read.
TEST_P(PluginPolicyTest, PolicyValueGivesThePolicyState)
{
   const PolicyCase &c = GetParam();
   SCOPED_TRACE(c.name);
   c.setup();
   log.Clear();
   HallixGetOptInPolicy();
   EXPECT_EQ(c.policyState, gHallixState.policyState);
   EXPECT_TRUE(log.Has(c.level, c.line)) << log.Dump();
   // Compared in both directions: the warning must appear for the wrong type and must be absent in
   // the other cases. The 1 at its end is the type found, REG_SZ.
   EXPECT_EQ(c.wrongType, log.Has(G_LOG_LEVEL_WARNING, "HallixReadRegistryValue: Failed wrong value type \\"
                                                       HALLIX_POLICY_KEY "\\Enabled : 1\n"));
}

// Joins adjacent literals at compile time, so `reason` must itself be a string literal.
#define POLICY_INVALID_LINE(reason) \
   "HallixGetOptInPolicy: Failed with invalid policy value \\" HALLIX_POLICY_KEY "\\Enabled : " reason "\n"

// The sizes decide between the two invalid texts: "1" takes 2 bytes with its terminator and fits a
// DWORD, "enabled" takes 8 and does not. The last argument turns the case name into part of the
// test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
   Table, PluginPolicyTest,
   ::testing::Values(
      PolicyCase{ "NotConfigured", [] {}, POLICY_DISABLED, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: policy value \\" HALLIX_POLICY_KEY "\\Enabled not configured\n", false },
      PolicyCase{ "Enabled1", [] { SetDwordA(HALLIX_POLICY_KEY, "Enabled", 1); }, POLICY_ENABLED, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\" HALLIX_POLICY_KEY "\\Enabled) = 1\n", false },
      PolicyCase{ "Enabled0", [] { SetDwordA(HALLIX_POLICY_KEY, "Enabled", 0); }, POLICY_DISABLED, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\" HALLIX_POLICY_KEY "\\Enabled) = 0\n", false },
      /* A text that fits the four bytes is of the wrong type (87); a longer one does not fit (234). */
      PolicyCase{ "ShortText", [] { SetValueA(HALLIX_POLICY_KEY, "Enabled", REG_SZ, "1", 2); }, POLICY_INVALID,
                  G_LOG_LEVEL_INFO, POLICY_INVALID_LINE("87"), true },
      PolicyCase{ "LongText", [] { SetValueA(HALLIX_POLICY_KEY, "Enabled", REG_SZ, "enabled", 8); }, POLICY_INVALID,
                  G_LOG_LEVEL_INFO, POLICY_INVALID_LINE("234"), false }),
   [](const ::testing::TestParamInfo<PolicyCase> &info) { return std::string(info.param.name); });

/* The driver discovery, on a shipped driver beside the test program and a stopped service. */

class PluginDiscoveryTest : public PluginRegistryTest {
protected:
   // Builds a complete driver: a stopped service, its image path and the install path of the
   // shipped file. The record starts with just the service name, and the discovery has to fill in
   // the rest.
   void SetUp() override
   {
      PluginRegistryTest::SetUp();
      ASSERT_TRUE(ContractCreateDriverService(kService, "\\SystemRoot\\System32\\drivers\\hallixcontractdrv.sys"));
      /* The service manager of Windows writes ImagePath as REG_EXPAND_SZ (Wine's does not). */
      SetTextW("System\\CurrentControlSet\\Services\\hallixcontractdrv", "ImagePath", REG_EXPAND_SZ,
               "\\SystemRoot\\System32\\drivers\\hallixcontractdrv.sys");
      SetTextW(kDriversKey, "hallixcontractdrv.installPath", REG_SZ, ContractAppFile("hallixcontractdrv.sys"));
      // Points into the plug-in's global state, so the fixture does not own the record itself,
      // just the duty to release its texts.
      driver = &gHallixState.driver;
      strcpy(driver->serviceName, kService);
      driver->state = DRIVER_STATE_NOT_FOUND;
   }

   // The texts are released first, before the memset of the next SetUp would lose their pointers.
   // The service is deleted so that the next test can create it under the same name.
   void TearDown() override
   {
      HallixReleaseDriverTexts(driver);
      ContractDeleteService(kService);
      PluginRegistryTest::TearDown();
   }

   DriverRecord *driver = NULL;
};

TEST_F(PluginDiscoveryTest, FindsTheShippedFilesTheImageAndTheStoppedService)
{
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver)) << log.Dump();
   // The registry names just the .sys file; the INF path is the same folder and base name with the
   // other extension.
   EXPECT_EQ(ContractAppFile("hallixcontractdrv.sys"), driver->installPath);
   EXPECT_EQ(ContractAppFile("hallixcontractdrv.inf"), driver->infPath);
   ASSERT_NE(nullptr, driver->imagePath);
   // The kernel form \SystemRoot\System32 must come out as a normal path, for instance
   // C:\Windows\system32\drivers\hallixcontractdrv.sys. The comparison respects case, so the
   // lower-case "system32" is part of the expectation.
   EXPECT_EQ(WindowsFolder() + "\\system32\\drivers\\hallixcontractdrv.sys", driver->imagePath);

   EXPECT_EQ(DRIVER_STATE_STOPPED, HallixGetDriverState(driver)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDriverIsDeleted: hallixcontractdrv DeleteFlag not found\n"));

   // The flag in the service's key is enough to change the answer: the service still exists and
   // can be opened, but counts as about to be deleted.
   SetDwordA("System\\CurrentControlSet\\Services\\hallixcontractdrv", "DeleteFlag", 1);
   EXPECT_EQ(DRIVER_STATE_DELETE_PENDING, HallixGetDriverState(driver));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

/* As the service manager stores it: REG_EXPAND_SZ on Windows, REG_SZ on Wine; both read alike. */
TEST_F(PluginDiscoveryTest, TheServiceManagersOwnImagePathIsTheImage)
{
   // SetUp replaced ImagePath with a REG_EXPAND_SZ value. Deleting and creating the service again
   // leaves the value just as the platform's service manager wrote it.
   ContractDeleteService(kService);
   ASSERT_TRUE(ContractCreateDriverService(kService, "\\SystemRoot\\System32\\drivers\\hallixcontractdrv.sys"));
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver)) << log.Dump();
   ASSERT_NE(nullptr, driver->imagePath) << log.Dump();
   EXPECT_EQ(WindowsFolder() + "\\system32\\drivers\\hallixcontractdrv.sys", driver->imagePath);
   EXPECT_EQ(0u, driver->imageError);

   /* The INF and the service are reached by their wide names; service names ignore case. */
   strcpy(driver->serviceName, "HALLIXCONTRACTDRV");
   EXPECT_EQ(DRIVER_STATE_STOPPED, HallixGetDriverState(driver)) << log.Dump();
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

// Three stages on one record, each adding a piece: no install path, then a path to files that do
// not exist, then existing files without a service. The order matters because the later stages
// overwrite the registry value of the earlier ones.
TEST_F(PluginDiscoveryTest, MissingPiecesAreReported)
{
   strcpy(driver->serviceName, "hallixcontractnone");
   EXPECT_FALSE(HallixGetDriverInfoFiles(driver));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, std::string("HallixGetDriverInstallPath: ") + kDriversKey +
                                            " hallixcontractnone.installPath not found\n"))
      << log.Dump();

   /* A shipped INF that does not exist. */
   SetTextW(kDriversKey, "hallixcontractnone.installPath", REG_SZ, ContractAppFile("hallixcontractnone.sys"));
   // Succeeds although the file is absent: the paths come from the registry value, and the missing
   // service just leaves imagePath NULL. The absence of the INF shows in the state, with error 2,
   // file not found.
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver));
   EXPECT_EQ(nullptr, driver->imagePath);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixGetDriverImagePath: hallixcontractnone ImagePath not found\n"))
      << log.Dump();
   EXPECT_EQ(DRIVER_STATE_NOT_FOUND, HallixGetDriverState(driver));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixGetDriverState: Failed hallixcontractnone not found on the system 2\n"))
      << log.Dump();

   /* An INF that exists, for a service that does not. */
   SetTextW(kDriversKey, "hallixcontractnone.installPath", REG_SZ, ContractAppFile("hallixcontractdrv.sys"));
   ASSERT_TRUE(HallixGetDriverInfoFiles(driver));
   // With the INF present the check gets as far as opening the service, which fails with 1060,
   // service does not exist. That is a different state from a missing package.
   EXPECT_EQ(DRIVER_STATE_NO_SERVICE, HallixGetDriverState(driver));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixGetDriverState: Failed OpenService hallixcontractnone 1060\n"))
      << log.Dump();
}

TEST_F(PluginDiscoveryTest, TheShippedFileVersionComesFromItsResource)
{
   FileVersion version;
   // Filled with a pattern, so a field the reader leaves unset cannot pass by chance.
   memset(&version, 0xEE, sizeof version);
   ASSERT_EQ((DWORD)ERROR_SUCCESS, HallixGetFileVersion(ContractAppFile("hallixcontractdrv.sys").c_str(), &version))
      << log.Dump();
   // Each 32-bit half of the version holds two 16-bit parts: 0x00020011 gives 2 and 17, 0x012C9C41
   // gives 300 and 40001. As the four differ, swapped halves or words would fail.
   EXPECT_EQ(2u, version.major);
   EXPECT_EQ(17u, version.minor);
   EXPECT_EQ(300u, version.build);
   EXPECT_EQ(40001u, version.revision);
   // The DLL without a version resource must give an error, not a version of zeros.
   EXPECT_NE((DWORD)ERROR_SUCCESS, HallixGetFileVersion(ContractAppFile("plain.dll").c_str(), &version));
}

/* The disk-state store. */

GArray *MakeList(std::initializer_list<SavedDiskState> entries)
{
   // The array copies the entries, and the caller must free it.
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   for (const SavedDiskState &entry : entries) {
      g_array_append_vals(list, &entry, 1);
   }
   return list;
}

/*
 * address, parentBus, parentAddress, offline, readOnly. Adapters and disks are listed in name
 * order, the one order every registry here enumerates them in.
 */
const SavedDiskState kEntries[] = {
   { 0x5, 2, 0x10, 0, 1 },
   { 0x7, 2, 0x10, 1, 1 },
   { 0x0, 3, 0x1c, 1, 0 },
};

// A round trip through the registry, followed by a look at the raw layout, so a change made to
// writer and reader alike is still noticed.
TEST_F(PluginRegistryTest, StoreWriteThenReadGivesTheList)
{
   GArray *list = MakeList({ kEntries[0], kEntries[1], kEntries[2] });
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   // The numbers are hexadecimal without a prefix: entry 1 has bus 2, adapter address 0x10 and
   // disk address 7.
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Added 2:10:7 to saved disk list\n"))
      << log.Dump();

   GArray *read = NULL;
   ASSERT_EQ((DWORD)ERROR_SUCCESS, HallixDiskReadOnlineDisksKey(&read));
   ASSERT_NE(nullptr, read);
   ASSERT_EQ(3u, read->len);
   // Compared by position, which works because kEntries is already in the order of enumeration,
   // and field by field, so padding bytes in the structure play no part.
   for (guint i = 0; i < read->len; i++) {
      const SavedDiskState &got = g_array_index(read, SavedDiskState, i);
      SCOPED_TRACE(i);
      EXPECT_EQ(kEntries[i].address, got.address);
      EXPECT_EQ(kEntries[i].parentBus, got.parentBus);
      EXPECT_EQ(kEntries[i].parentAddress, got.parentAddress);
      EXPECT_EQ(kEntries[i].offline, got.offline);
      EXPECT_EQ(kEntries[i].readOnly, got.readOnly);
   }
   g_array_free(read, TRUE);
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();

   /* The layout: one subkey per adapter, the flags in a REG_DWORD per disk. */
   HKEY adapter = NULL;
   // The subkey name is made of bus and adapter address, so the first two entries, both 2 and
   // 0x10, share this key and the third has its own.
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kStoreKey) + "\\0x2:0x10").c_str(), 0,
                                          KEY_READ, &adapter));
   // The size goes in as the room available and comes back as the bytes stored.
   DWORD type = 0, data = 0, size = sizeof data;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(adapter, "0x7", NULL, &type, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ((DWORD)REG_DWORD, type);
   // Entry 1 is both offline and read-only; the two flags together give 3.
   EXPECT_EQ(3u, data);
   RegCloseKey(adapter);
}

// Runs the delete from three starting points: the store alone, the store beside a foreign value,
// and an empty Hallix key. Each stage depends on what the one before left in the registry.
TEST_F(PluginRegistryTest, StoreDeleteRemovesTheHallixKeyOnlyWhenEmpty)
{
   GArray *list = MakeList({ kEntries[0] });
   ASSERT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   HallixDiskDeleteOnlineDisksKey();
   EXPECT_FALSE(KeyExists(kStoreKey));
   EXPECT_FALSE(KeyExists(kHallixKey));
   // The removal stops at the Hallix key; its parent is shared with other settings and must
   // survive.
   EXPECT_TRUE(KeyExists(kToolsKey));

   /* Reading a missing store is silent. */
   log.Clear();
   GArray *read = NULL;
   EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, HallixDiskReadOnlineDisksKey(&read));
   // A failed read leaves the caller's pointer NULL, so there is no list to free.
   EXPECT_EQ(nullptr, read);
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();

   /* Something else in the Hallix key keeps it. */
   ASSERT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   SetDwordA(kHallixKey, "Other", 1);
   log.Clear();
   HallixDiskDeleteOnlineDisksKey();
   EXPECT_FALSE(KeyExists(kStoreKey));
   EXPECT_TRUE(KeyExists(kHallixKey));
   // The foreign value must be noticed before a removal is tried, so not even the attempt is
   // logged.
   EXPECT_EQ(0, log.CountContaining("Attempting to remove key"));

   /* The Hallix key without a store: the delete reports the missing tree, then removes the key. */
   HKEY hallix = NULL;
   // The Hallix key now holds just "Other". Removing that value leaves an empty key without a
   // store, the starting point of the last stage.
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHallixKey, 0, KEY_SET_VALUE, &hallix));
   ContractWide other = ContractUtf16("Other");
   EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(hallix, other.c_str()));
   RegCloseKey(hallix);
   log.Clear();
   HallixDiskDeleteOnlineDisksKey();
   // The missing tree is reported with error 2, yet the function carries on and removes the empty
   // key.
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskDeleteOnlineDisksKey: Cannot delete tree OnlineDisks : 2\n"))
      << log.Dump();
   EXPECT_FALSE(KeyExists(kHallixKey));
   // Freed at the end because the same list was written twice.
   g_array_free(list, TRUE);
}

} // namespace
