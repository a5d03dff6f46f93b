/*
 * storageTest.cpp --
 *
 *    The management interface and the storage provider: opening and closing, the empty-object
 *    rules of the wrappers, pulls with the more-results flag, MSFT_Disk elements, the methods
 *    and their refusals, element and pull faults, fault injection, reboot with and without a
 *    storage driver change, the machine file, and two iterations on two threads.
 */

#include "caseName.h"
#include "refusalText.h"
#include "storageFixture.h"

#include <glib.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using StorageTest = StorageFixture;

// Follows the counters through a whole life cycle: application and session from OpenMi, then an
// operation, then the closes in the reverse order until nothing is open.
TEST_F(StorageTest, OpenAndCloseCountEachObject)
{
   OpenMi();
   WinsimOpenCounts counts = winsim_open_counts();
   EXPECT_EQ(counts.miApplications, 1);
   EXPECT_EQ(counts.miSessions, 1);
   MI_Operation op;
   Enumerate(&op);
   // The operation counts from its start, before any pull has been made on it.
   EXPECT_EQ(winsim_open_counts().miOperations, 1);
   EXPECT_EQ(PullAll(&op, nullptr), kFixtureDiskCount);
   /* Enumerated instances belong to the operation, not to the caller. */
   EXPECT_EQ(winsim_open_counts().miInstances, 0);
   EXPECT_EQ(MI_Operation_Close(&op), MI_RESULT_OK);
   EXPECT_EQ(MI_Session_Close(&session, NULL, NULL), MI_RESULT_OK);
   // Emptied after the close, as the application is below, so that a later close meets an empty
   // object, which the wrappers answer without making a call, and not a session closed already.
   session = MI_SESSION_NULL;
   EXPECT_EQ(MI_Application_Close(&app), MI_RESULT_OK);
   app = MI_APPLICATION_NULL;
   EXPECT_EQ(winsim_open_total(), 0);
}

