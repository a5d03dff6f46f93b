/*
 * diskLocationTest.cpp --
 *
 *    A disk's location from its path: the rewrite into a device instance ID, the length
 *    limit, and the three device-tree reads with their failures.
 */

#include "diskFixture.h"

namespace {

// Runs on the small disk machine, since the lookup has to find real nodes to succeed; the rewrite
// and length fixtures below need no disks.
class DiskLocationLookup : public DiskMachineTest {};

struct RewriteCase {
   const char *name;
   std::string path;
   // Written without the prefix and without the last number sign and what follows it.
   std::string id;      /* the device instance ID logged */
   /* Nothing of that ID on an empty machine; an empty ID names the root, which has no address. */
   std::string warning = "Error opening disk dev node: d";
};

class DiskLocationRewrite : public DiskTestBase, public ::testing::WithParamInterface<RewriteCase> {};

// Each case ends in a failed lookup, so the rewritten ID can only be seen in the debug line. The
// warning then shows how far the lookup went: code d when no node has the ID, 25 when a node was
// found but has no address property.
TEST_P(DiskLocationRewrite, BuildsTheInstanceId)
{
   const RewriteCase &c = GetParam();
   std::u16string text = TestWide(c.path);
   /* In a buffer of the path's own length, so that a read past its terminator shows. */
   std::vector<char16_t> path(text.c_str(), text.c_str() + text.size() + 1);
   DiskLocation location;
   EXPECT_FALSE(HallixDiskGetDiskLocation((const WCHAR *)path.data(), &location));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskGetDiskLocation: Disk device instance ID is " + c.id + "\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskGetDiskLocation: " + c.warning + "\n")) << log.Dump();
}

// The rule the rows pin down: drop a leading prefix of exactly four characters, cut at the last
// number sign, then turn the remaining number signs into backslashes. In the first row the prefix
// goes and leaves a#b#c#d, the cut leaves a#b#c, and the result is a\b\c. A single sign is itself
// the last one, so nothing is left to turn; without a sign the text stays whole. A near match of
// the prefix is kept as ordinary text.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskLocationRewrite,
   ::testing::Values(RewriteCase{ "SeveralSigns", "\\\\?\\a#b#c#d", "a\\b\\c" },
                     RewriteCase{ "OneSignCutsThere", "scsi&disk#tail", "scsi&disk" },
                     RewriteCase{ "NoSignKeepsAll", "\\\\?\\scsi\\disk\\1", "scsi\\disk\\1" },
                     RewriteCase{ "NoPrefix", "scsi#disk#1#{g}", "scsi\\disk\\1" },
                     RewriteCase{ "OtherFourCharacters", "\\\\.\\scsi#disk#1", "\\\\.\\scsi\\disk" },
                     RewriteCase{ "PrefixOnlyAtStart", "x\\\\?\\scsi#disk#1", "x\\\\?\\scsi\\disk" },
                     RewriteCase{ "PrefixComparedExactly", "\\\\?/scsi#d#1", "\\\\?/scsi\\d" },
                     RewriteCase{ "OneBackslashFirst", "\\?\\scsi#d#1", "\\?\\scsi\\d" },
                     RewriteCase{ "LetterBeforeThePrefix", "a\\?\\scsi#d#1", "a\\?\\scsi\\d" },
                     RewriteCase{ "OtherSecondCharacter", "\\x?\\scsi#d#1", "\\x?\\scsi\\d" },
                     RewriteCase{ "ShorterThanThePrefix", "\\\\?", "\\\\?" },
                     RewriteCase{ "PrefixAlone", "\\\\?\\", "", "Error getting adapter property: 25" },
                     RewriteCase{ "Empty", "", "", "Error getting adapter property: 25" }),
   [](const ::testing::TestParamInfo<RewriteCase> &info) { return std::string(info.param.name); });

