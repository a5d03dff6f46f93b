/*
 * miTablesTest.cpp --
 *
 *    The management interface's function tables in Windows' layout: the entries the machine
 *    does not carry out answer MI_RESULT_NOT_SUPPORTED with their out arguments cleared (an
 *    operation they start delivers it at its pull and closes like any other), and the helpers
 *    reach the entries Windows' helpers reach.
 */

#include "storageFixture.h"

#include <functional>
#include <string.h>

namespace {

using MiTablesTest = StorageFixture;

// One row of the table: a table entry wrapped so that entries of the application, the instance and
// the operation all share one signature. Each wrapper uses the object it needs and ignores the
// other two, which lets a single loop check them all.
struct UnsupportedEntry {
   const char *name;
   /* Calls the entry with every out argument filled with 0xAB; returns its result. */
   std::function<MI_Result(MI_Application *, MI_Instance *, MI_Operation *, void *out)> call;
   // How many bytes of `out` the entry has to clear, at most the size of the loop's buffer. It is
   // 0 for an entry without an out argument, such as Cancel; memcmp over 0 bytes is equal, so
   // there only the result counts.
   size_t outSize;
};

TEST_F(MiTablesTest, EntriesTheMachineLacksAnswerNotSupportedAndClearTheirOutArguments)
{
   OpenMi();
   MI_Instance *instance = NULL;
   ASSERT_EQ(MI_Application_NewInstance(&app, u"MSFT_Disk", NULL, &instance), MI_RESULT_OK);
   MI_Operation op;
   // Started but not pulled yet, so GetSession and Cancel below act on an operation whose disks
   // are all still to be delivered.
   Enumerate(&op);
   const UnsupportedEntry entries[] = {
      { "Instance.Clone", [](MI_Application *, MI_Instance *i, MI_Operation *, void *out) {
          return i->ft->Clone(i, static_cast<MI_Instance **>(out)); }, sizeof(MI_Instance *) },
      { "Instance.IsA", [](MI_Application *, MI_Instance *i, MI_Operation *, void *out) {
          return i->ft->IsA(i, NULL, static_cast<MI_Boolean *>(out)); }, sizeof(MI_Boolean) },
      { "Instance.GetClassName", [](MI_Application *, MI_Instance *i, MI_Operation *, void *out) {
          return i->ft->GetClassName(i, static_cast<const MI_Char **>(out)); }, sizeof(MI_Char *) },
      { "Instance.GetElementCount", [](MI_Application *, MI_Instance *i, MI_Operation *, void *out) {
          return i->ft->GetElementCount(i, static_cast<MI_Uint32 *>(out)); }, sizeof(MI_Uint32) },
      { "Instance.GetClass", [](MI_Application *, MI_Instance *i, MI_Operation *, void *out) {
          return i->ft->GetClass(i, static_cast<MI_Class **>(out)); }, sizeof(MI_Class *) },
      { "Instance.SetElement", [](MI_Application *, MI_Instance *i, MI_Operation *, void *) {
          MI_Value v = {};
          return i->ft->SetElement(i, u"Number", &v, MI_UINT32, 0); }, 0 },
      { "Instance.ClearElement", [](MI_Application *, MI_Instance *i, MI_Operation *, void *) {
          return i->ft->ClearElement(i, u"Number"); }, 0 },
      { "Application.NewOperationOptions", [](MI_Application *a, MI_Instance *, MI_Operation *, void *out) {
          return a->ft->NewOperationOptions(a, MI_FALSE, static_cast<MI_OperationOptions *>(out)); },
        sizeof(MI_OperationOptions) },
      { "Application.NewDestinationOptions", [](MI_Application *a, MI_Instance *, MI_Operation *, void *out) {
          return a->ft->NewDestinationOptions(a, static_cast<MI_DestinationOptions *>(out)); },
        sizeof(MI_DestinationOptions) },
      { "Application.NewSerializer", [](MI_Application *a, MI_Instance *, MI_Operation *, void *out) {
          return a->ft->NewSerializer(a, 0, NULL, static_cast<MI_Serializer *>(out)); }, sizeof(MI_Serializer) },
      { "Application.NewClass", [](MI_Application *a, MI_Instance *, MI_Operation *, void *out) {
          return a->ft->NewClass(a, NULL, NULL, NULL, static_cast<MI_Class **>(out)); }, sizeof(MI_Class *) },
      { "Operation.GetSession", [](MI_Application *, MI_Instance *, MI_Operation *o, void *out) {
          return o->ft->GetSession(o, static_cast<MI_Session *>(out)); }, sizeof(MI_Session) },
      { "Operation.Cancel", [](MI_Application *, MI_Instance *, MI_Operation *o, void *) {
          // The refused cancel must leave the operation running: the pull after the loop still
          // expects every fixture disk.
          return o->ft->Cancel(o, MI_REASON_NONE); }, 0 },
   };
   for (const UnsupportedEntry &entry : entries) {
      SCOPED_TRACE(entry.name);
      // Every row writes into this one buffer, so it has to hold the largest out argument in the
      // table; a row with a bigger type needs a bigger buffer.
      unsigned char out[sizeof(MI_DestinationOptions)];
      // Filled anew for each row, so zeros found afterwards were written by this entry and not by
      // the one before. An MI_Boolean left alone would still read 0xAB.
      memset(out, 0xAB, sizeof out);
      EXPECT_EQ(MI_RESULT_NOT_SUPPORTED, entry.call(&app, instance, &op, out));
      unsigned char zero[sizeof out] = {};
      // Only the argument's own bytes are compared; those behind it keep the 0xAB fill.
      EXPECT_EQ(0, memcmp(out, zero, entry.outSize));
   }
   /* The objects the entries were called on are as they were. */
   EXPECT_EQ(kFixtureDiskCount, PullAll(&op, nullptr));
   EXPECT_EQ(MI_RESULT_OK, MI_Operation_Close(&op));
   EXPECT_EQ(MI_RESULT_OK, MI_Instance_Delete(instance));
   CloseMi();
   // With the operation, the instance and the application released, a total of 0 shows that no
   // refused entry left a counted object behind.
   EXPECT_EQ(0, winsim_open_total());
}

TEST_F(MiTablesTest, SessionOperationsTheMachineLacksDeliverNotSupportedAtTheirPull)
{
   OpenMi();
   // These entries return nothing, so a start has no result to refuse with; the operation it fills
   // in has to carry the refusal.
   const std::function<void(MI_Session *, MI_Operation *)> starts[] = {
      [](MI_Session *s, MI_Operation *o) { s->ft->GetInstance(s, 0, NULL, kStorageNs, NULL, NULL, o); },
      [](MI_Session *s, MI_Operation *o) { s->ft->ModifyInstance(s, 0, NULL, kStorageNs, NULL, NULL, o); },
      [](MI_Session *s, MI_Operation *o) { s->ft->CreateInstance(s, 0, NULL, kStorageNs, NULL, NULL, o); },
      [](MI_Session *s, MI_Operation *o) { s->ft->DeleteInstance(s, 0, NULL, kStorageNs, NULL, NULL, o); },
      [](MI_Session *s, MI_Operation *o) {
         s->ft->QueryInstances(s, 0, NULL, kStorageNs, u"WQL", u"SELECT * FROM MSFT_Disk", NULL, o); },
      [](MI_Session *s, MI_Operation *o) { s->ft->GetClass(s, 0, NULL, kStorageNs, u"MSFT_Disk", NULL, o); },
      [](MI_Session *s, MI_Operation *o) { s->ft->TestConnection(s, 0, NULL, o); },
   };
   for (size_t i = 0; i < sizeof starts / sizeof starts[0]; i++) {
      SCOPED_TRACE(i);
      MI_Operation op = MI_OPERATION_NULL;
      starts[i](&session, &op);
      // Fatal on failure, since the pull and the close below both work on this operation.
      ASSERT_NE(nullptr, op.ft);
      EXPECT_EQ(1, winsim_open_counts().miOperations);
      const MI_Instance *instance = NULL;
      // `more` and `result` start as the opposite of what is expected, so the pull must have
      // written both.
      MI_Boolean more = MI_TRUE;
      MI_Result result = MI_RESULT_OK;
      // Two results are in play: the returned one says the pull itself worked, while `result`
      // holds the outcome of the operation. With `more` false, this one pull finishes it.
      EXPECT_EQ(MI_RESULT_OK, MI_Operation_GetInstance(&op, &instance, &more, &result, NULL, NULL));
      EXPECT_EQ(MI_RESULT_NOT_SUPPORTED, result);
      EXPECT_EQ(nullptr, instance);
      EXPECT_EQ(MI_FALSE, more);
      EXPECT_EQ(MI_RESULT_OK, MI_Operation_Close(&op));
      // Back to 0 in each round, which the next round's expectation of exactly 1 open operation
      // relies on.
      EXPECT_EQ(0, winsim_open_counts().miOperations);
   }
}

/* Windows' helper makes a method's parameters with NewInstance of class "Parameters"; the gate
   counts that under the helper's name, any other class under NewInstance's. */
TEST_F(MiTablesTest, NewParameterSetIsNewInstanceOfClassParameters)
{
   OpenMi();
   // Clears what opening the application and session may have counted, so the counts below come
   // from this test's calls alone.
   winsim_calls_reset();
   MI_Instance *params = NULL, *direct = NULL, *other = NULL;
   ASSERT_EQ(MI_RESULT_OK, MI_Application_NewParameterSet(&app, NULL, &params));
   // Goes straight through the function table, without the helper, and is still counted as a
   // parameter set because of its class name.
   ASSERT_EQ(MI_RESULT_OK, app.ft->NewInstance(&app, u"Parameters", NULL, &direct));
   ASSERT_EQ(MI_RESULT_OK, MI_Application_NewInstance(&app, u"MSFT_Disk", NULL, &other));
   // 2 are `params` and `direct`; the 1 under NewInstance is `other`, of class MSFT_Disk.
   EXPECT_EQ(2u, winsim_calls_of("MI_Application_NewParameterSet"));
   EXPECT_EQ(1u, winsim_calls_of("MI_Application_NewInstance"));
   EXPECT_EQ(3, winsim_open_counts().miInstances);
   for (MI_Instance *instance : { params, direct, other }) {
      EXPECT_EQ(MI_RESULT_OK, MI_Instance_Delete(instance));
   }

   /* An empty application: no call, no instance. */
   MI_Application empty = MI_APPLICATION_NULL;
   // Any non-null address will do, as it is never dereferenced; it shows that the helper clears
   // the out argument even when it fails.
   MI_Instance *none = reinterpret_cast<MI_Instance *>(&empty);
   EXPECT_EQ(MI_RESULT_INVALID_PARAMETER, MI_Application_NewParameterSet(&empty, NULL, &none));
   EXPECT_EQ(nullptr, none);
   // Still 2: the failed helper call never reached the counting.
   EXPECT_EQ(2u, winsim_calls_of("MI_Application_NewParameterSet"));
}

/* An empty session's close still runs the completion callback, and then answers success. */
TEST_F(MiTablesTest, EmptySessionCloseRunsItsCompletion)
{
   MI_Session empty = MI_SESSION_NULL;
   int completions = 0;
   // The context is the counter itself, so a completion run twice, or with another context, would
   // show in the check below.
   EXPECT_EQ(MI_RESULT_OK, MI_Session_Close(&empty, &completions, [](void *c) { ++*static_cast<int *>(c); }));
   EXPECT_EQ(1, completions);
   // Without a callback there is nothing to complete, and closing the same empty session is an
   // invalid parameter instead of a success.
   EXPECT_EQ(MI_RESULT_INVALID_PARAMETER, MI_Session_Close(&empty, NULL, NULL));
}

} // namespace
