/*
 * devicesTest.cpp --
 *
 *    Configuration Manager of the simulated machine: locating nodes by instance ID (from a
 *    disk's path by the documented rewrite), parents up to the root, the two location
 *    properties with the buffer-size rule, the result codes, and fault injection.
 */

#include "caseName.h"
#include "storageFixture.h"

#include <glib.h>

#include <functional>
#include <vector>

namespace {

using DevicesTest = StorageFixture;

/* The rewrite a caller makes: drop "\\?\", '#' -> '\', cut at the last '#'. */
std::u16string InstanceIdFromPath(const std::string &path)
{
   // Works on the text alone. For example "\\?\scsi#disk&ven_a#5&0#{guid}" loses its first four
   // characters and becomes "scsi\disk&ven_a\5&0". A path without the prefix is taken from its
   // first character.
   std::string id = path.compare(0, 4, "\\\\?\\") == 0 ? path.substr(4) : path;
   // The last '#' has to be found before the loop below turns each '#' into a backslash, since
   // none would be left to cut at. What it sets off is the interface class GUID, which is no part
   // of an instance ID.
   size_t last = id.rfind('#');
   if (last != std::string::npos) {
      id.resize(last);
   }
   for (char &c : id) {
      c = c == '#' ? '\\' : c;
   }
   return Wide(id);
}

// Looks a node up and checks the result code in one step. An unexpected code is recorded and the
// test goes on. When a failure is expected the result is 0, so tests that care what happens to the
// out argument make the call themselves.
DEVINST Locate(const std::u16string &id, CONFIGRET expected = CR_SUCCESS)
{
   DEVINST node = 0xDEAD;
   EXPECT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)id.c_str(), CM_LOCATE_DEVNODE_NORMAL), expected) << Utf8(id.c_str());
   return expected == CR_SUCCESS ? node : 0;
}

// Reads a four-byte property. The call refuses a NULL type pointer (see PropertyBufferRules), so a
// local takes the type when the caller does not ask for it.
CONFIGRET ReadUint32(DEVINST node, const DEVPROPKEY &key, DWORD *value, DEVPROPTYPE *type = NULL)
{
   DEVPROPTYPE ignored;
   // In and out argument: it goes in as the room at `value`, and what comes back is dropped here.
   ULONG size = sizeof *value;
   return CM_Get_DevNode_PropertyW(node, &key, type != NULL ? type : &ignored, (PBYTE)value, &size, 0);
}

// Goes from each disk's path to its node, then to the parent node, and compares both with the
// fixture's table.
TEST_F(DevicesTest, EveryDiskPathLeadsToItsNodeAndLocation)
{
   for (unsigned i = 0; i < kFixtureDiskCount; i++) {
      SCOPED_TRACE(i);
      DiskInfoGuard disk((int)i);
      DEVINST node = Locate(InstanceIdFromPath(disk->path));
      ASSERT_NE(node, 0u);
      // The rewritten path and the instance ID the disk reports must lead to the same handle, not
      // merely to two that work.
      EXPECT_EQ(Locate(Wide(disk->instanceId)), node);
      // For the bus and the parent's address 0xFFFF is none of the expected values, so a call that
      // reported success without writing would show up.
      DWORD address = 0xFFFF, bus = 0xFFFF, parentAddress = 0xFFFF;
      DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
      ASSERT_EQ(ReadUint32(node, DEVPKEY_Device_Address, &address, &type), (CONFIGRET)CR_SUCCESS);
      EXPECT_EQ(type, (DEVPROPTYPE)DEVPROP_TYPE_UINT32);
      EXPECT_EQ(address, kFixtureDisks[i].address);
      DEVINST parent = 0;
      ASSERT_EQ(CM_Get_Parent(&parent, node, 0), (CONFIGRET)CR_SUCCESS);
      // The parent is checked by handle against the adapter located by name, which ties the tree
      // to the table before the adapter's properties are read.
      EXPECT_EQ(parent, Locate(Wide(kFixtureDisks[i].adapter)));
      ASSERT_EQ(ReadUint32(parent, DEVPKEY_Device_BusNumber, &bus), (CONFIGRET)CR_SUCCESS);
      ASSERT_EQ(ReadUint32(parent, DEVPKEY_Device_Address, &parentAddress), (CONFIGRET)CR_SUCCESS);
      bool sas = !strcmp(kFixtureDisks[i].adapter, SAS_ADAPTER);
      EXPECT_EQ(bus, sas ? 2u : 0u);
      EXPECT_EQ(parentAddress, sas ? 0x10u : 0xFAu);
   }
}

