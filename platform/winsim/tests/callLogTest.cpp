/*
 * callLogTest.cpp --
 *
 *    The call log's argument texts and targets, and faults aimed at one target: a registry
 *    key, or one disk of the storage provider.
 */

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine.h"
#include "caseName.h"
#include "storageFixture.h"
#include "winsim/winsim.h"
#include "winsim/winsim_sweep.h"

namespace {

// The key the fixture holds open. The tables below spell the same path again in their expected
// texts, so a change here has to be made there too.
const char16_t kHallix[] = u"SOFTWARE\\Korvane, Inc.\\Hallix";

/* Index of the last logged call of an operation, or 0. */
unsigned LastCall(const char *operation)
{
   unsigned found = 0;
   // Call numbers start at 1, which leaves 0 free to mean not found. The number after the last
   // call has a NULL name, and that ends the scan.
   for (unsigned k = 1; winsim_call_name(k) != NULL; k++) {
      found = strcmp(winsim_call_name(k), operation) == 0 ? k : found;
   }
   return found;
}

// Gives each test one open handle to the Hallix key, and afterwards checks that the test left no
// other handle open.
class CallLogTest : public ::testing::Test {
protected:
   HKEY hallix = NULL;

   void SetUp() override
   {
      winsim_reset();
      // Set before the open, since RegOpenKeyExW opens only a key that already exists. The bytes
      // are the DWORD 1, low byte first.
      WinsimRegSetValue(u"SOFTWARE\\Korvane, Inc.\\Hallix\\Store", u"V", REG_DWORD, { 1, 0, 0, 0 });
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHallix, 0, KEY_ALL_ACCESS, &hallix), ERROR_SUCCESS);
   }

   void TearDown() override
   {
      // Closed before the count, so a total of 0 shows that the test closed what it opened. A test
      // that closes this handle itself must set it to NULL.
      RegCloseKey(hallix);
      EXPECT_EQ(winsim_open_total(), 0);
      // A sweep's log outlives winsim_reset(), so the sweep is ended by its own call.
      winsim_sweep_stop();
      winsim_reset();
   }
};

// One registry call and what the log must say of it. The operation picks the entry to check,
// because a case may log other calls as well, such as the close of the key it opened.
struct LoggedCall {
   const char *operation;
   std::function<void(HKEY hallix)> call;
   const char *args;
   // The path below the root key, without the root's name. An empty text means that the call has
   // no target.
   const char *target;
};