// A refusal must leave the out object without a function table, so the caller has nothing to close
// and no counter moves.
TEST_F(StorageTest, OpenRefusesWhatWindowsRefuses)
{
   EXPECT_EQ(MI_Application_InitializeV1(0, NULL, NULL, NULL), MI_RESULT_INVALID_PARAMETER);
   MI_Application bad = MI_APPLICATION_NULL;
   EXPECT_EQ(MI_Application_InitializeV1(7, NULL, NULL, &bad), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(bad.ft, nullptr);

   OpenMi();
   MI_Session other = MI_SESSION_NULL;
   // A NULL destination and "localhost" open a session, while the name of another machine fails.
   // The protocol is judged separately: "WINRM" is accepted and "SMTP" is not supported.
   EXPECT_EQ(MI_Application_NewSession(&app, NULL, u"fileserver7", NULL, NULL, NULL, &other), MI_RESULT_FAILED);
   EXPECT_EQ(other.ft, nullptr);
   EXPECT_EQ(MI_Application_NewSession(&app, u"SMTP", NULL, NULL, NULL, NULL, &other), MI_RESULT_NOT_SUPPORTED);
   EXPECT_EQ(MI_Application_NewSession(&app, u"WINRM", u"localhost", NULL, NULL, NULL, &other), MI_RESULT_OK);
   MI_Session_Close(&other, NULL, NULL);
   // Just the fixture's session is left: the two refused ones were never counted, and the accepted
   // one was closed.
   EXPECT_EQ(winsim_open_counts().miSessions, 1);
}

/* The wrappers make no call on an empty object: nothing is counted and the answers are 4. */
TEST_F(StorageTest, EmptyObjectsAnswerFourWithoutACall)
{
   // The counter is set to zero so that the final check covers exactly the calls in this test.
   winsim_calls_reset();
   MI_Application emptyApp = MI_APPLICATION_NULL;
   MI_Session session2;
   // Filled with a pattern, so the zeros found afterwards must have been written by the wrapper
   // and cannot be left over.
   memset(&session2, 0xAB, sizeof session2);
   EXPECT_EQ(MI_Application_NewSession(&emptyApp, NULL, NULL, NULL, NULL, NULL, &session2),
             MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(session2.ft, nullptr);
   EXPECT_EQ(session2.reserved1, 0u);
   MI_Instance *params = NULL;
   EXPECT_EQ(MI_Application_NewParameterSet(&emptyApp, NULL, &params), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(MI_Application_Close(&emptyApp), MI_RESULT_INVALID_PARAMETER);

   MI_Session emptySession = MI_SESSION_NULL;
   MI_Operation op = MI_OPERATION_NULL;
   // Starting an operation returns nothing, so an empty function table in the operation is how the
   // caller learns that it did not start. The same empty operation then serves for the pull and
   // the close below.
   MI_Session_EnumerateInstances(&emptySession, 0, NULL, kStorageNs, u"MSFT_Disk", MI_FALSE, NULL, &op);
   EXPECT_EQ(op.ft, nullptr);
   MI_Session_Invoke(&emptySession, 0, NULL, kStorageNs, NULL, u"Online", NULL, NULL, NULL, &op);
   EXPECT_EQ(op.ft, nullptr);
   EXPECT_EQ(MI_Session_Close(&emptySession, NULL, NULL), MI_RESULT_INVALID_PARAMETER);

   const MI_Instance *instance = NULL;
   // Both outs start at the opposite of what is expected. The more flag has to be cleared even on
   // this failure, or a caller's loop on it would never end.
   MI_Boolean more = MI_TRUE;
   MI_Result result = MI_RESULT_OK;
   EXPECT_EQ(MI_Operation_GetInstance(&op, &instance, &more, &result, NULL, NULL), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(more, MI_FALSE);
   EXPECT_EQ(result, MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(MI_Operation_Close(&op), MI_RESULT_INVALID_PARAMETER);

   MI_Value value;
   MI_Type type;
   EXPECT_EQ(MI_Instance_GetElement(NULL, u"Path", &value, &type, NULL, NULL), MI_RESULT_INVALID_PARAMETER);
   // An instance that exists but has no function table is treated like no instance at all.
   MI_Instance noTable;
   memset(&noTable, 0, sizeof noTable);
   EXPECT_EQ(MI_Instance_GetElement(&noTable, u"Path", &value, &type, NULL, NULL), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(MI_Instance_AddElement(&noTable, u"IsReadOnly", &value, MI_BOOLEAN, 0), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(MI_Instance_Delete(NULL), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(winsim_calls_total(), 0u);
}

TEST_F(StorageTest, PullsDeliverEveryDiskThenAFinalResultWithoutInstance)
{
   OpenMi();
   MI_Operation op;
   Enumerate(&op);
   // Runs one pull further than there are disks. With the fixture's five disks, pulls 0 to 4
   // deliver disks 0 to 4 with the more flag TRUE, and pull 5 delivers no instance with the flag
   // FALSE. The flag therefore says "pull again", not "another disk follows".
   for (unsigned i = 0; i <= kFixtureDiskCount; i++) {
      const MI_Instance *instance = NULL;
      MI_Boolean more = MI_FALSE;
      MI_Result result = MI_RESULT_FAILED;
      // The error and details pointers start as rubbish that is never dereferenced, so a
      // successful pull has to set both to NULL itself.
      const MI_Char *error = u"stale";
      const MI_Instance *details = (const MI_Instance *)&op;
      ASSERT_EQ(MI_Operation_GetInstance(&op, &instance, &more, &result, &error, &details), MI_RESULT_OK);
      EXPECT_EQ(result, MI_RESULT_OK);
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(details, nullptr);
      if (i < kFixtureDiskCount) {
         ASSERT_NE(instance, nullptr);
         EXPECT_EQ(more, MI_TRUE);
         // Disks arrive in the order of their numbers; other tests use the number as an index into
         // the fixture table.
         EXPECT_EQ(Element(instance, "Number", MI_UINT32).uint32, i);
      } else {
         EXPECT_EQ(instance, nullptr);
         EXPECT_EQ(more, MI_FALSE);
      }
   }
   /* Past the end the operation has nothing more to give. */
   const MI_Instance *instance = NULL;
   // The result is preset to success, but what is checked is the call's own return value: after
   // the final pull it is the call that fails, unlike a provider error, where the call succeeds
   // and the result carries the error.
   MI_Result result = MI_RESULT_OK;
   EXPECT_EQ(MI_Operation_GetInstance(&op, &instance, NULL, &result, NULL, NULL), MI_RESULT_FAILED);
   EXPECT_EQ(instance, nullptr);
   MI_Operation_Close(&op);
}

// Compares the elements with two sources: the fixture table, for what the disks were made with,
// and the simulator's own list, for paths made up when the disks were added.
TEST_F(StorageTest, DiskElementsHaveTheirTypesAndValues)
{
   OpenMi();
   MI_Operation op;
   Enumerate(&op);
   // Collects the paths so that their number at the end proves no two disks share one.
   std::set<std::string> paths;
   unsigned n = PullAll(&op, [&](const MI_Instance *disk) {
      unsigned number = Element(disk, "Number", MI_UINT32).uint32;
      const FixtureDisk &want = kFixtureDisks[number];
      DiskInfoGuard info((int)number);
      std::string path = Text(disk, "Path");
      EXPECT_EQ(path, info->path);
      paths.insert(path);
      // rfind with position 0 can match at the start alone, so this is a "begins with" test.
      EXPECT_EQ(path.rfind("\\\\?\\scsi#disk&ven_kvx&prod_virtual_disk#", 0), 0u) << path;
      EXPECT_NE(path.find("#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"), std::string::npos) << path;
      EXPECT_NE(Text(disk, "ObjectId").find(path), std::string::npos);
      EXPECT_EQ(Element(disk, "BusType", MI_UINT16).uint16, want.busType);
      EXPECT_EQ(Element(disk, "IsOffline", MI_BOOLEAN).boolean, want.offline);
      EXPECT_EQ(Element(disk, "IsReadOnly", MI_BOOLEAN).boolean, want.readOnly);
      // Preset to a value that is not a valid answer here, so that the provider must write the
      // flags in either case: 0 for an offline disk, MI_FLAG_NULL for an online one.
      MI_Uint32 reasonFlags = 99;
      EXPECT_EQ(Element(disk, "OfflineReason", MI_UINT16, &reasonFlags).uint16, want.offlineReason);
      EXPECT_EQ(reasonFlags, want.offline ? 0u : (MI_Uint32)MI_FLAG_NULL) << "defined only while offline";
      /* Element names compare without regard to case. */
      EXPECT_EQ(Element(disk, "busTYPE", MI_UINT16).uint16, want.busType);
      MI_Uint32 flags = 99;
      Element(disk, "FriendlyName", MI_STRING, &flags);
      EXPECT_EQ(flags, 0u);
      MI_Value value;
      // Preset so that the failed read below can show that it leaves the type as it was.
      MI_Type type = MI_UINT64;
      EXPECT_EQ(MI_Instance_GetElement(disk, u"Size", &value, &type, NULL, NULL), MI_RESULT_NO_SUCH_PROPERTY);
      EXPECT_EQ(type, MI_UINT64) << "outs are left alone on failure";
   });
   EXPECT_EQ(n, kFixtureDiskCount);
   EXPECT_EQ(paths.size(), kFixtureDiskCount);
   MI_Operation_Close(&op);
}

// With keysOnly set, an instance carries ObjectId and not Path. ObjectId is enough to name the
// disk for a method call, since targets are found by that key.
TEST_F(StorageTest, KeysOnlyDeliversTheKey)
{
   OpenMi();
   MI_Operation op;
   Enumerate(&op, kStorageNs, u"MSFT_Disk", MI_TRUE);
   PullAll(&op, [&](const MI_Instance *disk) {
      EXPECT_FALSE(Text(disk, "ObjectId").empty());
      MI_Value value;
      EXPECT_EQ(MI_Instance_GetElement(disk, u"Path", &value, NULL, NULL, NULL), MI_RESULT_NO_SUCH_PROPERTY);
   });
   MI_Operation_Close(&op);
}

// A namespace and class to enumerate and the result expected from the first pull. Either string
// may be NULL.
struct WrongPlaceCase {
   const char *name;
   const MI_Char *ns;
   const MI_Char *cls;
   MI_Result expected;
};

// The namespace is judged before the class: one letter missing from the storage namespace gives an
// invalid namespace, while root\cimv2 exists and merely lacks the class. Leaving the namespace out
// therefore gives the same error as naming root\cimv2.
const WrongPlaceCase kWrongPlaceCases[] = {
   WrongPlaceCase{ "StorageClass", u"Root\\Microsoft\\Windows\\Storage", u"MSFT_Disk", MI_RESULT_OK },
   WrongPlaceCase{ "EitherSeparatorAnyCase", u"root/microsoft/windows/storage", u"msft_disk", MI_RESULT_OK },     /* either separator, any case */
   WrongPlaceCase{ "WrongNamespace", u"Root\\Microsoft\\Windows\\Storag", u"MSFT_Disk", MI_RESULT_INVALID_NAMESPACE },
   WrongPlaceCase{ "WrongClass", u"Root\\Microsoft\\Windows\\Storage", u"MSFT_Volume", MI_RESULT_INVALID_CLASS },
   WrongPlaceCase{ "Cimv2", u"root\\cimv2", u"MSFT_Disk", MI_RESULT_INVALID_CLASS },
   WrongPlaceCase{ "NoNamespace", NULL, u"MSFT_Disk", MI_RESULT_INVALID_CLASS },                       /* no namespace: root\cimv2 */
   WrongPlaceCase{ "NoClass", kStorageNs, NULL, MI_RESULT_INVALID_PARAMETER },
};

class WrongPlaces : public StorageTest, public ::testing::WithParamInterface<WrongPlaceCase> {};

TEST_P(WrongPlaces, FailAtThePull)
{
   const WrongPlaceCase &c = GetParam();
   SCOPED_TRACE(c.name);
   OpenMi();
   MI_Operation op;
   Enumerate(&op, c.ns, c.cls);
   ASSERT_NE(op.ft, nullptr) << "the operation starts; its error comes with the pull";
   const MI_Instance *instance = NULL;
   MI_Boolean more = MI_TRUE;
   MI_Result result = MI_RESULT_OK;
   const MI_Char *error = NULL;
   const MI_Instance *details = NULL;
   // Provider errors take this shape throughout: the pull returns MI_RESULT_OK and the failure is
   // in the result, with a text and a details instance. Code that looks at the return value alone
   // would miss it.
   EXPECT_EQ(MI_Operation_GetInstance(&op, &instance, &more, &result, &error, &details), MI_RESULT_OK);
   EXPECT_EQ(result, c.expected) << Utf8(c.ns) << " " << Utf8(c.cls);
   if (c.expected != MI_RESULT_OK) {
      EXPECT_EQ(instance, nullptr);
      // A failed first pull is also the last one, so the flag must tell the caller to stop.
      EXPECT_EQ(more, MI_FALSE);
      ASSERT_NE(error, nullptr);
      EXPECT_FALSE(Utf8(error).empty());
      ASSERT_NE(details, nullptr);
      // The details instance repeats the result as a number in its error_Code element.
      EXPECT_EQ(Element(details, "error_Code", MI_UINT32).uint32, (MI_Uint32)c.expected);
   } else {
      EXPECT_NE(instance, nullptr);
   }
   // An operation that ended in an error was still started, so it is open until closed, as the
   // count below confirms.
   MI_Operation_Close(&op);
   EXPECT_EQ(winsim_open_counts().miOperations, 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, WrongPlaces, ::testing::ValuesIn(kWrongPlaceCases), CaseName<WrongPlaceCase>);

TEST_F(StorageTest, MethodsChangeTheDiskAndReturnZero)
{
   OpenMi();
   // Starts at 1 so that the 0 expected after the call has to come from the method.
   MI_Uint32 rv = 1;
   EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u);
   {
      // The disk is read in a block of its own after the method, so the checks see the new state
      // and the guard is gone before the next call.
      DiskInfoGuard d(1);
      EXPECT_FALSE(d->offline);
      EXPECT_EQ(d->offlineReason, 0);
   }
   EXPECT_EQ(InvokeOnDisk(0, u"Offline", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u);
   {
      DiskInfoGuard d(0);
      EXPECT_TRUE(d->offline);
      // Going offline through the method records the policy reason, just as "Online" cleared the
      // reason of disk 1 above.
      EXPECT_EQ(d->offlineReason, WINSIM_OFFLINE_REASON_POLICY);
   }

   MI_Instance *params = NULL;
   ASSERT_EQ(MI_Application_NewParameterSet(&app, NULL, &params), MI_RESULT_OK);
   // A parameter set counts as an open instance, unlike the instances that an enumeration hands
   // out.
   EXPECT_EQ(winsim_open_counts().miInstances, 1);
   MI_Value value;
   value.boolean = MI_FALSE;
   ASSERT_EQ(MI_Instance_AddElement(params, u"IsReadOnly", &value, MI_BOOLEAN, 0), MI_RESULT_OK);
   EXPECT_EQ(InvokeOnDisk(2, u"SetAttributes", params, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u);
   {
      DiskInfoGuard d(2);
      EXPECT_FALSE(d->readOnly);
      EXPECT_FALSE(d->offline) << "SetAttributes touches only the attribute";
   }
   /* The parameter set outlives the operation and is the caller's to delete. */
   EXPECT_EQ(winsim_open_counts().miInstances, 1);
   EXPECT_EQ(MI_Instance_Delete(params), MI_RESULT_OK);
   EXPECT_EQ(winsim_open_counts().miInstances, 0);

   /* The next enumeration sees the changed disks. */
   MI_Operation op;
   // PullDisk runs on a newly started operation, so what it reads is taken after the methods
   // above.
   const MI_Instance *disk = PullDisk(&op, 1);
   EXPECT_EQ(Element(disk, "IsOffline", MI_BOOLEAN).boolean, MI_FALSE);
   MI_Operation_Close(&op);
}

// Covers mistakes in the arguments. They come back as the result of the pull, before the method
// has changed the disk.
TEST_F(StorageTest, MethodCallsThatAreWrongFailAtThePull)
{
   OpenMi();
   MI_Instance *params = NULL;
   ASSERT_EQ(MI_Application_NewParameterSet(&app, NULL, &params), MI_RESULT_OK);
   MI_Value value;
   // The name IsReadOnly is right, but the element has the wrong type: the method wants a boolean
   // and does not convert the number 1.
   value.uint16 = 1;
   ASSERT_EQ(MI_Instance_AddElement(params, u"IsReadOnly", &value, MI_UINT16, 0), MI_RESULT_OK);
   MI_Uint32 rv = 0;
   std::string error;
   EXPECT_EQ(InvokeOnDisk(0, u"SetAttributes", params, &rv, &error), MI_RESULT_INVALID_PARAMETER);
   // InvokeOnDisk reports UINT32_MAX when no result instance came. rv was 0 before the call, so
   // this also shows that a failure cannot be read as a success.
   EXPECT_EQ(rv, UINT32_MAX);
   EXPECT_FALSE(error.empty());
   EXPECT_EQ(InvokeOnDisk(0, u"Online", params, &rv), MI_RESULT_INVALID_PARAMETER) << "Online takes none";
   EXPECT_EQ(InvokeOnDisk(0, u"Format", NULL, &rv), MI_RESULT_METHOD_NOT_FOUND);
   MI_Instance_Delete(params);
   DiskInfoGuard d(0);
   EXPECT_FALSE(d->readOnly);
   EXPECT_FALSE(d->offline);

   /* A method of MSFT_Disk needs a disk to act on. */
   MI_Operation op = MI_OPERATION_NULL;
   // The class name alone does not select a disk: without an instance the provider has no key to
   // look up.
   MI_Session_Invoke(&session, 0, NULL, kStorageNs, u"MSFT_Disk", u"Online", NULL, NULL, NULL, &op);
   const MI_Instance *out = NULL;
   MI_Result result = MI_RESULT_OK;
   EXPECT_EQ(MI_Operation_GetInstance(&op, &out, NULL, &result, NULL, NULL), MI_RESULT_OK);
   EXPECT_EQ(result, MI_RESULT_INVALID_PARAMETER);
   MI_Operation_Close(&op);
}

// Sets two kinds of trouble side by side. A refusal completes the call and puts its code in
// ReturnValue; a failure makes the pull's result an error with a text and gives no ReturnValue. In
// both the disk stays as it was.
TEST_F(StorageTest, RefusalsAndFailuresLeaveTheDiskAlone)
{
   ASSERT_TRUE(winsim_storage_refuse_method(1, "Online", 41001));
   // Given in lower case although the method is invoked as "Offline": method names are matched
   // without regard to case here.
   ASSERT_TRUE(winsim_storage_fail_method(4, "offline", MI_RESULT_ACCESS_DENIED, "Access denied to the disk"));
   // Faults can be set for the methods the provider knows and for disks that exist; another method
   // or disk number gives FALSE.
   EXPECT_FALSE(winsim_storage_refuse_method(1, "Clear", 4));
   EXPECT_FALSE(winsim_storage_refuse_method(99, "Online", 4));
   OpenMi();
   MI_Uint32 rv = 0;
   EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 41001u);
   // The guard is a temporary and is gone at the end of the statement.
   EXPECT_TRUE(DiskInfoGuard(1)->offline);

   ASSERT_EQ(InvokeOnDisk(4, u"Online", NULL, &rv), MI_RESULT_OK);  /* other methods still work */
   std::string error;
   EXPECT_EQ(InvokeOnDisk(4, u"Offline", NULL, &rv, &error), MI_RESULT_ACCESS_DENIED);
   EXPECT_EQ(error, "Access denied to the disk");
   EXPECT_FALSE(DiskInfoGuard(4)->offline);

   /* Cleared, the method works again. */
   ASSERT_TRUE(winsim_storage_refuse_method(1, "Online", 0));
   // A refusal with code 0 has removed the earlier one, so this call reaches the disk and changes
   // it.
   EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 0u);
   EXPECT_FALSE(DiskInfoGuard(1)->offline);
}

TEST_F(StorageTest, ResultInstanceFaults)
{
   // Three damaged answers to a method that itself works: no result instance, a ReturnValue of
   // another type, and a result instance without ReturnValue.
   ASSERT_TRUE(winsim_storage_drop_result_instance(0, "Offline", TRUE));
   ASSERT_TRUE(winsim_storage_set_return_value_fault(1, "Online", WINSIM_ELEMENT_MISTYPED, MI_UINT16));
   ASSERT_TRUE(winsim_storage_set_return_value_fault(2, "Offline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   // MI_UINT32 is ReturnValue's own type, so "mistyped" as that would be no fault and is not
   // accepted.
   EXPECT_FALSE(winsim_storage_set_return_value_fault(2, "Offline", WINSIM_ELEMENT_MISTYPED, MI_UINT32));
   OpenMi();
   MI_Uint32 rv = 0;
   EXPECT_EQ(InvokeOnDisk(0, u"Offline", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, UINT32_MAX) << "a good pull without a result instance";
   EXPECT_TRUE(DiskInfoGuard(0)->offline) << "the method still ran";

   // Invokes by hand, because the result instance has to be read with the type it really carries,
   // while InvokeOnDisk hands back just the number.
   for (unsigned number : { 1u, 2u }) {
      MI_Operation enumeration;
      const MI_Instance *disk = PullDisk(&enumeration, number);
      MI_Operation op = MI_OPERATION_NULL;
      // Each disk gets the method for which its fault was set. The enumeration remains open, since
      // it owns the instance passed as the target.
      MI_Session_Invoke(&session, 0, NULL, kStorageNs, NULL, number == 1 ? u"Online" : u"Offline", disk, NULL,
                        NULL, &op);
      const MI_Instance *out = NULL;
      MI_Result result = MI_RESULT_FAILED;
      ASSERT_EQ(MI_Operation_GetInstance(&op, &out, NULL, &result, NULL, NULL), MI_RESULT_OK);
      ASSERT_NE(out, nullptr);
      MI_Value value;
      // Preset to a type that neither case expects, so that the check for MI_UINT16 below cannot
      // pass by chance.
      MI_Type type = MI_BOOLEAN;
      if (number == 1) {
         EXPECT_EQ(MI_Instance_GetElement(out, u"ReturnValue", &value, &type, NULL, NULL), MI_RESULT_OK);
         EXPECT_EQ(type, MI_UINT16);
         EXPECT_EQ(value.uint16, 0);
      } else {
         EXPECT_EQ(MI_Instance_GetElement(out, u"ReturnValue", &value, &type, NULL, NULL), MI_RESULT_NO_SUCH_PROPERTY);
      }
      MI_Operation_Close(&op);
      MI_Operation_Close(&enumeration);
   }
}

// A fault on one element of disk 4 and how the element then reads. "as" is the type the fault
// imposes and matters for a mistyped element. "type" and "flags" are compared when the read
// succeeds; a missing element has to leave the caller's type alone.
struct ElementFaultCase {
   const char *name;
   const char *element;
   WinsimElementFault fault;
   MI_Type as;
   MI_Result result;
   MI_Type type;
   MI_Uint32 flags;
};

// The rows separate the three faults: a missing element fails the read, a null one succeeds with
// its own type and MI_FLAG_NULL, and a mistyped one succeeds with the imposed type and no flag.
const ElementFaultCase kElementFaultCases[] = {
   ElementFaultCase{ "PathMissing", "Path", WINSIM_ELEMENT_MISSING, MI_BOOLEAN, MI_RESULT_NO_SUCH_PROPERTY, MI_STRING, 0 },
   ElementFaultCase{ "PathNull", "Path", WINSIM_ELEMENT_NULL, MI_BOOLEAN, MI_RESULT_OK, MI_STRING, MI_FLAG_NULL },
   ElementFaultCase{ "BusTypeMistyped", "BusType", WINSIM_ELEMENT_MISTYPED, MI_UINT32, MI_RESULT_OK, MI_UINT32, 0 },
   ElementFaultCase{ "IsOfflineNull", "IsOffline", WINSIM_ELEMENT_NULL, MI_BOOLEAN, MI_RESULT_OK, MI_BOOLEAN, MI_FLAG_NULL },
   ElementFaultCase{ "IsReadOnlyAsText", "IsReadOnly", WINSIM_ELEMENT_MISTYPED, MI_STRING, MI_RESULT_OK, MI_STRING, 0 },
   ElementFaultCase{ "OfflineReasonMissing", "OfflineReason", WINSIM_ELEMENT_MISSING, MI_BOOLEAN, MI_RESULT_NO_SUCH_PROPERTY, MI_UINT16, 0 },
   ElementFaultCase{ "PathAsNumber", "Path", WINSIM_ELEMENT_MISTYPED, MI_UINT32, MI_RESULT_OK, MI_UINT32, 0 },
};

class ElementFaults : public StorageTest, public ::testing::WithParamInterface<ElementFaultCase> {};

TEST_P(ElementFaults, ReadAsTheFaultMakesThem)
{
   const ElementFaultCase &c = GetParam();
   SCOPED_TRACE(c.name);
   OpenMi();
   // Set before the enumeration below is started, so the pulled instance has it.
   ASSERT_TRUE(winsim_storage_set_element_fault(4, c.element, c.fault, c.as));
   MI_Operation op;
   const MI_Instance *disk = PullDisk(&op, 4);
   MI_Value value;
   // The pattern makes leftovers visible: a null element must write zero over the whole value.
   memset(&value, 0x5A, sizeof value);
   // None of the rows expects MI_INSTANCE, so it serves both ways: a good read has to replace it,
   // and a failed one has to keep it.
   MI_Type type = MI_INSTANCE;
   MI_Uint32 flags = 77;
   std::u16string name = Wide(c.element);
   EXPECT_EQ(MI_Instance_GetElement(disk, name.c_str(), &value, &type, &flags, NULL), c.result);
   if (c.result == MI_RESULT_OK) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(flags, c.flags);
      // This has to be asked first. The "PathNull" row also has the type MI_STRING, but its string
      // is NULL and cannot be converted as text.
      if (c.flags == MI_FLAG_NULL) {
         EXPECT_EQ(value.uint64, 0u) << "a null element reads as zero";
      } else if (c.type == MI_STRING) {
         // A boolean mistyped as a string becomes its number in text, so TRUE reads as "1".
         EXPECT_EQ(Utf8(value.string), "1") << "disk 4 is read-only";
      } else if (!strcmp(c.element, "BusType")) {
         // A number keeps its value in the wider type, so what breaks a caller is the unexpected
         // type and not a wrong number.
         EXPECT_EQ(value.uint32, (MI_Uint32)WINSIM_BUS_TYPE_SAS);
      } else {
         EXPECT_EQ(value.uint32, 0u) << "a text mistyped as a number is 0";
      }
   } else {
      EXPECT_EQ(type, MI_INSTANCE);
   }
   /* The other disks are not touched. */
   MI_Operation_Close(&op);
   // The same operation variable starts a second enumeration, which is possible because the first
   // was closed just before.
   const MI_Instance *other = PullDisk(&op, 0);
   EXPECT_EQ(Element(other, "BusType", MI_UINT16).uint16, WINSIM_BUS_TYPE_SAS);
   MI_Operation_Close(&op);
   // WINSIM_ELEMENT_NORMAL takes the fault away again.
   ASSERT_TRUE(winsim_storage_set_element_fault(4, c.element, WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
}

INSTANTIATE_TEST_SUITE_P(Storage, ElementFaults, ::testing::ValuesIn(kElementFaultCases), CaseName<ElementFaultCase>);

// A fault that could have no effect is refused when it is set: no element has the first name, and
// MI_UINT16 is BusType's own type.
TEST_F(StorageTest, ElementFaultsOfNoElementOrOfItsOwnTypeAreRefused)
{
   OpenMi();
   EXPECT_FALSE(winsim_storage_set_element_fault(4, "Colour", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   EXPECT_FALSE(winsim_storage_set_element_fault(4, "BusType", WINSIM_ELEMENT_MISTYPED, MI_UINT16));
}

// A fault on one pull of an enumeration, and what a full pass over the disks then sees. nth counts
// from 1.
struct PullFaultCase {
   const char *name;
   unsigned nth;
   MI_Result result;
   BOOL persistent;
   unsigned delivered;      /* disks delivered by the first enumeration */
   MI_Result lastResult;
   unsigned nullPulls;
   unsigned secondDelivered; /* by the enumeration after it */
};

// A failing third pull comes after two disks, so 2 are delivered. With MI_RESULT_OK the faulty
// pull is merely empty: the second pull gives no instance but the enumeration goes on, so all
// disks still arrive and nullPulls is 1. The pull after the last disk is the final one without an
// instance, and it can fail too, after everything was delivered.
const PullFaultCase kPullFaultCases[] = {
   PullFaultCase{ "FirstPullFails", 1, MI_RESULT_FAILED, FALSE, 0, MI_RESULT_FAILED, 0, kFixtureDiskCount },
   PullFaultCase{ "ThirdPullShutsDown", 3, MI_RESULT_SERVER_IS_SHUTTING_DOWN, FALSE, 2, MI_RESULT_SERVER_IS_SHUTTING_DOWN, 0, kFixtureDiskCount },
   PullFaultCase{ "ThirdPullOnEveryEnumeration", 3, MI_RESULT_FAILED, TRUE, 2, MI_RESULT_FAILED, 0, 2 },
   PullFaultCase{ "SecondPullEmpty", 2, MI_RESULT_OK, FALSE, kFixtureDiskCount, MI_RESULT_OK, 1, kFixtureDiskCount },
   PullFaultCase{ "PastTheLastDisk", kFixtureDiskCount + 1, MI_RESULT_FAILED, FALSE, kFixtureDiskCount, MI_RESULT_FAILED, 0, kFixtureDiskCount },
};

class PullFaults : public StorageTest, public ::testing::WithParamInterface<PullFaultCase> {};

TEST_P(PullFaults, EndOrPassTheEnumeration)
{
   const PullFaultCase &c = GetParam();
   SCOPED_TRACE(c.name);
   OpenMi();
   // A fault that is not persistent is used up by the first enumeration, and a persistent one
   // strikes again in the next.
   winsim_storage_fault_pull(c.nth, c.result, NULL, c.persistent);
   MI_Operation op;
   Enumerate(&op);
   MI_Result last = MI_RESULT_OK;
   unsigned nullPulls = 0;
   std::vector<unsigned> numbers;
   EXPECT_EQ(PullAll(&op, [&](const MI_Instance *d) { numbers.push_back(Element(d, "Number", MI_UINT32).uint32); },
                     &last, &nullPulls),
             c.delivered);
   EXPECT_EQ(last, c.lastResult);
   EXPECT_EQ(nullPulls, c.nullPulls);
   // An empty pull must not swallow the disk that was due: the numbers still run from 0 without a
   // gap.
   for (unsigned i = 0; i < numbers.size(); i++) {
      EXPECT_EQ(numbers[i], i) << "no disk is skipped";
   }
   MI_Operation_Close(&op);
   // Nothing is armed anew here, so this count tells a fault used once from a persistent one.
   Enumerate(&op);
   EXPECT_EQ(PullAll(&op, nullptr), c.secondDelivered);
   MI_Operation_Close(&op);
   // A position of 0 switches the pull fault off.
   winsim_storage_fault_pull(0, MI_RESULT_OK, NULL, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Storage, PullFaults, ::testing::ValuesIn(kPullFaultCases), CaseName<PullFaultCase>);

// The operation is the name under which the call is armed. The test also compares it to find the
// step at which it must expect the failure.
struct ArmedCallCase {
   const char *name;
   const char *operation;
   DWORD code;
};

/* Every call can be failed by the machine's fault injection; what each failure leaves behind. */
const ArmedCallCase kArmedCallCases[] = {
   ArmedCallCase{ "Initialize", "MI_Application_InitializeV1", MI_RESULT_ACCESS_DENIED },
   ArmedCallCase{ "NewSession", "MI_Application_NewSession", MI_RESULT_FAILED },
   ArmedCallCase{ "Enumerate", "MI_Session_EnumerateInstances", MI_RESULT_SERVER_LIMITS_EXCEEDED },
   ArmedCallCase{ "Pull", "MI_Operation_GetInstance", MI_RESULT_FAILED },
   ArmedCallCase{ "GetElement", "MI_Instance_GetElement", MI_RESULT_FAILED },
   ArmedCallCase{ "NewParameterSet", "MI_Application_NewParameterSet", MI_RESULT_SERVER_LIMITS_EXCEEDED },
   ArmedCallCase{ "AddElement", "MI_Instance_AddElement", MI_RESULT_FAILED },
   ArmedCallCase{ "Invoke", "MI_Session_Invoke", MI_RESULT_ACCESS_DENIED },
};

class ArmedCalls : public StorageTest, public ::testing::WithParamInterface<ArmedCallCase> {};

// Walks through the whole chain from application to method call. Before the armed step each
// checked call must succeed; at the armed step the code must arrive in the way that call reports
// errors, and the steps that need its result are skipped. Whatever was opened is closed, so the
// final count is 0 for every case.
TEST_P(ArmedCalls, FailAsTheCallWould)
{
   const ArmedCallCase &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_fault_clear();
   // Puts disk 0 online and writable, so the check after a failed Invoke can tell that
   // "SetAttributes" did not run.
   winsim_storage_set_disk_state(0, FALSE, FALSE, 0);
   // Arms the first call of this name, once. A second call made later in the chain would go
   // through.
   winsim_fault_arm(c.operation, 1, c.code, FALSE);
   MI_Application a = MI_APPLICATION_NULL;
   MI_Result r = MI_Application_InitializeV1(0, NULL, NULL, &a);
   if (!strcmp(c.operation, "MI_Application_InitializeV1")) {
      EXPECT_EQ(r, (MI_Result)c.code);
      EXPECT_EQ(a.ft, nullptr) << "nothing to close";
      EXPECT_EQ(winsim_open_total(), 0);
      // There is no application, so nothing further can be tried and nothing has to be closed.
      return;
   }
   ASSERT_EQ(r, MI_RESULT_OK);
   MI_Session s = MI_SESSION_NULL;
   r = MI_Application_NewSession(&a, NULL, NULL, NULL, NULL, NULL, &s);
   if (!strcmp(c.operation, "MI_Application_NewSession")) {
      EXPECT_EQ(r, (MI_Result)c.code);
      EXPECT_EQ(s.ft, nullptr);
   } else {
      ASSERT_EQ(r, MI_RESULT_OK);
      MI_Operation op = MI_OPERATION_NULL;
      MI_Session_EnumerateInstances(&s, 0, NULL, kStorageNs, u"MSFT_Disk", MI_FALSE, NULL, &op);
      const MI_Instance *disk = NULL;
      MI_Boolean more = MI_FALSE;
      MI_Result result = MI_RESULT_OK;
      // Keeps the return value and the result apart, because the next two cases differ in exactly
      // that: a failed start is reported as a good pull with a bad result, while a failed pull
      // reports the code in both places.
      MI_Result call = MI_Operation_GetInstance(&op, &disk, &more, &result, NULL, NULL);
      if (!strcmp(c.operation, "MI_Session_EnumerateInstances")) {
         EXPECT_EQ(call, MI_RESULT_OK);
         EXPECT_EQ(result, (MI_Result)c.code) << "delivered at the pull";
      } else if (!strcmp(c.operation, "MI_Operation_GetInstance")) {
         EXPECT_EQ(call, (MI_Result)c.code);
         EXPECT_EQ(result, (MI_Result)c.code);
         EXPECT_EQ(disk, nullptr);
         EXPECT_EQ(more, MI_FALSE);
      } else {
         ASSERT_NE(disk, nullptr);
         MI_Value v;
         MI_Result first = MI_Instance_GetElement(disk, u"Path", &v, NULL, NULL, NULL);
         // A failed read affects this one call. The instance stays usable, so the chain goes on
         // with it as a method target.
         EXPECT_EQ(first, !strcmp(c.operation, "MI_Instance_GetElement") ? (MI_Result)c.code : MI_RESULT_OK);
         MI_Instance *params = NULL;
         r = MI_Application_NewParameterSet(&a, NULL, &params);
         if (!strcmp(c.operation, "MI_Application_NewParameterSet")) {
            EXPECT_EQ(r, (MI_Result)c.code);
            EXPECT_EQ(params, nullptr);
         } else {
            ASSERT_EQ(r, MI_RESULT_OK);
            v.boolean = MI_TRUE;
            r = MI_Instance_AddElement(params, u"IsReadOnly", &v, MI_BOOLEAN, 0);
            // After a failed AddElement the set lacks the attribute. The invocation is still made,
            // to show that it can be started and closed, and its result is not judged in that
            // case.
            EXPECT_EQ(r, !strcmp(c.operation, "MI_Instance_AddElement") ? (MI_Result)c.code : MI_RESULT_OK);
            MI_Operation call2 = MI_OPERATION_NULL;
            MI_Session_Invoke(&s, 0, NULL, kStorageNs, NULL, u"SetAttributes", disk, params, NULL, &call2);
            const MI_Instance *out = NULL;
            MI_Result invokeResult = MI_RESULT_OK;
            EXPECT_EQ(MI_Operation_GetInstance(&call2, &out, NULL, &invokeResult, NULL, NULL), MI_RESULT_OK);
            if (!strcmp(c.operation, "MI_Session_Invoke")) {
               EXPECT_EQ(invokeResult, (MI_Result)c.code);
               EXPECT_EQ(out, nullptr);
               // An invocation that fails at its start must not have reached the disk.
               EXPECT_FALSE(DiskInfoGuard(0)->readOnly);
            }
            MI_Operation_Close(&call2);
            MI_Instance_Delete(params);
         }
      }
      // Closed from the inside out: the operation before its session, and the session before its
      // application.
      MI_Operation_Close(&op);
      MI_Session_Close(&s, NULL, NULL);
   }
   MI_Application_Close(&a);
   EXPECT_EQ(winsim_open_total(), 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, ArmedCalls, ::testing::ValuesIn(kArmedCallCases), CaseName<ArmedCallCase>);

// First the rules for a set the caller made, then those for an instance that belongs to an
// operation.
TEST_F(StorageTest, ParameterSetsFollowTheInstanceRules)
{
   OpenMi();
   MI_Instance *params = NULL;
   ASSERT_EQ(MI_Application_NewParameterSet(&app, NULL, &params), MI_RESULT_OK);
   MI_Value value;
   value.boolean = MI_TRUE;
   EXPECT_EQ(MI_Instance_AddElement(params, u"IsReadOnly", &value, MI_BOOLEAN, 0), MI_RESULT_OK);
   // Element names are compared without regard to case when adding too, so this is a duplicate.
   // The value added first stays, as the read of IsReadOnly further down shows.
   EXPECT_EQ(MI_Instance_AddElement(params, u"isreadonly", &value, MI_BOOLEAN, 0), MI_RESULT_ALREADY_EXISTS);
   EXPECT_EQ(MI_Instance_AddElement(params, NULL, &value, MI_BOOLEAN, 0), MI_RESULT_INVALID_PARAMETER);
   value.string = NULL;
   // A NULL string is not taken as a null element by itself. The caller has to say so with
   // MI_FLAG_NULL, and may then pass no value at all.
   EXPECT_EQ(MI_Instance_AddElement(params, u"Guid", &value, MI_STRING, 0), MI_RESULT_INVALID_PARAMETER);
   EXPECT_EQ(MI_Instance_AddElement(params, u"Guid", NULL, MI_STRING, MI_FLAG_NULL), MI_RESULT_OK);
   // Preset to another type, so the read must supply MI_STRING: a null element still has a type.
   MI_Type type = MI_UINT8;
   MI_Uint32 flags = 0;
   EXPECT_EQ(MI_Instance_GetElement(params, u"Guid", &value, &type, &flags, NULL), MI_RESULT_OK);
   EXPECT_EQ(type, MI_STRING);
   EXPECT_EQ(flags, (MI_Uint32)MI_FLAG_NULL);
   EXPECT_EQ(value.string, nullptr);
   EXPECT_EQ(Element(params, "IsReadOnly", MI_BOOLEAN).boolean, MI_TRUE);
   EXPECT_EQ(MI_Instance_Delete(params), MI_RESULT_OK);

   /* Enumerated instances are the operation's: the caller neither changes nor deletes them. */
   MI_Operation op;
   const MI_Instance *disk = PullDisk(&op, 0);
   value.boolean = MI_TRUE;
   EXPECT_EQ(MI_Instance_AddElement(const_cast<MI_Instance *>(disk), u"Extra", &value, MI_BOOLEAN, 0),
             MI_RESULT_NOT_SUPPORTED);
   // Deleting an instance that is not the caller's may be logged by GLib as a critical message.
   // With the mask at G_LOG_FATAL_MASK such a message does not abort the process, as it would if
   // critical messages had been made fatal. The old mask is put back right after the call.
   GLogLevelFlags old = g_log_set_always_fatal((GLogLevelFlags)G_LOG_FATAL_MASK);
   EXPECT_EQ(MI_Instance_Delete(const_cast<MI_Instance *>(disk)), MI_RESULT_INVALID_PARAMETER);
   g_log_set_always_fatal(old);
   EXPECT_EQ(Element(disk, "Number", MI_UINT32).uint32, 0u) << "still the operation's";
   MI_Operation_Close(&op);
}

#if defined(__SANITIZE_ADDRESS__)
/* An enumerated instance is gone with the next pull; using it after that is caught. */
TEST_F(StorageTest, InstanceIsGoneAfterTheNextPull)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   OpenMi();
   // The statement runs in a child process that is expected to die, so the operation it leaves
   // open does not count in this one. PullDisk has made the pull that delivered the first
   // instance; the next pull frees it, and the read after that touches freed memory, which the
   // address sanitizer reports.
   EXPECT_DEATH(
      {
         MI_Operation op;
         const MI_Instance *first = PullDisk(&op, 0);
         const MI_Instance *second = NULL;
         MI_Boolean more;
         MI_Result result;
         MI_Operation_GetInstance(&op, &second, &more, &result, NULL, NULL);
         MI_Value value;
         MI_Instance_GetElement(first, u"Path", &value, NULL, NULL, NULL);
      },
      "heap-use-after-free");
}
#endif

// Compares each disk before and after a driver change. SAS disks get a new identity and come back
// offline and read-only; disks on other buses keep both identity and state.
TEST_F(StorageTest, RebootAfterDriverChangeAppliesSanPolicyToSasDisks)
{
   WinsimDiskInfo *before = NULL;
   unsigned count = 0;
   // The list is a copy that the test owns, so it still shows the old paths and IDs after the
   // reboot. It is freed separately from the later lists.
   before = winsim_storage_list_disks(&count);
   ASSERT_EQ(count, kFixtureDiskCount);

   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();

   WinsimDiskInfo *after = winsim_storage_list_disks(&count);
   ASSERT_EQ(count, kFixtureDiskCount);
   std::set<std::string> ids;
   for (unsigned i = 0; i < count; i++) {
      SCOPED_TRACE(i);
      const WinsimDiskInfo &b = before[i], &a = after[i];
      // The position on the adapter is the hardware's and survives the driver change, which is
      // what lets an old and a new entry be matched as one disk.
      EXPECT_EQ(a.address, b.address);
      EXPECT_EQ(a.parentBus, b.parentBus);
      EXPECT_EQ(a.parentAddress, b.parentAddress);
      EXPECT_STREQ(a.adapter, b.adapter);
      ids.insert(a.instanceId);
      if (b.busType == WINSIM_BUS_TYPE_SAS) {
         EXPECT_TRUE(a.offline);
         EXPECT_TRUE(a.readOnly);
         EXPECT_EQ(a.offlineReason, WINSIM_OFFLINE_REASON_POLICY);
         // The path and the instance ID change together, so software that kept either one can no
         // longer find the disk by it.
         EXPECT_STRNE(a.path, b.path);
         EXPECT_STRNE(a.instanceId, b.instanceId);
         /* The old ID leads nowhere; the new one to a node under the same adapter. */
         DEVINST node = 0, parent = 0, adapter = 0;
         // The converted strings are held in variables because the calls below get pointers into
         // them.
         std::u16string oldId = Wide(b.instanceId), newId = Wide(a.instanceId), adapterId = Wide(a.adapter);
         EXPECT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)oldId.c_str(), 0), (CONFIGRET)CR_NO_SUCH_DEVNODE);
         ASSERT_EQ(CM_Locate_DevNodeW(&node, (DEVINSTID_W)newId.c_str(), 0), (CONFIGRET)CR_SUCCESS);
         ASSERT_EQ(CM_Get_Parent(&parent, node, 0), (CONFIGRET)CR_SUCCESS);
         ASSERT_EQ(CM_Locate_DevNodeW(&adapter, (DEVINSTID_W)adapterId.c_str(), 0), (CONFIGRET)CR_SUCCESS);
         // The new node hangs under the adapter it had before: just the disk's own ID was renewed.
         EXPECT_EQ(parent, adapter);
      } else {
         EXPECT_EQ(a.offline, b.offline);
         EXPECT_EQ(a.readOnly, b.readOnly);
         EXPECT_EQ(a.offlineReason, b.offlineReason);
         EXPECT_STREQ(a.path, b.path);
         EXPECT_STREQ(a.instanceId, b.instanceId);
      }
   }
   EXPECT_EQ(ids.size(), kFixtureDiskCount) << "instance IDs stay unique";
   // count was written again by the second listing. It still fits this list because both counts
   // were checked against the fixture's.
   winsim_storage_free_disks(before, count);

   /* The change is used up: the next reboot changes nothing. */
   char *machine = winsim_save_machine_json();
   // The saved text covers the whole machine, so equality here means that no disk state and no
   // path moves on at a plain reboot.
   winsim_reboot();
   char *again = winsim_save_machine_json();
   EXPECT_STREQ(machine, again);
   g_free(machine);
   g_free(again);
   WinsimDiskInfo *third = winsim_storage_list_disks(&count);
   for (unsigned i = 0; i < count; i++) {
      // Compares the paths with the list taken after the first reboot, which is why that list is
      // freed last.
      EXPECT_STREQ(third[i].path, after[i].path);
   }
   winsim_storage_free_disks(third, count);
   winsim_storage_free_disks(after, count);
}

TEST_F(StorageTest, RebootWithoutDriverChangeChangesNoDisk)
{
   // Sets a state that differs from the fixture's, so a reboot that put the disks back to their
   // starting values would be noticed.
   winsim_storage_set_disk_state(0, TRUE, TRUE, 1);
   char *before = winsim_save_machine_json();
   winsim_reboot();
   char *after = winsim_save_machine_json();
   EXPECT_STREQ(before, after);
   g_free(before);
   g_free(after);
}

/* A plug-in that kept a disk's path, or an object, from before the reboot finds nothing. */
TEST_F(StorageTest, ObjectsFromBeforeARebootAreDead)
{
   // Keeps application, session, operation and instance open across the reboot on purpose.
   OpenMi();
   MI_Operation op;
   const MI_Instance *disk = PullDisk(&op, 0);
   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   // The reboot takes the objects out of the count even though this test has not closed them yet.
   EXPECT_EQ(winsim_open_total(), 0);
   MI_Value value;
   // The instance is still readable memory, since its operation has not been closed, but it
   // answers with a failure and not with the old path.
   EXPECT_EQ(MI_Instance_GetElement(disk, u"Path", &value, NULL, NULL, NULL), MI_RESULT_FAILED);
   MI_Session other = MI_SESSION_NULL;
   EXPECT_EQ(MI_Application_NewSession(&app, NULL, NULL, NULL, NULL, NULL, &other), MI_RESULT_FAILED);
   // Dead objects still have to be closed to give back their memory, and doing so must not push
   // the count below 0.
   MI_Operation_Close(&op);
   CloseMi();
   EXPECT_EQ(winsim_open_total(), 0) << "closing dead objects only frees them";

   /* A new iteration works; SAS disks have new keys, so a kept instance no longer matches. */
   OpenMi();
   MI_Operation fresh;
   // Disk 0 is a SAS disk, so the driver change has brought it back offline.
   EXPECT_EQ(Element(PullDisk(&fresh, 0), "IsOffline", MI_BOOLEAN).boolean, MI_TRUE);
   MI_Operation_Close(&fresh);
}

// Builds its own instance with nothing but the disk's ObjectId. That works as a method target
// while the key is current, and stops working when the reboot gives the disk a new key.
TEST_F(StorageTest, MethodOnADiskWhosePathChangedIsNotFound)
{
   OpenMi();
   MI_Instance *keep = NULL;
   ASSERT_EQ(MI_Application_NewInstance(&app, u"MSFT_Disk", NULL, &keep), MI_RESULT_OK);
   MI_Operation op;
   // Copied as text before the operation is closed, because the instance it was read from goes
   // with the operation.
   std::u16string objectId = Wide(Text(PullDisk(&op, 0), "ObjectId"));
   MI_Operation_Close(&op);
   MI_Value value;
   // value points into objectId and is used again after the reboot, so the string has to stay
   // alive and unchanged until the second AddElement.
   value.string = const_cast<MI_Char *>(objectId.c_str());
   ASSERT_EQ(MI_Instance_AddElement(keep, u"ObjectId", &value, MI_STRING, 0), MI_RESULT_OK);

   /* An instance carrying the disk's key is a disk to act on, as WMI finds targets by key. */
   MI_Operation call = MI_OPERATION_NULL;
   MI_Session_Invoke(&session, 0, NULL, kStorageNs, NULL, u"Offline", keep, NULL, NULL, &call);
   const MI_Instance *out = NULL;
   MI_Result result = MI_RESULT_FAILED;
   EXPECT_EQ(MI_Operation_GetInstance(&call, &out, NULL, &result, NULL, NULL), MI_RESULT_OK);
   EXPECT_EQ(result, MI_RESULT_OK);
   MI_Operation_Close(&call);
   EXPECT_TRUE(DiskInfoGuard(0)->offline);

   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   // Objects from before the reboot are dead, so the instance, the session and the application are
   // all made anew. Otherwise the call below would fail for that reason and not because of the
   // key.
   MI_Instance_Delete(keep);
   CloseMi();
   OpenMi();
   ASSERT_EQ(MI_Application_NewInstance(&app, u"MSFT_Disk", NULL, &keep), MI_RESULT_OK);
   ASSERT_EQ(MI_Instance_AddElement(keep, u"ObjectId", &value, MI_STRING, 0), MI_RESULT_OK);
   call = MI_OPERATION_NULL;
   MI_Session_Invoke(&session, 0, NULL, kStorageNs, NULL, u"Online", keep, NULL, NULL, &call);
   EXPECT_EQ(MI_Operation_GetInstance(&call, &out, NULL, &result, NULL, NULL), MI_RESULT_OK);
   // The same key as before, but no disk has it any more: "Online" changes nothing and the disk
   // stays offline.
   EXPECT_EQ(result, MI_RESULT_NOT_FOUND);
   MI_Operation_Close(&call);
   MI_Instance_Delete(keep);
   EXPECT_TRUE(DiskInfoGuard(0)->offline);
}

TEST_F(StorageTest, MachineFileRoundTrip)
{
   // Sets up at least one of each kind of state and fault the machine file is expected to carry,
   // on several disks, so that a member lost in saving or loading changes the text or the
   // behaviour below.
   winsim_storage_set_disk_state(3, TRUE, FALSE, 3);
   ASSERT_TRUE(winsim_storage_refuse_method(1, "Online", 41001));
   ASSERT_TRUE(winsim_storage_fail_method(2, "SetAttributes", MI_RESULT_ACCESS_DENIED, "denied"));
   ASSERT_TRUE(winsim_storage_drop_result_instance(2, "Offline", TRUE));
   ASSERT_TRUE(winsim_storage_set_return_value_fault(0, "Online", WINSIM_ELEMENT_NULL, MI_BOOLEAN));
   ASSERT_TRUE(winsim_storage_set_element_fault(0, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   ASSERT_TRUE(winsim_storage_set_element_fault(0, "BusType", WINSIM_ELEMENT_MISTYPED, MI_UINT32));
   ASSERT_TRUE(winsim_storage_remove_device_property(SATA_ADAPTER, &DEVPKEY_Device_BusNumber));
   ASSERT_TRUE(winsim_storage_remove_disk_node(3));
   winsim_storage_fault_pull(2, MI_RESULT_FAILED, "pull broke", TRUE);
   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();   /* paths and seed move on */

   char *saved = winsim_save_machine_json();
   winsim_reset();
   // The reset leaves no disks, so everything compared after the load was read from the text.
   EXPECT_EQ(winsim_storage_disk_count(), 0u);
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(saved, strlen(saved), &error)) << error;
   char *again = winsim_save_machine_json();
   // Equal text proves that saving is stable, but a member that the writer leaves out would go
   // unnoticed in it. The calls below therefore try the faults themselves.
   EXPECT_STREQ(saved, again);
   g_free(again);

   /* The faults came back with the file, and they act. */
   OpenMi();
   MI_Uint32 rv = 0;
   // The saved pull fault strikes the second pull of every enumeration. Disk 1 comes with the
   // second pull, so with the fault in place no disk beyond 0 could be reached.
   winsim_storage_fault_pull(0, MI_RESULT_OK, NULL, FALSE);
   EXPECT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(rv, 41001u);
   std::string text;
   // No parameter set is passed, and still the stored failure is what comes back, with its text.
   EXPECT_EQ(InvokeOnDisk(2, u"SetAttributes", NULL, &rv, &text), MI_RESULT_ACCESS_DENIED);
   EXPECT_EQ(text, "denied");
   MI_Operation op;
   const MI_Instance *disk = PullDisk(&op, 0);
   MI_Value value;
   EXPECT_EQ(MI_Instance_GetElement(disk, u"IsOffline", &value, NULL, NULL, NULL), MI_RESULT_NO_SUCH_PROPERTY);
   MI_Operation_Close(&op);

   /* New disks after the loaded reboot get paths no earlier disk had. */
   WinsimDiskSpec spec = { SAS_ADAPTER, 0x000400, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
   // The new disk gets the next free number, which equals the count before it was added. The call
   // would give -1 if its instance ID were already in use.
   EXPECT_EQ(winsim_storage_add_disk(&spec), (int)kFixtureDiskCount);
   g_free(saved);
}

// A machine file with a mistake and the message expected for it.
struct MalformedCase {
   const char *name;
   const char *json;
   const char *message;
};

// The message names the first mistake in document order: in "DiskWithoutBusType" the third disk's
// 70000 is wrong too, but disks[0] is reported. With the first disk in order, the same 70000 is
// reported as disks[2]. Adapter IDs are compared without regard to case, so A\1 and a\1 collide.
// For the online reason the text "null" is accepted, but a JSON null is not.
const MalformedCase kMalformedCases[] = {
   MalformedCase{ "AdaptersNotAnArray", R"({"adapters": {}})", "adapters: expected an array" },
   MalformedCase{ "AdapterNotAnObject", R"({"adapters": [ 5 ]})", "adapters[0]: expected an object" },
   MalformedCase{ "AdapterWithoutId", R"({"adapters": [ {"busNumber": 1} ]})", "adapters[0].instanceId: missing" },
   MalformedCase{ "NegativeBusNumber", R"({"adapters": [ {"instanceId": "A\\1", "busNumber": -1} ]})",
     "adapters[0].busNumber: expected an integer 0-4294967295 or null" },
   MalformedCase{ "AdapterIdTwice", R"({"adapters": [ {"instanceId": "A\\1"}, {"instanceId": "a\\1"} ]})",
     "adapters[1].instanceId: already a device node's instance ID" },
   MalformedCase{ "AdapterTypo", R"({"adapters": [ {"instanceId": "A\\1", "colour": 1} ]})", "adapters[0].colour: unknown member (known: instanceId, busNumber, address)" },
   MalformedCase{ "DiskWithoutBusType", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1},
                       {"adapter": "A\\1", "address": 2, "busType": 10},
                       {"adapter": "A\\1", "address": 3, "busType": 70000} ]})",
     "disks[0].busType: missing" },
   MalformedCase{ "BusTypeTooLarge", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 2, "busType": 10},
                       {"adapter": "A\\1", "address": 1, "busType": 10},
                       {"adapter": "A\\1", "address": 3, "busType": 70000} ]})",
     "disks[2].busType: expected an integer 0-65535" },
   MalformedCase{ "NoSuchAdapter", R"({"disks": [ {"adapter": "B\\2", "address": 1, "busType": 10} ]})",
     "disks[0].adapter: no such adapter in \"adapters\"" },
   MalformedCase{ "DiskIdTwice", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10},
                       {"adapter": "A\\1", "address": 1, "busType": 10} ]})",
     "disks[1].address: its device instance ID is already a node's" },
   MalformedCase{ "OfflineNotABool", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10,
                       "offline": 1} ]})",
     "disks[0].offline: expected true or false" },
   MalformedCase{ "RefuseUnknownMethod", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10,
                       "refuse": {"Format": 4}} ]})",
     "disks[0].refuse.Format: unknown member (known: SetAttributes, Online, Offline)" },
   MalformedCase{ "ElementOfItsOwnType", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10,
                       "elements": {"BusType": {"type": 3}}} ]})",
     "disks[0].elements.BusType: expected \"missing\", \"null\" or {\"type\": an MI type 0-13 other than its own}" },
   MalformedCase{ "FailWithoutResult", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10,
                       "fail": {"Online": {"message": "x"}}} ]})",
     "disks[0].fail.Online.result: missing" },
   MalformedCase{ "NoResultInstanceNotAName", R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [ {"adapter": "A\\1", "address": 1, "busType": 10,
                       "noResultInstance": ["Online", 3]} ]})",
     "disks[0].noResultInstance[1]: expected a method name" },
   MalformedCase{ "PullFaultWithoutNth", R"({"storage": {"pullFault": {"result": 1}}})", "storage.pullFault.nth: missing" },
   MalformedCase{ "OnlineReasonOne", R"({"storage": {"onlineOfflineReason": 1}})", "storage.onlineOfflineReason: expected \"null\", 0 or \"kept\"" },
   MalformedCase{ "OnlineReasonNull", R"({"storage": {"onlineOfflineReason": null}})", "storage.onlineOfflineReason: expected \"null\", 0 or \"kept\"" },
};