TEST_F(DevicesTest, LocateComparesWithoutCaseAndFindsTheRoot)
{
   DiskInfoGuard disk(0);
   std::string lower = disk->instanceId;
   // g_ascii_tolower changes only A-Z, whatever the locale, so the other characters of the ID stay
   // as they are.
   for (char &c : lower) {
      c = (char)g_ascii_tolower(c);
   }
   DEVINST node = Locate(Wide(disk->instanceId));
   EXPECT_EQ(Locate(Wide(lower)), node);

   DEVINST root = 0, byName = 0;
   // Called directly because Locate always passes a string. NULL, an empty ID and the root's own
   // name must all give one handle.
   EXPECT_EQ(CM_Locate_DevNodeW(&root, NULL, 0), (CONFIGRET)CR_SUCCESS);
   std::u16string empty;
   EXPECT_EQ(Locate(empty), root);
   EXPECT_EQ(CM_Locate_DevNodeW(&byName, (DEVINSTID_W)u"HTREE\\ROOT\\0", 0), (CONFIGRET)CR_SUCCESS);
   EXPECT_EQ(byName, root);
   DEVINST parent = 0xBEEF;
   EXPECT_EQ(CM_Get_Parent(&parent, root, 0), (CONFIGRET)CR_NO_SUCH_DEVNODE);
   EXPECT_EQ(parent, 0xBEEFu) << "out argument untouched on failure";
   DWORD value = 7;
   // The root is a valid node without an address, so the answer is a missing value and not a bad
   // handle.
   EXPECT_EQ(ReadUint32(root, DEVPKEY_Device_Address, &value), (CONFIGRET)CR_NO_SUCH_VALUE);
}

// The ID is a function because the table is built before a fixture has set up its machine, and
// WholePath needs a path from a disk that exists by then.
struct LocateCase {
   const char *name;
   std::function<std::u16string()> id;   /* made on the test's machine */
   CONFIGRET expected;
};

class LocateCodes : public DevicesTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateCodes, LeaveTheNodeAloneOnFailure)
{
   const LocateCase &c = GetParam();
   SCOPED_TRACE(c.name);
   std::u16string id = c.id();
   // The marker has to outlive the call. Locate would hide it by returning 0 for an expected
   // failure, so the call is made directly.
   DEVINST node = 0xDEAD;
   EXPECT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)id.c_str(), 0), c.expected) << id.size();
   EXPECT_EQ(node, 0xDEADu);
}

// The length limit of 200 units counts the terminator. 199 letters and the terminator just fit, so
// that ID is looked up and not found, while 200 letters are refused as malformed before it matters
// whether such a node exists.
INSTANTIATE_TEST_SUITE_P(
   Devices, LocateCodes,
   ::testing::Values(
      LocateCase{ "NoSuchDisk", [] { return std::u16string(u"SCSI\\DISK&VEN_KVX&PROD_VIRTUAL_DISK\\5&0&0&000999"); },
                  CR_NO_SUCH_DEVNODE },
      /* The whole path is not an instance ID: the rewrite has to be made. */
      LocateCase{ "WholePath", [] { return Wide(DiskInfoGuard(0)->path); }, CR_NO_SUCH_DEVNODE },
      LocateCase{ "LongestId", [] { return std::u16string(199, u'A'); }, CR_NO_SUCH_DEVNODE },
      /* MAX_DEVICE_ID_LEN */
      LocateCase{ "IdOfMaxLength", [] { return std::u16string(200, u'A'); }, CR_INVALID_DEVICE_ID },
      LocateCase{ "FarTooLong", [] { return std::u16string(2047, u'A'); }, CR_INVALID_DEVICE_ID }),
   CaseName<LocateCase>);