struct LengthCase {
   const char *name;
   bool prefix;
   // Counted in UTF-16 units without the terminator, so 2047 is the longest accepted path and 2048
   // the shortest refused one.
   size_t units;        /* the whole path, prefix included */
   bool accepted;
};

class DiskLocationLength : public DiskTestBase, public ::testing::WithParamInterface<LengthCase> {};

// The limit applies before the prefix is dropped: the prefixed path of 2048 units is refused
// although only 2044 would remain.
TEST_P(DiskLocationLength, WorkBufferLimit)
{
   const LengthCase &c = GetParam();
   std::u16string path = c.prefix ? u"\\\\?\\" : u"";
   path += u"scsi#";
   // The subtraction is unsigned, so a case needs at least 9 units with the prefix or 5 without.
   // For 2047 units it adds 2038 or 2042 letters.
   path.append(c.units - path.size(), u'a');
   ASSERT_EQ(c.units, path.size());
   DiskLocation location;
   EXPECT_FALSE(HallixDiskGetDiskLocation((const WCHAR *)path.c_str(), &location));
   // The only number sign stands right after "scsi", so the cut removes the whole filler and the
   // logged ID is the same for each accepted length.
   if (c.accepted) {
      /* Accepted, so it reached the device tree: "scsi" is no node here. */
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskGetDiskLocation: Disk device instance ID is scsi\n"));
      EXPECT_EQ(1u, winsim_calls_of("CM_Locate_DevNodeW"));
   } else {
      // A path that is too long is refused silently, before any simulated system call; the caller
      // gets nothing but the false result.
      EXPECT_TRUE(log.Lines().empty()) << log.Dump();
      EXPECT_EQ(0u, winsim_calls_total());
   }
}

