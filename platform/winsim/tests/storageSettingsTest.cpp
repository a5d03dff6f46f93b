/*
 * storageSettingsTest.cpp --
 *
 *    The storage provider's answers that the machine file chooses between: "SetAttributes" on
 *    an offline disk, "Online" on a disk that a cluster manages, and SAS disks that arrive
 *    some time after a reboot through a storage driver change.
 */

#include "storageFixture.h"
#include "refusalText.h"

#include <glib.h>

#include <vector>

namespace {

// Adds helpers that clean up after themselves: a parameter set, an operation or a saved string
// made inside a helper is released before it returns, so a test may expect winsim_open_total() to
// be 0 after CloseMi. SetReadOnly and Enumerated work through the management interface and need
// OpenMi first. Locate, Saved and Reload work on the simulated machine directly and need no
// session.
class StorageSettings : public StorageFixture {
protected:
   /* "SetAttributes" with IsReadOnly on disk `number`; its ReturnValue. */
   MI_Uint32 SetReadOnly(unsigned number, bool readOnly)
   {
      MI_Instance *params = NULL;
      EXPECT_EQ(MI_Application_NewParameterSet(&app, NULL, &params), MI_RESULT_OK);
      MI_Value value;
      value.boolean = readOnly ? MI_TRUE : MI_FALSE;
      EXPECT_EQ(MI_Instance_AddElement(params, u"IsReadOnly", &value, MI_BOOLEAN, 0), MI_RESULT_OK);
      // Starts at a value that no test here expects, so a call that delivers no ReturnValue cannot
      // pass for a success with 0.
      MI_Uint32 rv = UINT32_MAX;
      EXPECT_EQ(InvokeOnDisk(number, u"SetAttributes", params, &rv), MI_RESULT_OK);
      // The set belongs to this helper, not to the operation. It is deleted after InvokeOnDisk has
      // returned, since the invocation takes its parameters from it.
      MI_Instance_Delete(params);
      return rv;
   }

   /* The numbers of the disks an enumeration delivers. */
   std::vector<unsigned> Enumerated()
   {
      MI_Operation op;
      Enumerate(&op);
      std::vector<unsigned> numbers;
      // The number is copied out during the pull, because an enumerated instance belongs to the
      // operation and must not be touched once the next pull or the close has happened.
      PullAll(&op, [&](const MI_Instance *disk) { numbers.push_back(Element(disk, "Number", MI_UINT32).uint32); });
      MI_Operation_Close(&op);
      return numbers;
   }

   // Asks the device tree for the disk's node by the instance ID that the simulator holds now. The
   // ID does not come from an enumeration, so this also works for a disk that enumerations leave
   // out, which then gives CR_NO_SUCH_DEVNODE.
   static CONFIGRET Locate(unsigned number)
   {
      DiskInfoGuard d((int)number);
      std::u16string id = Wide(d->instanceId);
      DEVINST node = 0;
      return CM_Locate_DevNodeW(&node, const_cast<DEVINSTID_W>(id.c_str()), 0);
   }

   // The text is copied into a std::string so that the GLib buffer can be freed here and callers
   // have nothing to release.
   static std::string Saved()
   {
      char *saved = winsim_save_machine_json();
      std::string text(saved);
      g_free(saved);
      return text;
   }