TEST_F(DevicesTest, LocateRefusesBadArguments)
{
   // An ID that exists, so in each call below just the one bad argument can be the cause of the
   // refusal.
   std::u16string adapter = Wide(SAS_ADAPTER);
   EXPECT_EQ(CM_Locate_DevNodeW(NULL, (DEVINSTID_W)adapter.c_str(), 0), (CONFIGRET)CR_INVALID_POINTER);
   DEVINST node = 0;
   EXPECT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)adapter.c_str(), 0x100), (CONFIGRET)CR_INVALID_FLAG);
}

TEST_F(DevicesTest, ParentCodes)
{
   // The guard is a temporary that lives to the end of this statement. The ID is turned into a
   // string of its own and looked up before the guard goes.
   DEVINST node = Locate(Wide(DiskInfoGuard(0)->instanceId));
   DEVINST parent = 0;
   EXPECT_EQ(CM_Get_Parent(NULL, node, 0), (CONFIGRET)CR_INVALID_POINTER);
   EXPECT_EQ(CM_Get_Parent(&parent, node, 1), (CONFIGRET)CR_INVALID_FLAG);
   // Zero and a number that belongs to no node get the same code. `parent` must still be 0 after
   // all four refusals.
   EXPECT_EQ(CM_Get_Parent(&parent, 0, 0), (CONFIGRET)CR_INVALID_DEVNODE);
   EXPECT_EQ(CM_Get_Parent(&parent, 0x7FFFFFFF, 0), (CONFIGRET)CR_INVALID_DEVNODE);
   EXPECT_EQ(parent, 0u);
}

TEST_F(DevicesTest, PropertyBufferRules)
{
   DEVINST node = Locate(Wide(DiskInfoGuard(1)->instanceId));
   // A marker that is no expected type, so the check after the short read proves that the call
   // wrote the type.
   DEVPROPTYPE type = 0x55;
   BYTE buffer[8];
   memset(buffer, 0xCC, sizeof buffer);
   // Two bytes for a four-byte value: the call fails, yet reports the type and the size needed,
   // and leaves the data alone.
   ULONG size = 2;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, buffer, &size, 0),
             (CONFIGRET)CR_BUFFER_SMALL);
   EXPECT_EQ(size, 4u);
   EXPECT_EQ(type, (DEVPROPTYPE)DEVPROP_TYPE_UINT32);
   EXPECT_EQ(buffer[0], 0xCC) << "the buffer is untouched";

   // The usual way to ask for the size: no buffer and a size of 0. It ends in CR_BUFFER_SMALL too,
   // with 4 as the answer.
   size = 0;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, NULL, &size, 0),
             (CONFIGRET)CR_BUFFER_SMALL);
   EXPECT_EQ(size, 4u);

   // With room for 8 bytes the size comes back as 4, the bytes of the value and not the capacity.
   // It has to be set again before a call because the calls overwrite it.
   size = sizeof buffer;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, buffer, &size, 0), (CONFIGRET)CR_SUCCESS);
   EXPECT_EQ(size, 4u);
   DWORD address;
   // Copied out because a byte array need not be aligned for a DWORD.
   memcpy(&address, buffer, sizeof address);
   EXPECT_EQ(address, 0x000200u);

   /* A disk node has no bus number of its own. */
   size = sizeof buffer;
   // The calls above left DEVPROP_TYPE_UINT32 here. Setting the marker again makes sure that
   // DEVPROP_TYPE_EMPTY comes from this call.
   type = 0x55;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_BusNumber, &type, buffer, &size, 0),
             (CONFIGRET)CR_NO_SUCH_VALUE);
   EXPECT_EQ(type, (DEVPROPTYPE)DEVPROP_TYPE_EMPTY);
   EXPECT_EQ(size, 0u);

   // A NULL buffer is accepted only together with size 0; with a size of 4 it is a bad pointer.
   size = 4;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, NULL, &size, 0),
             (CONFIGRET)CR_INVALID_POINTER);
   // From here each call spoils one argument: the key, the type, the size, the flags and last the
   // node.
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, NULL, &type, buffer, &size, 0), (CONFIGRET)CR_INVALID_POINTER);
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, NULL, buffer, &size, 0),
             (CONFIGRET)CR_INVALID_POINTER);
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, buffer, NULL, 0),
             (CONFIGRET)CR_INVALID_POINTER);
   EXPECT_EQ(CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_Address, &type, buffer, &size, 1),
             (CONFIGRET)CR_INVALID_FLAG);
   EXPECT_EQ(CM_Get_DevNode_PropertyW(0, &DEVPKEY_Device_Address, &type, buffer, &size, 0),
             (CONFIGRET)CR_INVALID_DEVNODE);
}

