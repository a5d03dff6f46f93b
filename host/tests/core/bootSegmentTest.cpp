/*
 * bootSegmentTest.cpp --
 *
 *    A run in boot segments tells the same story as a run in one process. Between segments the
 *    machine is saved and loaded again, as the machine that a wineserver restart leaves; the
 *    segments print one after the other into one text.
 */

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <stdio.h>

#include <string>

#include "bootSegment.h"
#include "report.h"
#include "runner.h"
#include "scenario.h"
#include "winsim/winsim.h"

namespace {

// Plays a scenario twice, cut into segments and uncut, and compares what both runs print; a second
// suite feeds the runner damaged resume files and expects it to refuse them. RunWhole drives
// either form and collects the output here: it calls RunScenario again as long as the status is
// Rebooting, passing the machine on through a JSON file and the run's own progress through the
// resume file. Both suites work in a temporary folder that must be empty again before it can be
// removed.
struct Printed {
   RunStatus status = RunStatus::HostError;
   std::string story;
   std::string json;
   // Counts only segments that ended at a reboot, and only in the story pass: a scenario with two
   // reboots takes three RunScenario calls and gives 2, a run in one process gives 0.
   int segments = 0;
   // Set from the report that finishes the JSON pass; -1 keeps a run that never got there from
   // looking like one that left 0 open.
   int openAfter = -1;
};

/* Runs the scenario once with each observer: the story, then the JSON report. */
Printed RunWhole(const Scenario &scenario, const BootSegments *segments, const std::string &dir)
{
   Printed printed;
   for (int pass = 0; pass < 2; pass++) {
      // A fresh copy for each pass, so that the resume flag set during the story pass does not
      // carry over and the JSON pass starts at the first event again.
      BootSegments each;
      if (segments != NULL) {
         each = *segments;
      }
      // Starts as Rebooting only to enter the loop; any other status from RunScenario ends the
      // pass.
      RunStatus status = RunStatus::Rebooting;
      while (status == RunStatus::Rebooting) {
         char *buffer = NULL;
         size_t size = 0;
         FILE *out = open_memstream(&buffer, &size);
         StoryPrinter story(out, false);
         RunObserver quiet;
         RunReport report;
         status = RunScenario(scenario, HALLIX_SIM_PLUGIN, pass == 0 ? static_cast<RunObserver *>(&story) : &quiet,
                              &report, segments != NULL ? &each : NULL);
         // The stream must be closed before buffer and size are read, since open_memstream settles
         // them only on a flush or close. The buffer comes from malloc, hence free and not g_free
         // below.
         fclose(out);
         (pass == 0 ? printed.story : printed.json) += std::string(buffer, size);
         free(buffer);
         if (status == RunStatus::Rebooting) {
            EXPECT_EQ(0, winsim_open_total()) << "a segment leaves nothing open behind it";
            std::string machine = dir + "/machine.json";
            char *error = NULL;
            EXPECT_TRUE(winsim_save_machine_file(machine.c_str(), &error)) << error;
            EXPECT_TRUE(winsim_load_machine_file(machine.c_str(), &error)) << error;
            g_unlink(machine.c_str());
            // From the second segment on, RunScenario picks up from the resume file instead of
            // starting the scenario over.
            each.resume = true;
            printed.segments += pass == 0 ? 1 : 0;
         } else if (pass == 1) {
            // Only the last segment's report is printed, so it matches the uncut run's JSON only
            // if the events of earlier segments came back through the resume file.
            printed.json = ReportToJson(report);
            printed.openAfter = report.openAfter;
         }
         printed.status = status;
      }
   }
   return printed;
}

class BootSegmentRun : public ::testing::TestWithParam<const char *> {};

TEST_P(BootSegmentRun, TellsTheStoryOfTheRunInOneProcess)
{
   Scenario scenario;
   std::string error;
   ASSERT_TRUE(ScenarioLoadFile(std::string(HALLIX_SCENARIO_DIR) + "/" + GetParam() + ".json", &scenario, &error))
      << error;
   char *dir = g_dir_make_tmp("boot-segment-XXXXXX", NULL);
   ASSERT_NE(nullptr, dir);
   BootSegments segments;
   segments.file = std::string(dir) + "/resume.json";
   size_t reboots = 0;
   for (const Event &event : scenario.events) {
      reboots += event.kind == EventKind::Reboot ? 1 : 0;
   }

   Printed split = RunWhole(scenario, &segments, dir);
   Printed whole = RunWhole(scenario, NULL, dir);
   // The uncut run has to pass first; otherwise two runs that fail alike would satisfy the
   // comparisons below.
   EXPECT_EQ(RunStatus::Passed, whole.status) << whole.story;
   EXPECT_EQ(whole.status, split.status);
   EXPECT_EQ(whole.story, split.story);
   EXPECT_EQ(whole.json, split.json);
   EXPECT_EQ(0, split.openAfter);
   EXPECT_EQ((int)reboots, split.segments) << "each reboot ends a segment";
   // Makes sure the compared story really holds boot lines, so that equality is not reached on a
   // text without them.
   EXPECT_NE(std::string::npos, split.story.find("at boot [")) << split.story;
   // g_rmdir removes only an empty folder, so the resume file goes first; RunWhole has already
   // removed machine.json.
   g_unlink(segments.file.c_str());
   g_rmdir(dir);
   g_free(dir);
}

INSTANTIATE_TEST_SUITE_P(Runner, BootSegmentRun,
                         ::testing::Values("default", "noPoolAfterReboot", "restartBeforeReboot", "installationFailed",
                                           "restoreWalkFailed"));

/* A resume file that does not fit the scenario stops the run before the plug-in loads. */
struct ResumeCase {
   // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
   // underscores.
   const char *name;
   std::string file;        /* the resume file's text */
   const char *error;       /* a part of the error */
   bool absent = false;     /* no such file */
};

/* A resume file of the default scenario whose one event has these members (and the others empty). */
std::string OneEvent(const std::string &number, const std::string &timeline = "[]", const std::string &checks = "[]")
{
   // The arguments are pasted in as raw JSON, so a number may exceed what an int holds: 4294967297
   // is 2^32 + 1 and would turn into a valid 1 if it were cut to 32 bits before the range check.
   // The scenario name is the right one, so that the refusal comes from the value under test.
   return R"({"scenario": "ZGVmYXVsdA==", "pool": 0, "config": "", "events": [{"number": )" + number +
          R"(, "title": "", "resultText": "", "hostLines": [], "timeline": )" + timeline +
          R"(, "calls": [], "checks": )" + checks + "}]}";
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const ResumeCase &c, std::ostream *os)
{
   *os << c.name;
}

class ResumeRefused : public ::testing::TestWithParam<ResumeCase> {};

// The cases run from an unreadable file through wrong members and values to well-formed files that
// do not fit the scenario. In base64NotCanonical the final B instead of A changes only bits that
// decoding discards, so a lenient decoder would still read the right name.
TEST_P(ResumeRefused, StopsTheRunWithWhatIsWrong)
{
   const ResumeCase &c = GetParam();
   Scenario scenario;
   std::string error;
   ASSERT_TRUE(ScenarioLoadFile(std::string(HALLIX_SCENARIO_DIR) + "/default.json", &scenario, &error)) << error;
   char *dir = g_dir_make_tmp("boot-segment-XXXXXX", NULL);
   ASSERT_NE(nullptr, dir);
   BootSegments segments;
   segments.file = std::string(dir) + "/resume.json";
   // Set without any earlier segment, so the text written below is all the runner has to continue
   // from.
   segments.resume = true;
   if (!c.absent) {
      ASSERT_TRUE(g_file_set_contents(segments.file.c_str(), c.file.c_str(), -1, NULL));
   }
   RunObserver quiet;
   RunReport report;
   EXPECT_EQ(RunStatus::HostError, RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &report, &segments));
   // Compared as a part, because the message may also carry the temporary path. Columns count from
   // 1: in poolOutOfRange the 9 is the 38th character, hence "1:38".
   EXPECT_NE(std::string::npos, report.hostError.find(c.error)) << report.hostError;
   EXPECT_TRUE(report.events.empty());
   EXPECT_EQ(0, winsim_open_total());
   // In the absent case there is nothing to remove; the call just fails and its result is ignored.
   g_unlink(segments.file.c_str());
   g_rmdir(dir);
   g_free(dir);
}