   // Resets first, so whatever the machine shows afterwards came from the text and not from the
   // state before. Objects opened earlier should be closed by the caller beforehand, as the late
   // arrival test does.
   static void Reload(const std::string &text)
   {
      winsim_reset();
      char *error = NULL;
      EXPECT_TRUE(winsim_load_machine_json(text.c_str(), text.size(), &error)) << error;
      g_free(error);
   }
};

/*
 * Windows: "The disk must be online for most attributes to be set", ReturnValue 41003. Assumed:
 * the refusal changes nothing on the disk.
 */
TEST_F(StorageSettings, SetAttributesOnAnOfflineDiskIsAllowedOrRefused)
{
   // Crosses the setting with an offline and an online disk. Just one combination is refused:
   // refused and offline gives 41003 and leaves the disk writable.
   struct Case {
      bool refused;
      unsigned disk;           /* 1 offline and writable, 0 online and writable */
      MI_Uint32 returnValue;
      bool readOnlyAfter;
   } cases[] = {
      { false, 1, 0, true },
      { true, 1, 41003, false },
      { false, 0, 0, true },
      { true, 0, 0, true },     /* an online disk takes the attribute either way */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "refused " << c.refused << " disk " << c.disk);
      // Every case starts from a fresh fixture machine. Without this the first case would leave
      // disk 1 read-only, and the second, which expects it writable after a refusal, would fail.
      // The setting is applied after SetUp because SetUp brings the defaults back.
      SetUp();
      winsim_storage_refuse_attributes_offline(c.refused);
      OpenMi();
      EXPECT_EQ(SetReadOnly(c.disk, true), c.returnValue);
      DiskInfoGuard d((int)c.disk);
      EXPECT_EQ(d->readOnly != FALSE, c.readOnlyAfter);
      EXPECT_EQ(d->offline != FALSE, c.disk == 1) << "the disk stays as online or offline as it was";
      CloseMi();
      // A refused method must not leave an operation or parameter set behind either, so the count
      // is checked per case and not once at the end.
      EXPECT_EQ(winsim_open_total(), 0);
   }
}

/* Windows: "Online" of a disk that a cluster manages returns 41018; assumed: the disk stays offline. */
TEST_F(StorageSettings, OnlineOfAClusteredDiskIsRefusedUnlessAllowed)
{
   // Disk 1 starts offline, so a refusal shows as "still offline" and a success as a change.
   // Clustered alone leads to 41018; clustered and allowed behaves like an ordinary disk.
   struct Case {
      bool clustered, allowed;
      MI_Uint32 returnValue;
      bool offlineAfter;
   } cases[] = {
      { false, false, 0, false },
      { true, false, 41018, true },
      { true, true, 0, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "clustered " << c.clustered << " allowed " << c.allowed);
      SetUp();
      ASSERT_TRUE(winsim_storage_set_clustered(1, c.clustered));
      winsim_storage_allow_clustered_online(c.allowed);
      OpenMi();
      MI_Uint32 rv = UINT32_MAX;
      EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
      EXPECT_EQ(rv, c.returnValue);
      DiskInfoGuard d(1);
      EXPECT_EQ(d->offline != FALSE, c.offlineAfter);
      // The reason goes with the state: a refused disk keeps the policy reason it had, and a disk
      // brought online has its reason set back to 0.
      EXPECT_EQ(d->offlineReason, c.offlineAfter ? WINSIM_OFFLINE_REASON_POLICY : 0);
      /* Offline is the cluster's business too, but only Online is documented as refused. */
      EXPECT_EQ(InvokeOnDisk(0, u"Offline", NULL, &rv), MI_RESULT_OK);
      EXPECT_EQ(rv, 0u);
      CloseMi();
   }
   // A disk number the machine does not have is reported as FALSE.
   EXPECT_FALSE(winsim_storage_set_clustered(99, TRUE));
}

TEST_F(StorageSettings, LateSasDisksAreAbsentUntilTheClockReachesTheirArrival)
{
   /* Disks 0, 1, 2 and 4 are SAS: the second and the fourth of them, 1 and 4, come late. */
   winsim_storage_set_late_sas_arrival(9000);
   // The arrival time matters at a reboot that follows a driver change, so both settings have to
   // be in place before winsim_reboot. The late disks are then left out until the clock gets
   // there.
   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   OpenMi();
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 2, 3 }));
   EXPECT_EQ(Locate(1), CR_NO_SUCH_DEVNODE);
   EXPECT_EQ(Locate(4), CR_NO_SUCH_DEVNODE);
   EXPECT_EQ(Locate(2), CR_SUCCESS);
   {
      // The simulator's own list still holds a disk that has not arrived, marked as not present.
      // That is how its state can be read while enumerations and the device tree do not show it.
      DiskInfoGuard late(1), there(0);
      EXPECT_FALSE(late->present);
      EXPECT_TRUE(late->offline && late->readOnly) << "it comes as the new driver brings it";
      EXPECT_TRUE(there->present);
   }

   /* A restart keeps the clock and what has not arrived yet. */
   Sleep(5000);
   std::string saved = Saved();
   CloseMi();
   Reload(saved);
   OpenMi();
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 2, 3 }));
   // 5000 before the restart and 3999 after it make 8999, one millisecond short of 9000. Sleep and
   // winsim_clock_advance move the same simulated clock, so the single step below reaches the
   // arrival exactly, and an arrival equal to the clock counts as arrived.
   Sleep(3999);
   EXPECT_EQ(Locate(1), CR_NO_SUCH_DEVNODE);
   winsim_clock_advance(1);
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 1, 2, 3, 4 }));
   EXPECT_EQ(Locate(1), CR_SUCCESS);
   MI_Uint32 rv = UINT32_MAX;
   // Once arrived, the disk is an ordinary one: it came offline, and "Online" finds it and
   // succeeds.
   EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u);
   CloseMi();

   /* A reboot without a driver change brings every disk at once. */
   winsim_reboot();
   OpenMi();
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 1, 2, 3, 4 }));
}