TEST_F(DevicesTest, RemovedPropertiesAndNodes)
{
   // TRUE means that something was removed, so a second removal and an unknown device both give
   // FALSE.
   ASSERT_TRUE(winsim_storage_remove_device_property(SAS_ADAPTER, &DEVPKEY_Device_BusNumber));
   EXPECT_FALSE(winsim_storage_remove_device_property(SAS_ADAPTER, &DEVPKEY_Device_BusNumber));
   EXPECT_FALSE(winsim_storage_remove_device_property("PCI\\NONE", &DEVPKEY_Device_Address));
   DEVINST adapter = Locate(Wide(SAS_ADAPTER));
   DWORD value = 0;
   EXPECT_EQ(ReadUint32(adapter, DEVPKEY_Device_BusNumber, &value), (CONFIGRET)CR_NO_SUCH_VALUE);
   // Removing one property leaves the adapter's other one readable.
   EXPECT_EQ(ReadUint32(adapter, DEVPKEY_Device_Address, &value), (CONFIGRET)CR_SUCCESS);

   // The ID and the handle are taken while the node exists. After the removal the disk reports an
   // empty instance ID, and neither could be had from it.
   std::u16string id = Wide(DiskInfoGuard(2)->instanceId);
   DEVINST node = Locate(id);
   ASSERT_TRUE(winsim_storage_remove_disk_node(2));
   EXPECT_FALSE(winsim_storage_remove_disk_node(2));
   // The returned 0 is of no use here; the check is the one inside Locate.
   Locate(id, CR_NO_SUCH_DEVNODE);
   DEVINST parent = 0;
   EXPECT_EQ(CM_Get_Parent(&parent, node, 0), (CONFIGRET)CR_INVALID_DEVNODE) << "the old handle is gone";
   EXPECT_STREQ(DiskInfoGuard(2)->instanceId, "");

   /* It stays gone across a reboot through a driver change; the others move on. */
   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   EXPECT_STREQ(DiskInfoGuard(2)->instanceId, "");
   // Disk 0's ID is read after the reboot, so the lookup uses the ID the disk has now and not one
   // from before the driver change.
   EXPECT_NE(Locate(Wide(DiskInfoGuard(0)->instanceId)), 0u);
}

// `operation` is both the name the fault is armed under and the text the test compares to decide
// which of its three calls should fail.
struct ArmedCmCase {
   const char *name;
   const char *operation;
   CONFIGRET code;
};

class ArmedCmCalls : public DevicesTest, public ::testing::WithParamInterface<ArmedCmCase> {};