/* "ZGVmYXVsdA==" is "default", "b3RoZXI=" "other"; events[0] of the default scenario is a load. */
INSTANTIATE_TEST_SUITE_P(
   Runner, ResumeRefused,
   ::testing::Values(
      ResumeCase{ "absent", "", "cannot read the resume file", true },
      ResumeCase{ "notJson", "{", "cannot read the resume file: " },
      ResumeCase{ "memberMissing", R"({"scenario": "ZGVmYXVsdA==", "pool": 0, "events": []})",
                  "resume.json: config: missing" },
      ResumeCase{ "poolOutOfRange", R"({"scenario": "ZGVmYXVsdA==", "pool": 9, "config": "", "events": []})",
                  "resume.json:1:38: pool: expected an integer 0-4" },
      ResumeCase{ "duplicateMember", R"({"scenario": "ZGVmYXVsdA==", "pool": 0, "pool": 0, "config": "", "events": []})",
                  "resume.json:1:41: duplicate member \"pool\"" },
      ResumeCase{ "unknownMember", R"({"scenario": "ZGVmYXVsdA==", "pool": 0, "config": "", "events": [], "extra": 1})",
                  "resume.json:1:78: extra: unknown member" },
      ResumeCase{ "notBase64", R"({"scenario": "ZGVmYXVsdA=", "pool": 0, "config": "", "events": []})",
                  "resume.json:1:14: scenario: expected base64" },
      ResumeCase{ "base64NotCanonical", R"({"scenario": "ZGVmYXVsdB==", "pool": 0, "config": "", "events": []})",
                  "resume.json:1:14: scenario: expected base64" },
      ResumeCase{ "eventNumberPast32Bits", OneEvent("4294967297"), "events[0].number: expected an integer 1-2147483647" },
      ResumeCase{ "logLevelNoLevel", OneEvent("1", R"([{"level": 12, "text": "", "message": "", "main": 1}])"),
                  "events[0].timeline[0].level: expected a log level (4, 8, 16, 32, 64 or 128)" },
      ResumeCase{ "answerOutOfRange", OneEvent("1", R"([{"rpc": "", "answer": 3, "answerText": ""}])"),
                  "events[0].timeline[0].answer: expected an integer 0-2" },
      ResumeCase{ "flagNotZeroOrOne", OneEvent("1", "[]", R"([{"place": "", "ok": 2, "what": "", "detail": []}])"),
                  "events[0].checks[0].ok: expected an integer 0-1" },
      ResumeCase{ "otherScenario", R"({"scenario": "b3RoZXI=", "pool": 0, "config": "", "events": []})",
                  "of the scenario 'other', not 'default'" },
      ResumeCase{ "noEvents", R"({"scenario": "ZGVmYXVsdA==", "pool": 0, "config": "", "events": []})",
                  "does not end at a reboot" },
      ResumeCase{ "endsAtALoad", OneEvent("1"), "does not end at a reboot" },
      ResumeCase{ "numberedWrongly", OneEvent("2"), "more events than the scenario has" }),
   [](const ::testing::TestParamInfo<ResumeCase> &info) { return std::string(info.param.name); });

} // namespace