class MalformedFiles : public StorageTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFiles, AreRefusedNamingThePlace)
{
   const MalformedCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // Saved before the attempt, since some of these files have good adapters and disks ahead of the
   // mistake, and those must not be left in the machine.
   char *before = winsim_save_machine_json();
   char *error = NULL;
   EXPECT_FALSE(winsim_load_machine_json(c.json, strlen(c.json), &error)) << c.json;
   EXPECT_EQ(RefusalText(error), c.message);
   // The message belongs to the caller and is freed after it has been compared.
   g_free(error);
   char *now = winsim_save_machine_json();
   EXPECT_STREQ(now, before) << "a refused file leaves the machine as it was";
   g_free(now);
   g_free(before);
   EXPECT_EQ(winsim_open_counts().miOperations, 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, MalformedFiles, ::testing::ValuesIn(kMalformedCases), CaseName<MalformedCase>);

// A "storage" object for the machine file and how an online disk's OfflineReason then reads: null,
// 0 or kept.
struct OnlineReasonCase {
   const char *name;
   const char *storage;
   bool onlineNull;
   bool kept = false;   /* an online disk keeps the reason it had offline */
   const char *saved = NULL;   /* the switch as the machine file keeps it; NULL: absent */
};

class OnlineReasons : public StorageTest, public ::testing::WithParamInterface<OnlineReasonCase> {};

/* Windows defines OfflineReason only while IsOffline is TRUE; a machine file can make it 0. */
TEST_P(OnlineReasons, OnlineDiskHasANullOfflineReasonUnlessTheMachineFileSaysZero)
{
   const OnlineReasonCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // Makes three disks: 0 is online, 1 is offline with reason 1, and 2 is online with a type fault
   // on OfflineReason. The raw string stops right before the value of "storage", which is added
   // from the case together with the closing brace.
   std::string json = R"({"adapters": [ {"instanceId": "A\\1"} ], "disks": [
                          {"adapter": "A\\1", "address": 1, "busType": 10},
                          {"adapter": "A\\1", "address": 2, "busType": 10, "offline": true, "offlineReason": 1},
                          {"adapter": "A\\1", "address": 3, "busType": 10,
                           "elements": {"OfflineReason": {"type": 5}}} ], "storage": )" +
                      std::string(c.storage) + "}";
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(json.data(), json.size(), &error)) << error;
   OpenMi();
   /* Reads disk n's OfflineReason: its type, flags and number. */
   auto reason = [this](unsigned n, MI_Type *type, MI_Uint32 *flags) {
      MI_Operation op;
      const MI_Instance *disk = PullDisk(&op, n);
      MI_Value value;
      // Filled with a pattern, so a reason of 0 has to be written by the read even when the
      // element is null.
      memset(&value, 0x5A, sizeof value);
      EXPECT_EQ(MI_Instance_GetElement(disk, u"OfflineReason", &value, type, flags, NULL), MI_RESULT_OK);
      MI_Operation_Close(&op);
      // The value may be read after the operation is closed because it is a number copied into the
      // union, not a pointer. The member is chosen by type, since the fault on disk 2 makes the
      // element 32 bits wide.
      return *type == MI_UINT16 ? value.uint16 : value.uint32;
   };
   MI_Type type = MI_INSTANCE;
   MI_Uint32 flags = 99;
   // The number is 0 in all the cases; what the setting changes for a disk that was never offline
   // is the null flag alone.
   EXPECT_EQ(reason(0, &type, &flags), 0u);
   EXPECT_EQ(type, MI_UINT16);
   EXPECT_EQ(flags, c.onlineNull ? (MI_Uint32)MI_FLAG_NULL : 0u);
   EXPECT_EQ(reason(1, &type, &flags), 1u);
   EXPECT_EQ(flags, 0u) << "an offline disk has its reason";
   // Called for the type and flags it fills in. The fault takes precedence over the setting:
   // although disk 2 is online, the element is not null.
   reason(2, &type, &flags);
   EXPECT_EQ(type, MI_UINT32) << "an element fault on it still holds";
   EXPECT_EQ(flags, 0u);

   /* Taken offline the disk has a reason; brought back online it has none again, or keeps it. */
   MI_Uint32 rv = 1;
   ASSERT_EQ(InvokeOnDisk(0, u"Offline", NULL, &rv), MI_RESULT_OK);
   EXPECT_EQ(reason(0, &type, &flags), (unsigned)WINSIM_OFFLINE_REASON_POLICY);
   EXPECT_EQ(flags, 0u);
   ASSERT_EQ(InvokeOnDisk(1, u"Online", NULL, &rv), MI_RESULT_OK);
   // Disk 1 went offline with reason 1. With "kept" it still reads 1 when online, without the null
   // flag; otherwise the number goes back to 0, and the flag tells null from zero.
   EXPECT_EQ(reason(1, &type, &flags), c.kept ? 1u : 0u);
   EXPECT_EQ(flags, c.onlineNull ? (MI_Uint32)MI_FLAG_NULL : 0u);
   CloseMi();

   /* The switch survives the machine file. */
   char *saved = winsim_save_machine_json();
   // A setting equal to the default is left out of the file, so the "NoSetting" and "Null" cases
   // both expect the member to be absent.
   if (c.saved != NULL) {
      EXPECT_NE(strstr(saved, c.saved), nullptr) << saved;
   } else {
      EXPECT_EQ(strstr(saved, "onlineOfflineReason"), nullptr) << saved;
   }
   winsim_storage_set_online_offline_reason(c.onlineNull);
   // Loads over the machine that is already there, without a reset, and must end with the same
   // text: a load replaces the disks and does not add to them.
   ASSERT_TRUE(winsim_load_machine_json(saved, strlen(saved), &error)) << error;
   char *again = winsim_save_machine_json();
   EXPECT_STREQ(again, saved);
   g_free(again);
   g_free(saved);
}