// The counterpart of the test above: the same driver change and reboot, but with no late arrival
// set, so disks 1 and 4 are there without any step of the clock.
TEST_F(StorageSettings, WithoutALateArrivalEveryDiskIsThereAtTheBoot)
{
   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   OpenMi();
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 1, 2, 3, 4 }));
   EXPECT_EQ(Locate(4), CR_SUCCESS);
}

/* A method on an instance taken before the disk went away finds no disk. */
TEST_F(StorageSettings, AMethodOnADiskNotArrivedIsNotFound)
{
   OpenMi();
   MI_Operation enumeration;
   // The instance is taken while disk 2 is still present, and the enumeration stays open until
   // after the invocation because the instance belongs to it.
   const MI_Instance *disk = PullDisk(&enumeration, 2);
   // An arrival that is still ahead takes a present disk away at once, without a reboot.
   ASSERT_TRUE(winsim_storage_set_disk_arrival(2, 1000));
   MI_Operation op = MI_OPERATION_NULL;
   MI_Session_Invoke(&session, 0, NULL, kStorageNs, NULL, u"Online", disk, NULL, NULL, &op);
   const MI_Instance *out = NULL;
   MI_Result result = MI_RESULT_OK;
   // Two results are in play: the pull itself succeeds, and the method's failure is delivered
   // through the result argument with no instance.
   EXPECT_EQ(MI_Operation_GetInstance(&op, &out, NULL, &result, NULL, NULL), MI_RESULT_OK);
   EXPECT_EQ(result, MI_RESULT_NOT_FOUND);
   EXPECT_EQ(out, nullptr);
   MI_Operation_Close(&op);
   MI_Operation_Close(&enumeration);
   EXPECT_FALSE(winsim_storage_set_disk_arrival(99, 1));
}