INSTANTIATE_TEST_SUITE_P(Table, DiskLocationLength,
                         ::testing::Values(LengthCase{ "Units2047", false, 2047, true },
                                           LengthCase{ "Units2048", false, 2048, false },
                                           LengthCase{ "Prefixed2047", true, 2047, true },
                                           LengthCase{ "Prefixed2048", true, 2048, false },
                                           LengthCase{ "Units5000", false, 5000, false }),
                         [](const ::testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

TEST_F(DiskLocationLookup, ReadsAddressAndAdapter)
{
   // The first two disks share address 0x0 on different adapters, and the last two share an
   // adapter at different addresses, so mixing up disk and adapter values would show.
   const int disks[] = { DISK_SAS_ONLINE, DISK_SAS_READONLY, DISK_SAS_OFFLINE_RO };
   for (int disk : disks) {
      // The line count below is exact, so the lines of the previous disk must go first.
      log.Clear();
      WinsimDiskInfo info;
      ASSERT_TRUE(winsim_storage_get_disk(disk, &info));
      std::u16string path = TestWide(info.path);
      DiskLocation location;
      ASSERT_TRUE(HallixDiskGetDiskLocation((const WCHAR *)path.c_str(), &location)) << log.Dump();
      EXPECT_EQ(info.address, location.address);
      EXPECT_EQ(info.parentBus, location.parentBus);
      EXPECT_EQ(info.parentAddress, location.parentAddress);

      std::vector<LogLine> lines = log.Lines();
      // Fatal on a mismatch, because both lines are indexed below.
      ASSERT_EQ(2u, lines.size()) << log.Dump();
      /* Instance IDs compare without regard to case; the path gives the lower-case form. */
      std::string expectedId = "HallixDiskGetDiskLocation: Disk device instance ID is " + std::string(info.instanceId) + "\n";
      EXPECT_EQ(0, g_ascii_strcasecmp(expectedId.c_str(), lines[0].text.c_str())) << lines[0].text;
      char expected[128];
      // The numbers are logged in hex without a 0x; the last disk gives ParentBus=3
      // ParentAddress=1c DiskAddress=300.
      g_snprintf(expected, sizeof expected, "HallixDiskGetDiskLocation: ParentBus=%x ParentAddress=%x DiskAddress=%x\n",
                 info.parentBus, info.parentAddress, info.address);
      EXPECT_EQ(expected, lines[1].text);
      EXPECT_EQ(G_LOG_LEVEL_DEBUG, lines[1].level);
      winsim_storage_clear_disk_info(&info);
   }
}

struct LocationFailure {
   const char *name;
   void (*arm)(void);
   const char *warning;
   // Whether the disk's own address was already stored when the lookup failed. A false result
   // therefore does not mean an untouched location.
   bool addressFilled;
   // Includes the read that fails. The order is disk address, adapter bus number, adapter address,
   // with the parent lookup after the first.
   unsigned propertyReads;
};

class DiskLocationFailures : public DiskMachineTest, public ::testing::WithParamInterface<LocationFailure> {};

TEST_P(DiskLocationFailures, OneWarningAndFalse)
{
   const LocationFailure &c = GetParam();
   std::u16string path = TestWide(TestDiskPath(DISK_SAS_OFFLINE));
   c.arm();
   // Comes after arming, so that calls made while preparing the failure are not counted.
   winsim_calls_reset();
   DiskLocation location;
   // A marker that differs from the disk's real address, 0x100, so the check below can tell
   // whether the field was filled.
   location.address = 0xdeadbeef;
   EXPECT_FALSE(HallixDiskGetDiskLocation((const WCHAR *)path.c_str(), &location));
   EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   EXPECT_EQ(c.addressFilled, location.address == 0x100u);
   EXPECT_EQ(c.propertyReads, winsim_calls_of("CM_Get_DevNode_PropertyW"));
}

// The rows follow the lookup's steps. The disk sits on adapter 0, which is why that adapter's
// properties are removed. The last row fails the same third read as the one before it but with
// another code, which shows that the warning carries the call's own result in hex.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskLocationFailures,
   ::testing::Values(
      LocationFailure{ "NoNode", [] { ASSERT_TRUE(winsim_storage_remove_disk_node(DISK_SAS_OFFLINE)); },
                       "HallixDiskGetDiskLocation: Error opening disk dev node: d\n", false, 0 },
      LocationFailure{ "NoDiskAddress",
                       [] {
                          WinsimDiskInfo info;
                          ASSERT_TRUE(winsim_storage_get_disk(DISK_SAS_OFFLINE, &info));
                          // Not fatal, so that the disk info is still cleared when the removal
                          // fails.
                          EXPECT_TRUE(winsim_storage_remove_device_property(info.instanceId, &DEVPKEY_Device_Address));
                          winsim_storage_clear_disk_info(&info);
                       },
                       "HallixDiskGetDiskLocation: Error getting adapter property: 25\n", false, 1 },
      LocationFailure{ "NoParent", [] { winsim_fault_arm("CM_Get_Parent", 1, CR_NO_SUCH_DEVNODE, FALSE); },
                       "HallixDiskGetDiskLocation: Error getting disk parent: d\n", true, 1 },
      /* After a failed bus number the adapter's address is not read. */
      LocationFailure{ "NoAdapterBus",
                       [] { ASSERT_TRUE(winsim_storage_remove_device_property(TEST_ADAPTER0, &DEVPKEY_Device_BusNumber)); },
                       "HallixDiskGetDiskLocation: Error getting adapter property: 25\n", true, 2 },
      LocationFailure{ "NoAdapterAddress",
                       [] { ASSERT_TRUE(winsim_storage_remove_device_property(TEST_ADAPTER0, &DEVPKEY_Device_Address)); },
                       "HallixDiskGetDiskLocation: Error getting adapter property: 25\n", true, 3 },
      LocationFailure{ "PropertyBufferSmall", [] { winsim_fault_arm("CM_Get_DevNode_PropertyW", 3, CR_BUFFER_SMALL, FALSE); },
                       "HallixDiskGetDiskLocation: Error getting adapter property: 1a\n", true, 3 }),
   [](const ::testing::TestParamInfo<LocationFailure> &info) { return std::string(info.param.name); });

}  // namespace