TEST_P(ArmedCmCalls, ReturnTheirCode)
{
   const ArmedCmCase &c = GetParam();
   SCOPED_TRACE(c.name);
   std::u16string id = Wide(DiskInfoGuard(0)->instanceId);
   // The 1 picks the next call of the operation, and with FALSE the fault is used up by that call,
   // as the second lookup below shows.
   ASSERT_TRUE(winsim_fault_arm(c.operation, 1, c.code, FALSE));
   DEVINST node = 0, parent = 0;
   DWORD value = 0;
   CONFIGRET located = CM_Locate_DevNodeW(&node, (DEVINSTID_W)id.c_str(), 0);
   EXPECT_EQ(located, !strcmp(c.operation, "CM_Locate_DevNodeW") ? c.code : (CONFIGRET)CR_SUCCESS);
   // When the lookup itself was armed, it has to be repeated: the two calls below need a real node
   // to succeed with.
   if (located != CR_SUCCESS) {
      EXPECT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)id.c_str(), 0), (CONFIGRET)CR_SUCCESS) << "once";
   }
   // The read offers four bytes, enough for the address, so CR_BUFFER_SMALL can come only from the
   // armed fault.
   EXPECT_EQ(ReadUint32(node, DEVPKEY_Device_Address, &value),
             !strcmp(c.operation, "CM_Get_DevNode_PropertyW") ? c.code : (CONFIGRET)CR_SUCCESS);
   EXPECT_EQ(CM_Get_Parent(&parent, node, 0),
             !strcmp(c.operation, "CM_Get_Parent") ? c.code : (CONFIGRET)CR_SUCCESS);
   winsim_fault_clear();
}

INSTANTIATE_TEST_SUITE_P(Devices, ArmedCmCalls,
                         ::testing::Values(ArmedCmCase{ "Locate", "CM_Locate_DevNodeW", CR_NO_SUCH_DEVNODE },
                                           ArmedCmCase{ "Parent", "CM_Get_Parent", CR_NO_SUCH_DEVNODE },
                                           ArmedCmCase{ "Property", "CM_Get_DevNode_PropertyW", CR_BUFFER_SMALL }),
                         CaseName<ArmedCmCase>);

TEST_F(DevicesTest, AdapterNodesAreUniqueAndPersistInTheMachineFile)
{
   EXPECT_FALSE(winsim_storage_add_adapter("pci\\ven_kvxs&dev_05a5&subsys_05a5d15c&rev_02\\4&1a2b3c4d&0&0010", 1, 1))
      << "instance IDs compare without regard to case";
   // Takes away one of the adapter's two properties, so the saved file has to carry the absence of
   // a value as well as the values.
   ASSERT_TRUE(winsim_storage_remove_device_property(SATA_ADAPTER, &DEVPKEY_Device_Address));
   char *saved = winsim_save_machine_json();
   winsim_reset();
   // Shows that the reset really dropped the adapter; finding it further down is then the work of
   // the load.
   Locate(Wide(SATA_ADAPTER), CR_NO_SUCH_DEVNODE);
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(saved, strlen(saved), &error)) << error;
   g_free(saved);
   DEVINST adapter = Locate(Wide(SATA_ADAPTER));
   DWORD value = 0;
   // The removed address must not return as a default, while the bus number beside it is still
   // there.
   EXPECT_EQ(ReadUint32(adapter, DEVPKEY_Device_Address, &value), (CONFIGRET)CR_NO_SUCH_VALUE);
   EXPECT_EQ(ReadUint32(adapter, DEVPKEY_Device_BusNumber, &value), (CONFIGRET)CR_SUCCESS);
   for (unsigned i = 0; i < kFixtureDiskCount; i++) {
      EXPECT_NE(Locate(InstanceIdFromPath(DiskInfoGuard((int)i)->path)), 0u);
   }
}

} // namespace