// The last two values of a case have defaults: an online disk does not keep its reason, and the
// switch is not in the saved file.
INSTANTIATE_TEST_SUITE_P(Storage, OnlineReasons,
                         ::testing::Values(OnlineReasonCase{ "NoSetting", "{}", true },
                                           OnlineReasonCase{ "Null", R"({"onlineOfflineReason": "null"})", true },
                                           OnlineReasonCase{ "Zero", R"({"onlineOfflineReason": 0})", false, false,
                                                             "\"onlineOfflineReason\" : 0" },
                                           OnlineReasonCase{ "Kept", R"({"onlineOfflineReason": "kept"})", false, true,
                                                             "\"onlineOfflineReason\" : \"kept\"" }),
                         CaseName<OnlineReasonCase>);

/* The control call sets it too; a reset brings the default back. */
TEST_F(StorageTest, TheControlCallMakesAnOnlineDisksOfflineReasonZero)
{
   // FALSE means "not null", so an online disk reads as a plain 0 with no flag, like 0 in the
   // machine file.
   winsim_storage_set_online_offline_reason(FALSE);
   OpenMi();
   MI_Type type = MI_INSTANCE;
   MI_Uint32 flags = 99;
   MI_Operation op;
   const MI_Instance *disk = PullDisk(&op, 0);
   MI_Value value;
   EXPECT_EQ(MI_Instance_GetElement(disk, u"OfflineReason", &value, &type, &flags, NULL), MI_RESULT_OK);
   EXPECT_EQ(flags, 0u);
   MI_Operation_Close(&op);
}