// In the argument texts the handle appears as its full path and the sub key as it was passed. The
// target joins the two: the Hallix handle with "RebootPending" gives "SOFTWARE\Korvane,
// Inc.\Hallix\RebootPending".
const LoggedCall kRegistryCalls[] = {
   { "RegOpenKeyExW",
     [](HKEY) {
        HKEY k = NULL;
        // The arguments keep the sub key exactly as given. The target keeps its lower case too but
        // drops the trailing backslash.
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\Korvane, Inc.\\Hallix\\", 0, KEY_READ, &k);
        RegCloseKey(k);
     },
     "key=HKEY_LOCAL_MACHINE, subKey=\"software\\Korvane, Inc.\\Hallix\\\", options=0x0, sam=0x20019",
     "software\\Korvane, Inc.\\Hallix" },
   { "RegCreateKeyExW",
     [](HKEY h) {
        HKEY k = NULL;
        RegCreateKeyExW(h, u"RebootPending", 0, NULL, REG_OPTION_VOLATILE, KEY_WRITE, NULL, &k, NULL);
        RegCloseKey(k);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, subKey=\"RebootPending\", class=NULL, "
     "options=0x1, sam=0x20006",
     "SOFTWARE\\Korvane, Inc.\\Hallix\\RebootPending" },
   /* Non-ASCII texts are logged as UTF-8. */
   { "RegCreateKeyExW",
     [](HKEY h) {
        HKEY k = NULL;
        RegCreateKeyExW(h, u"Caf\u00e9", 0, NULL, 0, KEY_READ, NULL, &k, NULL);
        RegCloseKey(k);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, subKey=\"Caf\xc3\xa9\", class=NULL, "
     "options=0x0, sam=0x20019",
     "SOFTWARE\\Korvane, Inc.\\Hallix\\Caf\xc3\xa9" },
   { "RegQueryValueExW",
     [](HKEY h) {
        BYTE data[260];
        // A size passed by pointer is logged as the number it points to, here 260, while the data
        // pointer shows only as buffer or NULL.
        DWORD size = sizeof data;
        RegQueryValueExW(h, u"ImagePath", NULL, NULL, data, &size);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, value=\"ImagePath\", data=buffer, dataSize=260",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegQueryValueExA", [](HKEY h) { RegQueryValueExA(h, NULL, NULL, NULL, NULL, NULL); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, value=NULL, data=NULL, dataSize=NULL",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegSetValueExA",
     [](HKEY h) {
        // The data itself is not logged: the 3 appears nowhere in the expected text, only its size
        // of 4 bytes.
        DWORD v = 3;
        RegSetValueExA(h, "0x1", 0, REG_DWORD, (const BYTE *)&v, sizeof v);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, value=\"0x1\", reserved=0, type=REG_DWORD, dataSize=4",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegSetValueExW", [](HKEY h) { RegSetValueExW(h, u"X", 0, 0x77, NULL, 0); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, value=\"X\", reserved=0, type=119, dataSize=0",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegEnumKeyExA",
     [](HKEY h) {
        char name[16];
        DWORD cch = sizeof name;
        // The fixture puts only Store below this key, so index 2 is past the end. The call is
        // logged all the same.
        RegEnumKeyExA(h, 2, name, &cch, NULL, NULL, NULL, NULL);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, index=2, nameSize=16",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegEnumValueW",
     [](HKEY h) {
        char16_t name[8];
        // The wide call counts characters, so nameSize is 8 although the buffer takes 16 bytes.
        DWORD cch = 8;
        RegEnumValueW(h, 0, name, &cch, NULL, NULL, NULL, NULL);
     },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, index=0, nameSize=8, data=NULL, dataSize=NULL",
     "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegQueryInfoKeyW",
     [](HKEY h) { RegQueryInfoKeyW(h, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix", "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegDeleteValueW", [](HKEY h) { RegDeleteValueW(h, u"Gone"); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, value=\"Gone\"", "SOFTWARE\\Korvane, Inc.\\Hallix" },
   /* The deleting calls work on the key they delete. */
   { "RegDeleteTreeW", [](HKEY h) { RegDeleteTreeW(h, u"Store"); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, subKey=\"Store\"",
     "SOFTWARE\\Korvane, Inc.\\Hallix\\Store" },
   { "RegDeleteTreeW", [](HKEY h) { RegDeleteTreeW(h, NULL); },
     "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix, subKey=NULL", "SOFTWARE\\Korvane, Inc.\\Hallix" },
   { "RegDeleteKeyW", [](HKEY) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing"); },
     "key=HKEY_LOCAL_MACHINE, subKey=\"SOFTWARE\\Nothing\"", "SOFTWARE\\Nothing" },
   /* A handle that stands for no key is its number, and the call has no target. */
   { "RegOpenKeyExW",
     [](HKEY) {
        HKEY k = NULL;
        RegOpenKeyExW((HKEY)0x4321, u"Sub", 0, KEY_READ, &k);
     },
     "key=0x4321, subKey=\"Sub\", options=0x0, sam=0x20019", "" },
   { "RegCloseKey", [](HKEY) { RegCloseKey(NULL); }, "key=NULL", "" },
};

class RegistryCallLogTest : public CallLogTest, public ::testing::WithParamInterface<LoggedCall> {};

TEST_P(RegistryCallLogTest, LogsItsArgumentsAndTheKeyItWorksOn)
{
   const LoggedCall &c = GetParam();
   SCOPED_TRACE(c.args);
   // Drops the calls SetUp made. Otherwise its RegOpenKeyExW could be found in place of one that
   // the case failed to log.
   winsim_calls_reset();
   c.call(hallix);
   unsigned k = LastCall(c.operation);
   ASSERT_NE(k, 0u);
   EXPECT_STREQ(winsim_call_args(k), c.args);
   EXPECT_STREQ(winsim_call_target(k), c.target);
   // Past the last call both texts are NULL, whereas a logged call without a target gives an empty
   // string.
   EXPECT_EQ(winsim_call_args(winsim_calls_total() + 1), nullptr);
   EXPECT_EQ(winsim_call_target(winsim_calls_total() + 1), nullptr);
}

/* Named by the operation and the case's place in the table: several cases share an operation. */
INSTANTIATE_TEST_SUITE_P(CallLog, RegistryCallLogTest, ::testing::ValuesIn(kRegistryCalls),
                         [](const ::testing::TestParamInfo<LoggedCall> &info) {
                            return std::string(info.param.operation) + "_" + std::to_string(info.index);
                         });

/* Creates "Store\Entry" under the open key, as a save's write does: create, set, close. */
LSTATUS WriteEntry(HKEY parent, const char16_t *subKey)
{
   HKEY k = NULL;
   LSTATUS status = RegCreateKeyExW(parent, subKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL);
   if (status != ERROR_SUCCESS) {
      // A refused create must leave the handle NULL, so there is nothing to close on this path.
      EXPECT_EQ(k, (HKEY)NULL);
      return status;
   }
   DWORD v = 1;
   status = RegSetValueExW(k, u"0x0", 0, REG_DWORD, (const BYTE *)&v, sizeof v);
   // Closed whether or not the set succeeded. A fault on the set therefore leaks no handle, and
   // its status is still what the caller gets.
   RegCloseKey(k);
   return status;
}

// A fault aimed at one key, and what four writes below Store return while it is armed.
struct AimedKeyFault {
   const char *name;
   const char *operation;
   const char *target;
   // Counts only the calls of this operation on the target, not every call of the operation.
   unsigned nth;
   // TRUE makes the nth call and the later ones on the target fail; FALSE makes only the nth fail.
   BOOL persistent;
   std::vector<LSTATUS> results;    /* of WriteEntry for A, B, A, A */
};

// A is created by writes 1, 3 and 4. With nth 2 and no persistence, only write 3 fails; with nth 1
// and persistence, all three fail and B still succeeds. A target must equal the whole path, so
// aiming at Hallix does not catch keys below it.
const AimedKeyFault kAimedKeyFaults[] = {
   /* Targets compare without regard to case, through any handle. */
   { "SecondCreateOfA", "RegCreateKeyExW", "software\\korvane, inc.\\HALLIX\\Store\\A", 2, FALSE,
     { 0, 0, ERROR_ACCESS_DENIED, 0 } },
   { "EveryCreateOfAFromTheFirst", "RegCreateKeyExW", "SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\A", 1, TRUE,
     { ERROR_ACCESS_DENIED, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED } },
   { "SetValueOnB", "RegSetValueExW", "SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\B", 1, FALSE,
     { 0, ERROR_ACCESS_DENIED, 0, 0 } },
   { "KeyAboveNeverFires", "RegCreateKeyExW", "SOFTWARE\\Korvane, Inc.\\Hallix", 1, TRUE, { 0, 0, 0, 0 } },
   { "EmptyTargetMatchesNothing", "RegCreateKeyExW", "", 1, TRUE, { 0, 0, 0, 0 } },
};

class AimedKeyFaultTest : public CallLogTest, public ::testing::WithParamInterface<AimedKeyFault> {};

TEST_P(AimedKeyFaultTest, CountsOnlyCallsOnItsKey)
{
   const AimedKeyFault &c = GetParam();
   SCOPED_TRACE(c.name);
   // Removes the Store key that SetUp made, so the keys found at the end come from the writes
   // below.
   RegDeleteTreeW(hallix, u"Store");
   EXPECT_TRUE(winsim_fault_arm_target(c.operation, c.target, c.nth, ERROR_ACCESS_DENIED, c.persistent));
   HKEY store = NULL;
   // This create is on Store itself, which no case aims at, so it uses up no count and must
   // succeed.
   ASSERT_EQ(RegCreateKeyExW(hallix, u"Store", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &store, NULL), ERROR_SUCCESS);
   std::vector<LSTATUS> results;
   results.push_back(WriteEntry(store, u"A"));
   results.push_back(WriteEntry(store, u"B"));
   // The same key A through a handle one level higher, and in the next write from the root with a
   // small "a". Both must count as calls on A.
   results.push_back(WriteEntry(hallix, u"Store\\A"));
   results.push_back(WriteEntry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\a"));
   RegCloseKey(store);
   winsim_fault_clear();
   EXPECT_EQ(results, c.results);
   /* A failed create made no key; a failed set left the key without the value. */
   bool anyA = false;
   // These are the writes to A. One success among them is enough for the key to exist; when every
   // create was refused it must be missing.
   for (size_t i : { 0, 2, 3 }) {
      anyA = anyA || c.results[i] == ERROR_SUCCESS;
   }
   EXPECT_EQ(WinsimRegKeyExists(u"SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\A"), anyA);
   // In SetValueOnB the key B exists but its value does not, so the check looks for the value
   // rather than the key.
   EXPECT_EQ(WinsimRegGetValue(u"SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\B", u"0x0", NULL, NULL),
             c.results[1] == ERROR_SUCCESS);
   EXPECT_EQ(winsim_open_total(), 1) << "only the fixture's key is open";
}

// GoogleTest needs distinct names of letters, digits and underscores, so the name members in the
// table must keep to that.
INSTANTIATE_TEST_SUITE_P(CallLog, AimedKeyFaultTest, ::testing::ValuesIn(kAimedKeyFaults),
                         CaseName<AimedKeyFault>);

TEST_F(CallLogTest, AimedAndPlainArmingsOfOneOperationBothCount)
{
   // The plain arming counts creates on any key: A is the first and B the second. B is also the
   // first create on the aimed key, so both armings fire on the same call.
   winsim_fault_arm("RegCreateKeyExW", 2, ERROR_OUTOFMEMORY, FALSE);
   winsim_fault_arm_target("RegCreateKeyExW", "SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\B", 1, ERROR_ACCESS_DENIED,
                           FALSE);
   HKEY store = NULL;
   // An open, not a create, so it does not move the plain arming's count.
   ASSERT_EQ(RegOpenKeyExW(hallix, u"Store", 0, KEY_ALL_ACCESS, &store), ERROR_SUCCESS);
   EXPECT_EQ(WriteEntry(store, u"A"), ERROR_SUCCESS);
   EXPECT_EQ(WriteEntry(store, u"B"), ERROR_ACCESS_DENIED) << "both fire: the aimed code wins";
   EXPECT_EQ(WriteEntry(store, u"C"), ERROR_SUCCESS) << "the plain arming was used up by B";
   RegCloseKey(store);
   /* NULL aims at nothing: it is the plain arming. */
   winsim_fault_arm_target("RegDeleteKeyW", NULL, 1, ERROR_ACCESS_DENIED, FALSE);
   // The fault stops the deletion before it changes anything, so the key C is still there
   // afterwards.
   EXPECT_EQ(RegDeleteKeyW(hallix, u"Store\\C"), ERROR_ACCESS_DENIED);
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\C"));
}

TEST_F(CallLogTest, SweepLogKeepsArgumentsAndTargetsAcrossResets)
{
   winsim_sweep_start(0, 0);
   // Logs three calls: the create, the set and the close.
   WriteEntry(hallix, u"Store\\A");
   RegCloseKey(hallix);
   // Keeps TearDown from closing the same handle a second time.
   hallix = NULL;
   winsim_reset();
   RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X");
   // Three calls from WriteEntry, the close of the fixture's key and the delete after the reset
   // make five. The numbering runs on across the reset.
   ASSERT_EQ(winsim_sweep_calls(), 5u);
   EXPECT_STREQ(winsim_sweep_call_target(1), "SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\A");
   EXPECT_STREQ(winsim_sweep_call_args(2),
                "key=HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Hallix\\Store\\A, value=\"0x0\", "
                "reserved=0, type=REG_DWORD, dataSize=4");
   EXPECT_STREQ(winsim_sweep_call_args(5), "key=HKEY_LOCAL_MACHINE, subKey=\"SOFTWARE\\X\"");
   EXPECT_STREQ(winsim_sweep_call_target(5), "SOFTWARE\\X");
   EXPECT_EQ(winsim_sweep_call_args(6), nullptr);
   EXPECT_EQ(winsim_sweep_call_target(6), nullptr);
}

/* A call the host makes itself (its RPC send) logs and aims like the machine's own. */
TEST_F(CallLogTest, ExternalCallsLogTheirTextsAndTakeAimedFaults)
{
   // Only calls with this target count: the first send is 1, the send without a target is skipped,
   // and the upper-case one is 2 and fails.
   winsim_fault_arm_target("RpcChannel_Send", "hypervisor", 2, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_EQ(winsim_enter_call_with("RpcChannel_Send", "message=\"a 1\"", "hypervisor"), 0u);
   EXPECT_EQ(winsim_enter_call_with("RpcChannel_Send", NULL, NULL), 0u) << "no target: does not count";
   EXPECT_EQ(winsim_enter_call_with("RpcChannel_Send", "message=\"b 0\"", "HYPERVISOR"), (DWORD)ERROR_ACCESS_DENIED);
   // The refused call is logged as well, so it is the last one. Texts passed as NULL come back as
   // empty strings.
   unsigned k = winsim_calls_total();
   EXPECT_STREQ(winsim_call_args(k - 2), "message=\"a 1\"");
   EXPECT_STREQ(winsim_call_args(k - 1), "");
   EXPECT_STREQ(winsim_call_target(k - 1), "");
   EXPECT_STREQ(winsim_call_target(k), "HYPERVISOR");
}

class DiskCallLogTest : public StorageFixture {};

TEST_F(DiskCallLogTest, ManagementCallsAboutADiskHaveItAsTarget)
{
   OpenMi();
   MI_Operation enumeration;
   // MI keeps a delivered instance valid only while its operation stays open, so the enumeration
   // is closed at the very end, after the last use of the disk.
   const MI_Instance *disk = PullDisk(&enumeration, 1);
   unsigned pull = LastCall("MI_Operation_GetInstance");
   // The arguments name only the enumeration. Which disk the pull delivered can be read from the
   // target alone.
   EXPECT_STREQ(winsim_call_args(pull), "operation=MSFT_Disk enumeration");
   EXPECT_STREQ(winsim_call_target(pull), "disk:1") << "the pull that delivers disk 1";
   Element(disk, "IsOffline", MI_BOOLEAN);
   unsigned read = LastCall("MI_Instance_GetElement");
   EXPECT_STREQ(winsim_call_args(read), "instance=MSFT_Disk(disk:1), name=\"IsOffline\"");
   EXPECT_STREQ(winsim_call_target(read), "disk:1");

   MI_Operation op = MI_OPERATION_NULL;
   MI_Session_Invoke(&session, 0, NULL, kStorageNs, u"MSFT_Disk", u"Online", disk, NULL, NULL, &op);
   unsigned invoke = LastCall("MI_Session_Invoke");
   EXPECT_STREQ(winsim_call_args(invoke), "namespace=\"Root\\Microsoft\\Windows\\Storage\", class=\"MSFT_Disk\", "
                                          "method=\"Online\", instance=MSFT_Disk(disk:1), parameters=NULL");
   EXPECT_STREQ(winsim_call_target(invoke), "disk:1");
   const MI_Instance *out = NULL;
   MI_Result result = MI_RESULT_FAILED;
   MI_Operation_GetInstance(&op, &out, NULL, &result, NULL, NULL);
   // The operation is shown by its method and the disk it was invoked on, and so the pull of its
   // result has that disk as target.
   EXPECT_STREQ(winsim_call_args(LastCall("MI_Operation_GetInstance")), "operation=Online(disk:1)");
   EXPECT_STREQ(winsim_call_target(LastCall("MI_Operation_GetInstance")), "disk:1");
   ASSERT_NE(out, nullptr);
   Element(out, "ReturnValue", MI_UINT32);
   // The method's result is an instance of __PARAMETERS, not of a disk class, yet it still carries
   // the disk of the call that produced it.
   EXPECT_STREQ(winsim_call_args(LastCall("MI_Instance_GetElement")),
                "instance=__PARAMETERS(disk:1), name=\"ReturnValue\"");
   EXPECT_STREQ(winsim_call_target(LastCall("MI_Instance_GetElement")), "disk:1");
   MI_Operation_Close(&op);
   MI_Operation_Close(&enumeration);
}

// A storage operation to fail for disk 2, and a check that runs while the fault is armed.
struct AimedDiskFault {
   const char *name;
   const char *operation;
   MI_Result code;
   std::function<void(StorageFixture &)> check;
};

const AimedDiskFault kAimedDiskFaults[] = {
   { "ReadOfDisk2", "MI_Instance_GetElement", MI_RESULT_FAILED,
     [](StorageFixture &t) {
        MI_Operation op;
        t.Enumerate(&op);
        std::vector<MI_Result> reads;
        t.PullAll(&op, [&](const MI_Instance *disk) {
           MI_Value value;
           MI_Type type;
           // A failed read does not end the enumeration, so there is one result for each disk.
           reads.push_back(MI_Instance_GetElement(disk, u"IsReadOnly", &value, &type, NULL, NULL));
        });
        MI_Operation_Close(&op);
        std::vector<MI_Result> expected(kFixtureDiskCount, MI_RESULT_OK);
        // The results are in the order of delivery, so this relies on disk 2 being the third one
        // delivered.
        expected[2] = MI_RESULT_FAILED;
        EXPECT_EQ(reads, expected);
     } },
   { "PullOfDisk2", "MI_Operation_GetInstance", MI_RESULT_SERVER_LIMITS_EXCEEDED,
     [](StorageFixture &t) {
        MI_Operation op;
        t.Enumerate(&op);
        std::vector<MI_Result> pulls;
        MI_Boolean more = MI_TRUE;
        // A failed pull must also set more to false, or this loop would not end.
        while (more) {
           const MI_Instance *instance = NULL;
           MI_Result result = MI_RESULT_OK;
           pulls.push_back(MI_Operation_GetInstance(&op, &instance, &more, &result, NULL, NULL));
           // The return value and the result parameter must report the same code.
           EXPECT_EQ(result, pulls.back());
        }
        MI_Operation_Close(&op);
        /* A failed pull ends the enumeration: disks 0 and 1, then the failure. */
        EXPECT_EQ(pulls, (std::vector<MI_Result>{ MI_RESULT_OK, MI_RESULT_OK, MI_RESULT_SERVER_LIMITS_EXCEEDED }));
     } },
   { "MethodOnDisk2", "MI_Session_Invoke", MI_RESULT_ACCESS_DENIED,
     [](StorageFixture &t) {
        MI_Uint32 rv = 0;
        EXPECT_EQ(t.InvokeOnDisk(0, u"Offline", NULL, &rv), MI_RESULT_OK);
        EXPECT_EQ(t.InvokeOnDisk(2, u"Offline", NULL, &rv), MI_RESULT_ACCESS_DENIED);
        // No method ran, so there is no return value. UINT32_MAX keeps this apart from a method
        // that returned 0.
        EXPECT_EQ(rv, UINT32_MAX);
        DiskInfoGuard zero(0), two(2);
        EXPECT_TRUE(zero->offline);
        EXPECT_FALSE(two->offline) << "the failed call left disk 2 alone";
     } },
};

class AimedDiskFaultTest : public StorageFixture, public ::testing::WithParamInterface<AimedDiskFault> {};

TEST_P(AimedDiskFaultTest, HitsOnlyItsDisk)
{
   const AimedDiskFault &c = GetParam();
   SCOPED_TRACE(c.name);
   OpenMi();
   // Armed from the first call and persistent, so every call of the operation on disk 2 fails. The
   // upper case checks that disk targets, too, compare without regard to case.
   EXPECT_TRUE(winsim_fault_arm_target(c.operation, "DISK:2", 1, c.code, TRUE));
   c.check(*this);
   // Cleared before the session is closed, so the closing calls run without an armed fault.
   winsim_fault_clear();
   CloseMi();
   EXPECT_EQ(winsim_open_total(), 0);
}

INSTANTIATE_TEST_SUITE_P(CallLog, AimedDiskFaultTest, ::testing::ValuesIn(kAimedDiskFaults),
                         CaseName<AimedDiskFault>);

} // namespace