// Checks the settings in two ways: saving, loading and saving again gives the same text, and the
// loaded machine acts on them.
TEST_F(StorageSettings, SettingsRoundTripThroughTheMachineFile)
{
   winsim_storage_refuse_attributes_offline(TRUE);
   winsim_storage_allow_clustered_online(TRUE);
   winsim_storage_set_late_sas_arrival(7000);
   ASSERT_TRUE(winsim_storage_set_clustered(2, TRUE));
   ASSERT_TRUE(winsim_storage_set_disk_arrival(4, 3000));
   std::string saved = Saved();
   // The searched text includes the blanks around the colon, so a change in how the writer spaces
   // its output breaks these three checks even if the values are right.
   EXPECT_NE(saved.find("\"setAttributesOffline\" : \"refused\""), std::string::npos) << saved;
   EXPECT_NE(saved.find("\"clusteredOnline\" : \"allowed\""), std::string::npos) << saved;
   EXPECT_NE(saved.find("\"lateSasArrivalMs\" : 7000"), std::string::npos) << saved;
   Reload(saved);
   EXPECT_EQ(Saved(), saved);
   OpenMi();
   EXPECT_EQ(SetReadOnly(1, true), 41003u);
   MI_Uint32 rv = UINT32_MAX;
   EXPECT_EQ(InvokeOnDisk(2, u"Offline", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(InvokeOnDisk(2, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u) << "allowed";
   // Disk 4 is missing because its own arrival of 3000 has not come. Disk 1 is there although a
   // late SAS arrival of 7000 is set, since no reboot with a driver change has applied it.
   EXPECT_EQ(Enumerated(), (std::vector<unsigned>{ 0, 1, 2, 3 }));
   CloseMi();

   /* The defaults are not written. */
   SetUp();
   saved = Saved();
   // The names are searched with their quotes, so "clustered" does not match inside
   // "clusteredOnline".
   for (const char *member : { "setAttributesOffline", "clusteredOnline", "lateSasArrivalMs", "clustered",
                               "arrivalMs" }) {
      EXPECT_EQ(saved.find(std::string("\"") + member + "\""), std::string::npos) << member;
   }
}

// One refused machine file. The name becomes part of the test's name, so it must be unique and
// made of characters that GoogleTest accepts; the message is compared in full.
struct SettingRefusal {
   const char *name;
   const char *json;
   const char *message;
};

class StorageSettingRefusals : public StorageSettings, public ::testing::WithParamInterface<SettingRefusal> {};

TEST_P(StorageSettingRefusals, NameThePlaceAndLeaveTheMachine)
{
   const SettingRefusal &c = GetParam();
   // Taken before the load, so that a file which is applied in part before its error is found
   // would show up as a difference in the saved text.
   std::string before = Saved();
   char *error = NULL;
   EXPECT_FALSE(winsim_load_machine_json(c.json, strlen(c.json), &error));
   EXPECT_EQ(RefusalText(error), c.message);
   g_free(error);
   EXPECT_EQ(Saved(), before) << "a refused file leaves the machine as it was";
}

// The messages name the member by its path, such as disks[0].clustered. A near miss like "Refused"
// gets a suggestion, while "never" gets just the accepted words. A negative number and a fraction
// are refused with the same range message. In the raw strings "A\\1" is JSON for the ID A\1.
INSTANTIATE_TEST_SUITE_P(
   Table, StorageSettingRefusals,
   ::testing::Values(
      SettingRefusal{ "SetAttributesUnknownWord", R"({"storage": {"setAttributesOffline": "never"}})",
                      "storage.setAttributesOffline: expected \"allowed\" or \"refused\"" },
      SettingRefusal{ "SetAttributesNotText", R"({"storage": {"setAttributesOffline": true}})",
                      "storage.setAttributesOffline: expected \"allowed\" or \"refused\"" },
      SettingRefusal{ "ClusteredOnlineWrongCase", R"({"storage": {"clusteredOnline": "Refused"}})",
                      "storage.clusteredOnline: expected \"refused\" or \"allowed\"; did you mean \"refused\"?" },
      SettingRefusal{ "ClusteredOnlineTypo", R"({"storage": {"clusteredOnlin": "refused"}})",
                      "storage.clusteredOnlin: unknown member; did you mean \"clusteredOnline\"?" },
      SettingRefusal{ "LateArrivalNegative", R"({"storage": {"lateSasArrivalMs": -5}})",
                      "storage.lateSasArrivalMs: expected an integer 0-4294967295" },
      SettingRefusal{ "LateArrivalTypo", R"({"storage": {"lateSasArrival": 9000}})",
                      "storage.lateSasArrival: unknown member; did you mean \"lateSasArrivalMs\"?" },
      SettingRefusal{ "ClusteredNotBool",
                      R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1,
                          "busType": 10, "clustered": "yes"} ]})",
                      "disks[0].clustered: expected true or false" },
      SettingRefusal{ "ArrivalFraction",
                      R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1,
                          "busType": 10, "arrivalMs": 1.5} ]})",
                      "disks[0].arrivalMs: expected an integer 0-4294967295" },
      SettingRefusal{ "ArrivalTypo",
                      R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1,
                          "busType": 10, "arivalMs": 5} ]})",
                      "disks[0].arivalMs: unknown member; did you mean \"arrivalMs\"?" },
      SettingRefusal{ "ImagePathTypeUnknown", R"({"serviceManager": {"imagePathType": "REG_MULTI_SZ"}})",
                      "serviceManager.imagePathType: expected \"REG_EXPAND_SZ\" or \"REG_SZ\"" },
      SettingRefusal{ "PreConfigureTypo", R"({"installer": {"preConfigureService": "atReboto"}})",
                      "installer.preConfigureService: expected \"atInstall\" or \"atReboot\"; did you mean "
                      "\"atReboot\"?" }),
   [](const ::testing::TestParamInfo<SettingRefusal> &info) { return std::string(info.param.name); });

} // namespace