// Leaves out what the file may leave out, and shows how a path is built from the members that are
// given.
TEST_F(StorageTest, MachineFileDefaultsAndNulls)
{
   // The disk names its adapter in lower case and is still matched to it. The adapter's address is
   // null, which is not the same as 0: the property will not exist at all.
   const char *json = R"({"adapters": [ {"instanceId": "PCI\\VEN_KVXS\\4&1&0&00", "busNumber": 3, "address": null} ],
                          "disks": [ {"adapter": "pci\\ven_kvxs\\4&1&0&00", "address": 256, "busType": 10} ]})";
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(json, strlen(json), &error)) << error;
   DiskInfoGuard d(0);
   EXPECT_FALSE(d->offline);
   EXPECT_FALSE(d->readOnly);
   EXPECT_EQ(d->offlineReason, 0);
   EXPECT_EQ(std::string(d->path).rfind("\\\\?\\scsi#disk&ven_kvx&prod_virtual_disk#5&", 0), 0u);
   // The end of the path carries the disk's address in six hexadecimal digits: 256 is 0x100, so it
   // reads 000100.
   std::string tail = "&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
   std::string path = d->path;
   // Without this check a shorter path would make the subtraction below wrap round.
   ASSERT_GT(path.size(), tail.size());
   EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
   DEVINST adapter = 0;
   std::u16string id = u"PCI\\VEN_KVXS\\4&1&0&00";
   ASSERT_EQ(CM_Locate_DevNodeW(&adapter, (DEVINSTID_W)id.c_str(), 0), (CONFIGRET)CR_SUCCESS);
   DEVPROPTYPE type;
   DWORD value = 0;
   ULONG size = sizeof value;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(adapter, &DEVPKEY_Device_Address, &type, (PBYTE)&value, &size, 0),
             (CONFIGRET)CR_NO_SUCH_VALUE);
   // The call takes the buffer size in and gives a size back, so it is set again before the second
   // query.
   size = sizeof value;
   EXPECT_EQ(CM_Get_DevNode_PropertyW(adapter, &DEVPKEY_Device_BusNumber, &type, (PBYTE)&value, &size, 0),
             (CONFIGRET)CR_SUCCESS);
   EXPECT_EQ(value, 3u);
}

