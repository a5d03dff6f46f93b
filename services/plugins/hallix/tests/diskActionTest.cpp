/*
 * diskActionTest.cpp --
 *
 *    The two actions on a disk, "SetAttributes" and "Online"/"Offline": their outcome lines,
 *    what they change on the disk, and what they release.
 */

#include <functional>

#include "diskFixture.h"

namespace {

// Short form for the 16-bit literals that the getters and the disk actions take as element and
// method names.
#define W HALLIX_W

enum Action { SET_READ_ONLY, SET_WRITABLE, ONLINE, OFFLINE };

/* Runs one action inside a walk, on the disk with the given index; returns its log lines. */
struct ActionRun {
   // The log is borrowed from the fixture, so a run must not outlive the test that made it.
   ActionRun(int d, Action a, LogCapture *l) : disk(d), action(a), log(l) {}
   int disk;
   Action action;
   LogCapture *log;
   std::vector<LogLine> lines;
   // Tells an action that logged nothing apart from a walk that never met the disk; both would
   // leave the lines empty.
   bool ran = false;
};

// Reads each disk's "Number" and acts on the one that matches. It returns TRUE whatever the
// action's outcome, so the walk goes on to the end and its own result stays true even in the cases
// where the action fails.
uint8_t
ActionCallback(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   ActionRun *run = static_cast<ActionRun *>(userData);
   uint8_t ok = TRUE;
   if ((int)HallixDiskMiGetUint32(disk, W("Number"), &ok) != run->disk) {
      return TRUE;
   }
   // Drops what the walk has logged so far, such as its entry line, so that the captured lines
   // belong to the action alone.
   run->log->Clear();
   switch (run->action) {
   case SET_READ_ONLY:
      // Setting attributes needs the application as well, because the read-only parameter travels
      // in a parameter set created from it. Online and Offline take no parameter and manage with
      // the session.
      HallixDiskSetAttributes(application, session, disk, 1);
      break;
   case SET_WRITABLE:
      HallixDiskSetAttributes(application, session, disk, 0);
      break;
   case ONLINE:
      HallixDiskOnlineOrOfflineDisk(session, disk, W("Online"));
      break;
   case OFFLINE:
      HallixDiskOnlineOrOfflineDisk(session, disk, W("Offline"));
      break;
   }
   // Copied before returning, since the walk goes on logging into the same capture for the disks
   // that follow.
   run->lines = run->log->Lines();
   run->ran = true;
   return TRUE;
}

// One expected log line. The text is compared whole, so it includes the closing newline.
struct Line {
   GLogLevelFlags level;
   std::string text;
};

// One row of the table: arm sets up a fault or a refusal, the action runs on the disk, then the
// lines and the disk's state are compared. The state is checked in failing cases too, which shows
// whether the method took effect despite the warning.
struct ActionCase {
   const char *name;
   int disk;
   Action action;
   // Returns void because the ASSERT macros used inside the rows leave their function with a plain
   // return.
   std::function<void()> arm;
   std::vector<Line> lines;
   TestDiskState after;
};

const GLogLevelFlags INFO = G_LOG_LEVEL_INFO;
const GLogLevelFlags WARN = G_LOG_LEVEL_WARNING;

// Logged before the first step that can fail, so each SetAttributes row expects it, whatever comes
// after.
#define SET_LINE "HallixDiskSetAttributes: Setting disk attributes\n"
#define SET_OK "HallixDiskSetAttributes: Disk set attributes succeeded.\n"

// Every row gets a newly built machine from the fixture's SetUp, so rows may change disks or arm
// faults without touching one another. The fixture's TearDown also checks that nothing stayed
// open, which covers release on the failure paths.
class DiskActions : public DiskMachineTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(DiskActions, OutcomeAndState)
{
   const ActionCase &c = GetParam();
   // Must follow SetUp, which resets the machine and builds the disks that the faults are attached
   // to, and must precede the walk.
   c.arm();
   ActionRun run(c.disk, c.action, &log);
   EXPECT_TRUE(HallixDiskIterate(ActionCallback, &run));
   ASSERT_TRUE(run.ran);
   std::string dump;
   for (const LogLine &line : run.lines) {
      dump += std::string(LogCapture::LevelName(line.level)) + ": " + line.text;
   }
   // Fatal on a mismatch, because the loop below indexes both lists by the same counter. The dump
   // shows the lines really logged.
   ASSERT_EQ(c.lines.size(), run.lines.size()) << dump;
   for (size_t i = 0; i < c.lines.size(); i++) {
      EXPECT_EQ(c.lines[i].level, run.lines[i].level) << run.lines[i].text;
      EXPECT_EQ(c.lines[i].text, run.lines[i].text);
   }
   EXPECT_EQ(c.after, TestGetDiskState(c.disk));
}

// The last braces of a row are offline, read-only and offline reason. ClearReadOnly, for example,
// starts from a disk at { true, true, 1 } and expects { true, false, 1 }: the read-only flag goes
// and the offline state stays. A refusal is a method that answers with a nonzero ReturnValue, here
// 41001; a failing pull is an error in place of the answer. Both leave the disk as it was.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskActions,
   ::testing::Values(
      ActionCase{ "SetReadOnly", DISK_SAS_ONLINE, SET_READ_ONLY, [] {}, { { INFO, SET_LINE }, { INFO, SET_OK } },
                  { false, true, 0 } },
      ActionCase{ "ClearReadOnly", DISK_SAS_OFFLINE_RO, SET_WRITABLE, [] {}, { { INFO, SET_LINE }, { INFO, SET_OK } },
                  { true, false, 1 } },
      ActionCase{ "SetRefused", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] { ASSERT_TRUE(winsim_storage_refuse_method(DISK_SAS_ONLINE, "SetAttributes", 41001)); },
                  { { INFO, SET_LINE }, { WARN, "HallixDiskSetAttributes: Disk set attributes failed : 41001\n" } },
                  { false, false, 0 } },
      ActionCase{ "SetPullFails", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] {
                     // The pull itself succeeds, hence result=0; the error of the operation
                     // arrives as the inner result, where MI_RESULT_ACCESS_DENIED prints as 2.
                     ASSERT_TRUE(winsim_storage_fail_method(DISK_SAS_ONLINE, "SetAttributes", MI_RESULT_ACCESS_DENIED,
                                                            "Access denied"));
                  },
                  { { INFO, SET_LINE },
                    { WARN, "HallixDiskSetAttributes: Error disk SetAttributes result, result=0, resultInner=2, "
                            "error=Access denied\n" } },
                  { false, false, 0 } },
      ActionCase{ "SetNoResultInstance", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] { ASSERT_TRUE(winsim_storage_drop_result_instance(DISK_SAS_ONLINE, "SetAttributes", TRUE)); },
                  { { INFO, SET_LINE } }, { false, true, 0 } },
      /* An unreadable ReturnValue tells nothing: the getter's warning, and no outcome line. */
      ActionCase{ "SetReturnValueMissing", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] {
                     // The fault spoils just the answer, not the method: the disk does become
                     // read-only, so the expected state is { false, true, 0 } although no success
                     // line appears.
                     ASSERT_TRUE(winsim_storage_set_return_value_fault(DISK_SAS_ONLINE, "SetAttributes",
                                                                       WINSIM_ELEMENT_MISSING, MI_UINT32));
                  },
                  { { INFO, SET_LINE }, { WARN, "HallixDiskMiGetUint32: Error getting field ReturnValue: 12\n" } },
                  { false, true, 0 } },
      ActionCase{ "SetReturnValueMistyped", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] {
                     // The warning names the type found, not the one wanted: MI_UINT16 prints as
                     // 3.
                     ASSERT_TRUE(winsim_storage_set_return_value_fault(DISK_SAS_ONLINE, "SetAttributes",
                                                                       WINSIM_ELEMENT_MISTYPED, MI_UINT16));
                  },
                  { { INFO, SET_LINE }, { WARN, "HallixDiskMiGetUint32: Unexpected field type ReturnValue: 3\n" } },
                  { false, true, 0 } },
      ActionCase{ "ParameterSetFails", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] { winsim_fault_arm("MI_Application_NewParameterSet", 1, MI_RESULT_FAILED, FALSE); },
                  { { INFO, SET_LINE }, { WARN, "HallixDiskSetAttributes: Error creating parameter set, result=1\n" } },
                  { false, false, 0 } },
      ActionCase{ "AddElementFails", DISK_SAS_ONLINE, SET_READ_ONLY,
                  [] { winsim_fault_arm("MI_Instance_AddElement", 1, MI_RESULT_TYPE_MISMATCH, FALSE); },
                  { { INFO, SET_LINE }, { WARN, "HallixDiskSetAttributes: Error adding readOnly parameter, result=13\n" } },
                  { false, false, 0 } },
      ActionCase{ "Offline", DISK_SAS_ONLINE, OFFLINE, [] {},
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Offline\n" },
                    { INFO, "HallixDiskOnlineOrOfflineDisk: Disk Offline succeeded.\n" } },
                  { true, false, 1 } },
      ActionCase{ "Online", DISK_SAS_OFFLINE, ONLINE, [] {},
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Online\n" },
                    { INFO, "HallixDiskOnlineOrOfflineDisk: Disk Online succeeded.\n" } },
                  { false, false, 0 } },
      ActionCase{ "OnlineRefused", DISK_SAS_OFFLINE, ONLINE,
                  [] { ASSERT_TRUE(winsim_storage_refuse_method(DISK_SAS_OFFLINE, "Online", 41001)); },
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Online\n" },
                    { WARN, "HallixDiskOnlineOrOfflineDisk: Disk Online failed : 41001\n" } },
                  { true, false, 1 } },
      ActionCase{ "OfflinePullFails", DISK_SAS_ONLINE, OFFLINE,
                  [] { ASSERT_TRUE(winsim_storage_fail_method(DISK_SAS_ONLINE, "Offline", MI_RESULT_FAILED, "Busy")); },
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Offline\n" },
                    { WARN, "HallixDiskOnlineOrOfflineDisk: Error disk Offline result, result=0, resultInner=1, "
                            "error=Busy\n" } },
                  { false, false, 0 } },
      ActionCase{ "OnlineNoResultInstance", DISK_SAS_OFFLINE, ONLINE,
                  [] { ASSERT_TRUE(winsim_storage_drop_result_instance(DISK_SAS_OFFLINE, "Online", TRUE)); },
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Online\n" } }, { false, false, 0 } },
      ActionCase{ "OnlineReturnValueNull", DISK_SAS_OFFLINE, ONLINE,
                  [] {
                     // Unlike a missing ReturnValue, a null one leaves the getter's flag set, so
                     // an outcome line is logged.
                     ASSERT_TRUE(winsim_storage_set_return_value_fault(DISK_SAS_OFFLINE, "Online", WINSIM_ELEMENT_NULL,
                                                                       MI_UINT32));
                  },
                  /* A null "ReturnValue" reads as 0, which is success. */
                  { { INFO, "HallixDiskOnlineOrOfflineDisk: Bringing disk Online\n" },
                    { INFO, "HallixDiskOnlineOrOfflineDisk: Disk Online succeeded.\n" } },
                  { false, false, 0 } }),
   [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

// For checks that do not fit a table row: the order of the MI calls, and calls made with empty
// handles.
class DiskAction : public DiskMachineTest {};

// The parameter set is handed to the invoked operation, so it has to live until that operation is
// closed. The test finds the three calls in the call log and compares their positions.
TEST_F(DiskAction, ParameterSetGoesAfterItsOperation)
{
   ActionRun run(DISK_SAS_ONLINE, SET_READ_ONLY, &log);
   // Leaves out the calls made while the machine was built, so the positions and the delete count
   // cover this walk alone.
   winsim_calls_reset();
   HallixDiskIterate(ActionCallback, &run);
   // Call numbers start at 1, so 0 means that the call was not seen.
   int invoke = 0;
   int closeOp = 0;
   int deleteSet = 0;
   int deletes = 0;
   for (unsigned k = 1; winsim_call_name(k) != NULL; k++) {
      std::string name = winsim_call_name(k);
      if (name == "MI_Session_Invoke") {
         invoke = (int)k;
      } else if (name == "MI_Operation_Close" && invoke != 0 && closeOp == 0) {
         // Takes the first close after the invoke. Closes before it are ignored, and later ones do
         // not overwrite the position.
         closeOp = (int)k;
      } else if (name == "MI_Instance_Delete") {
         // Keeps the last delete; the count checked at the end makes it the sole one.
         deleteSet = (int)k;
         deletes++;
      }
   }
   EXPECT_NE(0, invoke);
   // A call that is not logged also breaks this chain: without a close, closeOp stays 0 and invoke
   // cannot be less than it.
   EXPECT_LT(invoke, closeOp);
   EXPECT_LT(closeOp, deleteSet);
   // One delete, for the parameter set. Disk and result instances belong to the operations that
   // delivered them and must not be deleted by the caller.
   EXPECT_EQ(1, deletes);
}

// With no application the parameter set cannot be created, and the action must return there. The
// session and the disk are empty as well, so nothing later in the action could work. Result 4 is
// MI_RESULT_INVALID_PARAMETER.
TEST_F(DiskAction, EmptyApplicationCreatesNothing)
{
   MI_Application application = MI_APPLICATION_NULL;
   MI_Session session = MI_SESSION_NULL;
   MI_Instance disk;
   memset(&disk, 0, sizeof disk);
   HallixDiskSetAttributes(&application, &session, &disk, 1);
   std::vector<LogLine> lines = log.Lines();
   // No walk runs here, so the whole log is the action's: the opening line and one warning.
   ASSERT_EQ(2u, lines.size()) << log.Dump();
   EXPECT_EQ(SET_LINE, lines[0].text);
   EXPECT_EQ(G_LOG_LEVEL_WARNING, lines[1].level);
   EXPECT_EQ("HallixDiskSetAttributes: Error creating parameter set, result=4\n", lines[1].text);
}

/* With an empty session nothing is invoked: 4 and 4, and no error text to show. */
uint8_t
EmptySessionCallback(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   // Only the session is empty. The application is live, so the parameter set is created and the
   // failure comes at the invoke; the set must still be released, which TearDown checks.
   MI_Session empty = MI_SESSION_NULL;
   static_cast<LogCapture *>(userData)->Clear();
   HallixDiskSetAttributes(application, &empty, disk, 1);
   HallixDiskOnlineOrOfflineDisk(&empty, disk, W("Online"));
   // Stops after the first disk, so both actions run once.
   return FALSE;
}

TEST_F(DiskAction, EmptySessionInvokesNothing)
{
   HallixDiskIterate(EmptySessionCallback, &log);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSetAttributes: Error disk SetAttributes result, result=4, "
                                            "resultInner=4, error=(null)\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskOnlineOrOfflineDisk: Error disk Online result, result=4, "
                                            "resultInner=4, error=(null)\n"))
      << log.Dump();
   // Confirms that the failure arose before any method call was logged, for both actions.
   EXPECT_EQ(0u, winsim_calls_of("MI_Session_Invoke"));
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
}

}  // namespace