TEST_F(StorageTest, AddingRefusesWhatCannotBe)
{
   // An adapter's ID must be new, not empty and short enough for a device instance ID; a string of
   // 200 characters is already too long.
   EXPECT_FALSE(winsim_storage_add_adapter(SAS_ADAPTER, 9, 9)) << "already there";
   EXPECT_FALSE(winsim_storage_add_adapter("", 0, 0));
   EXPECT_FALSE(winsim_storage_add_adapter(std::string(200, 'A').c_str(), 0, 0));
   WinsimDiskSpec spec = { "PCI\\NONE", 1, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
   EXPECT_EQ(winsim_storage_add_disk(&spec), -1);
   spec.adapter = SAS_ADAPTER;
   // The adapter now exists, but a fixture disk sits at this address and would get the same
   // identity.
   spec.address = 0x000100;
   EXPECT_EQ(winsim_storage_add_disk(&spec), -1) << "the same adapter and address";
   // The instance ID is taken from the path up to its last '#'. Here the long part lies before
   // that, so it ends up in the ID.
   std::string longPath = "\\\\?\\scsi#" + std::string(200, 'x') + "#u#{g}";
   spec.path = longPath.c_str();
   EXPECT_EQ(winsim_storage_add_disk(&spec), -1) << "its instance ID is too long";
   /* A long path is fine while its instance ID is short: everything after the last '#' goes. */
   longPath = "\\\\?\\scsi#disk#77#" + std::string(2000, 'y');
   // The pointer has to be taken again, because giving longPath a new text may have moved its
   // buffer.
   spec.path = longPath.c_str();
   int index = winsim_storage_add_disk(&spec);
   ASSERT_EQ(index, (int)kFixtureDiskCount);
   EXPECT_STREQ(DiskInfoGuard(index)->instanceId, "SCSI\\DISK\\77");
   // One more than the fixture has: the refused attempts above left no disk behind.
   EXPECT_EQ(winsim_storage_disk_count(), kFixtureDiskCount + 1);
}

// Each thread has its own application, session and operations; what they share is the machine's
// disks, which both enumerate and change at the same time.
TEST_F(StorageTest, TwoIterationsOnTwoThreads)
{
   auto iterate = [](unsigned *seen) {
      for (int round = 0; round < 20; round++) {
         MI_Application a = MI_APPLICATION_NULL;
         MI_Session s = MI_SESSION_NULL;
         MI_Operation op = MI_OPERATION_NULL;
         // On a failure the thread gives up early. Its count then stays below the expected number,
         // so the failure shows after the joins without a check inside the thread.
         if (MI_Application_InitializeV1(0, NULL, NULL, &a) != MI_RESULT_OK ||
             MI_Application_NewSession(&a, NULL, NULL, NULL, NULL, NULL, &s) != MI_RESULT_OK) {
            return;
         }
         MI_Session_EnumerateInstances(&s, 0, NULL, kStorageNs, u"MSFT_Disk", MI_FALSE, NULL, &op);
         MI_Boolean more = MI_TRUE;
         while (more) {
            const MI_Instance *disk = NULL;
            MI_Result result;
            if (MI_Operation_GetInstance(&op, &disk, &more, &result, NULL, NULL) != MI_RESULT_OK) {
               break;
            }
            MI_Value value;
            MI_Type type;
            // Counts a disk when its path can be read and begins as a device path does, so an
            // instance spoiled by the other thread's changes would be missing from the total.
            if (disk != NULL && MI_Instance_GetElement(disk, u"Path", &value, &type, NULL, NULL) == MI_RESULT_OK &&
                value.string != NULL && value.string[0] == u'\\') {
               (*seen)++;
            }
            if (disk != NULL) {
               /* Change the disk under the other thread's enumeration. */
               MI_Operation call = MI_OPERATION_NULL;
               // Even rounds take the disks offline and odd rounds bring them online. Whether a
               // call succeeds is not checked, since the point is to change disks while
               // enumerations are running.
               MI_Session_Invoke(&s, 0, NULL, kStorageNs, NULL, round % 2 ? u"Online" : u"Offline", disk, NULL,
                                 NULL, &call);
               const MI_Instance *out;
               // NULL is passed for the more flag, so the one that controls the enumeration's loop
               // is not overwritten by this pull.
               MI_Operation_GetInstance(&call, &out, NULL, &result, NULL, NULL);
               MI_Operation_Close(&call);
            }
         }
         MI_Operation_Close(&op);
         MI_Session_Close(&s, NULL, NULL);
         MI_Application_Close(&a);
      }
   };
   unsigned seenA = 0, seenB = 0;
   // Each thread writes to its own counter, and both are read after the joins, so the counting
   // needs no lock.
   std::thread a(iterate, &seenA), b(iterate, &seenB);
   a.join();
   b.join();
   // Twenty rounds over five disks make 100 per thread: the state changes must neither hide a disk
   // from an enumeration nor deliver it twice.
   EXPECT_EQ(seenA, 20 * kFixtureDiskCount);
   EXPECT_EQ(seenB, 20 * kFixtureDiskCount);
   EXPECT_EQ(winsim_open_total(), 0);
}

TEST_F(StorageTest, BigMachine)
{
   // Removes the fixture's disks, so the numbers below come from the populated ones alone: 8
   // adapters with 512 disks each make 4096.
   winsim_reset();
   ASSERT_TRUE(winsim_storage_populate(8, 512, WINSIM_BUS_TYPE_SAS));
   ASSERT_EQ(winsim_storage_disk_count(), 4096u);
   winsim_storage_set_driver_changed(TRUE);
   // The reboot after a driver change renews the paths of all these SAS disks at once, which puts
   // their uniqueness to a harder test than five disks can.
   winsim_reboot();
   OpenMi();
   MI_Operation op;
   Enumerate(&op);
   std::set<std::string> paths;
   EXPECT_EQ(PullAll(&op, [&](const MI_Instance *d) { paths.insert(Text(d, "Path")); }), 4096u);
   EXPECT_EQ(paths.size(), 4096u);
   MI_Operation_Close(&op);
   unsigned count = 0;
   WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
   ASSERT_EQ(count, 4096u);
   // Disks are numbered adapter by adapter: 4095 is 7 * 512 + 511, so the last disk is number 511
   // on adapter 7. Bus numbers go up by 1 per adapter, adapter addresses by 16 and disk addresses
   // by 0x100.
   EXPECT_EQ(disks[4095].parentBus, 7u);
   EXPECT_EQ(disks[4095].parentAddress, 7u * 16);
   EXPECT_EQ(disks[4095].address, 511u * 0x100);
   EXPECT_TRUE(disks[4095].offline);
   winsim_storage_free_disks(disks, count);
}

} // namespace
