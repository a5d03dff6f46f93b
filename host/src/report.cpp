/*
 * report.cpp --
 */

#include "report.h"

#include "machineState.h"
#include "textUtil.h"

namespace {

// Shows a run in two forms: a story printed while the events happen and a JSON document made from
// the finished report. StoryPrinter gets Begin or Resumed first, then EventDone for each event
// played, then End, and adds up met and failed across these calls. ReportToJson counts again from
// the report itself, so it does not depend on a printer. The JSON helpers share one JsonBuilder
// and rely on the caller having opened the object or array they write into. Logged and sent bytes
// pass through TextValidUtf8 on their way into the JSON.
void PrintTimeline(FILE *out, bool verbose, const std::vector<TimelineEntry> &timeline)
{
   for (const TimelineEntry &entry : timeline) {
      if (entry.kind == TimelineEntry::LOG) {
         // Must agree with ShowsAnything, or End would print its heading with no line under it.
         if (entry.log.level == G_LOG_LEVEL_DEBUG && !verbose) {
            continue;
         }
         fprintf(out, "      %-8s%s%s\n", TextLevelName(entry.log.level), entry.log.fromMainThread ? "" : "(pool) ",
                 entry.log.text.c_str());
      } else {
         fprintf(out, "      rpc     %s (%zu bytes), %s\n", TextQuote(entry.rpc.bytes).c_str(),
                 entry.rpc.bytes.size(), HypervisorDescribeAnswer(entry.rpc.answer).c_str());
      }
   }
}

// Adds to the counters instead of setting them, so a caller can run a total over many lists.
// Checks that were met are counted but not printed.
void PrintChecks(FILE *out, const std::vector<CheckResult> &checks, int *met, int *failed)
{
   for (const CheckResult &c : checks) {
      if (c.ok) {
         (*met)++;
         continue;
      }
      (*failed)++;
      fprintf(out, "    FAILED %s: expected %s\n", c.place.c_str(), c.what.c_str());
      for (const std::string &line : c.detail) {
         fprintf(out, "           %s\n", line.c_str());
      }
   }
}

/* A text the plug-in may have made: JSON text is UTF-8, whatever the bytes were. */
void AddText(JsonBuilder *b, const std::string &bytes)
{
   // The call needs the flag, but it is dropped here; AddTextWithRaw is the one that acts on it.
   bool changed = false;
   json_builder_add_string_value(b, TextValidUtf8(bytes, &changed).c_str());
}

void AddTextMember(JsonBuilder *b, const char *name, const std::string &bytes)
{
   json_builder_set_member_name(b, name);
   AddText(b, bytes);
}

/* "text", and "raw" with the bytes in hex when the text could not hold them as they are. */
void AddTextWithRaw(JsonBuilder *b, const std::string &bytes)
{
   bool changed = false;
   std::string text = TextValidUtf8(bytes, &changed);
   json_builder_set_member_name(b, "text");
   json_builder_add_string_value(b, text.c_str());
   if (changed) {
      json_builder_set_member_name(b, "raw");
      json_builder_add_string_value(b, TextHex(bytes).c_str());
   }
}

// Writes the whole member, so the caller must have an object open. failedWith is there only for a
// call that failed, never as 0.
void AddCalls(JsonBuilder *b, const std::vector<CallRecord> &calls)
{
   json_builder_set_member_name(b, "calls");
   json_builder_begin_array(b);
   for (const CallRecord &call : calls) {
      json_builder_begin_object(b);
      AddTextMember(b, "operation", call.operation);
      AddTextMember(b, "args", call.args);
      AddTextMember(b, "target", call.target);
      if (call.failedWith != 0) {
         json_builder_set_member_name(b, "failedWith");
         json_builder_add_int_value(b, call.failedWith);
      }
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
}

// Splits the mixed timeline into two arrays by walking it twice. Each keeps its own order, but how
// logs and messages interleaved shows only in the printed story. Debug lines are written whatever
// the verbosity.
void AddTimeline(JsonBuilder *b, const std::vector<TimelineEntry> &timeline)
{
   json_builder_set_member_name(b, "logs");
   json_builder_begin_array(b);
   for (const TimelineEntry &entry : timeline) {
      if (entry.kind != TimelineEntry::LOG) {
         continue;
      }
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "level");
      json_builder_add_string_value(b, TextLevelName(entry.log.level));
      AddTextWithRaw(b, entry.log.text);
      json_builder_set_member_name(b, "thread");
      json_builder_add_string_value(b, entry.log.fromMainThread ? "main" : "pool");
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_set_member_name(b, "rpc");
   json_builder_begin_array(b);
   for (const TimelineEntry &entry : timeline) {
      if (entry.kind != TimelineEntry::RPC) {
         continue;
      }
      std::string text = entry.rpc.bytes;
      // One closing NUL is dropped from the text but still counted in length: the bytes a, b, NUL
      // give the text ab and the length 3.
      if (!text.empty() && text.back() == '\0') {
         text.pop_back();
      }
      json_builder_begin_object(b);
      AddTextWithRaw(b, text);
      json_builder_set_member_name(b, "length");
      json_builder_add_int_value(b, (gint64)entry.rpc.bytes.size());
      AddTextMember(b, "answer", HypervisorDescribeAnswer(entry.rpc.answer));
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
}

void AddChecks(JsonBuilder *b, const std::vector<CheckResult> &checks)
{
   json_builder_set_member_name(b, "expectations");
   json_builder_begin_array(b);
   for (const CheckResult &c : checks) {
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "place");
      json_builder_add_string_value(b, c.place.c_str());
      AddTextMember(b, "expected", c.what);
      json_builder_set_member_name(b, "met");
      json_builder_add_boolean_value(b, c.ok);
      json_builder_set_member_name(b, "detail");
      json_builder_begin_array(b);
      for (const std::string &line : c.detail) {
         AddText(b, line);
      }
      json_builder_end_array(b);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
}

// Adds to both counters, so they must start from a set value.
void CountChecks(const std::vector<CheckResult> &checks, int *met, int *notMet)
{
   for (const CheckResult &c : checks) {
      (*(c.ok ? met : notMet))++;
   }
}

void AddNode(JsonBuilder *b, const char *name, const JsonPtr &node)
{
   json_builder_set_member_name(b, name);
   if (node) {
      // The builder takes over the node it is given, so it gets a copy and the report keeps its
      // own.
      json_builder_add_value(b, json_node_copy(node.get()));
   } else {
      json_builder_add_null_value(b);
   }
}

} // namespace

void StoryPrinter::Begin(const RunReport &report)
{
   fprintf(out, "scenario %s%s%s\n", report.scenarioName.c_str(), report.description.empty() ? "" : ": ",
           report.description.c_str());
   if (verbose) {
      fprintf(out, "plug-in  %s\n", report.pluginPath.c_str());
   }
}

/* An earlier segment printed its events; the summary counts their expectations too. */
void StoryPrinter::Resumed(const RunReport &report)
{
   for (const EventOutcome &outcome : report.events) {
      CountChecks(outcome.checks, &met, &failed);
   }
}

// Reads outcome.event, so the scenario that owns the event must still exist.
void StoryPrinter::EventDone(const RunReport &report, const EventOutcome &outcome)
{
   fprintf(out, "[%d] %s%s%s\n", outcome.number, outcome.title.c_str(), outcome.resultText.empty() ? "" : " -> ",
           outcome.resultText.c_str());
   if (!outcome.event->note.empty()) {
      fprintf(out, "    (%s)\n", outcome.event->note.c_str());
   }
   for (const std::string &line : outcome.hostLines) {
      fprintf(out, "      host    %s\n", line.c_str());
   }
   PrintTimeline(out, verbose, outcome.timeline);
   PrintChecks(out, outcome.checks, &met, &failed);
   // Flushed per event, so a reader of a pipe or file is never more than one event behind.
   fflush(out);
}

/* Whether the timeline has a line to show at this verbosity. */
static bool ShowsAnything(const std::vector<TimelineEntry> &timeline, bool verbose)
{
   for (const TimelineEntry &entry : timeline) {
      // The kind is tested before the level because the level means something only for a log
      // entry. An empty timeline gives false even when verbose.
      if (verbose || entry.kind == TimelineEntry::RPC || entry.log.level != G_LOG_LEVEL_DEBUG) {
         return true;
      }
   }
   return false;
}

void StoryPrinter::End(const RunReport &report)
{
   if (ShowsAnything(report.finalTimeline, verbose)) {
      fprintf(out, "[end] unload\n");
      PrintTimeline(out, verbose, report.finalTimeline);
   }
   std::vector<DiskColumn> columns;
   // Columns borrow the report's nodes without owning them, so the report must outlive their use
   // here. A reboot as event 3 gives before, at boot [3] and after; a restart also has a boot
   // table but gets no column.
   columns.push_back({ "before", report.disksBefore.get() });
   for (const EventOutcome &outcome : report.events) {
      if (outcome.event->kind == EventKind::Reboot && outcome.disksAtBoot) {
         columns.push_back({ "at boot [" + std::to_string(outcome.number) + "]", outcome.disksAtBoot.get() });
      }
   }
   columns.push_back({ "after", report.disksAfter.get() });
   fputs(MachineDiskHistory(columns, "  ").c_str(), out);
   PrintChecks(out, report.finalChecks, &met, &failed);
   if (!report.hostError.empty()) {
      fprintf(out, "stopped: %s\n", report.hostError.c_str());
   }
   fprintf(out, "expectations: %d met, %d not met; open after unload: %d\n", met, failed, report.openAfter);
   fflush(out);
}

// Expects a finished report, since the end section, disksAfter and openAfter are filled last.
std::string ReportToJson(const RunReport &report)
{
   JsonBuilder *b = json_builder_new();
   json_builder_begin_object(b);
   json_builder_set_member_name(b, "format");
   json_builder_add_int_value(b, kReportFormat);
   AddTextMember(b, "scenario", report.scenarioName);
   AddTextMember(b, "description", report.description);
   AddTextMember(b, "plugin", report.pluginPath);
   AddNode(b, "disksBefore", report.disksBefore);
   json_builder_set_member_name(b, "events");
   json_builder_begin_array(b);
   for (const EventOutcome &outcome : report.events) {
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "event");
      json_builder_add_string_value(b, ScenarioKindName(outcome.event->kind));
      AddTextMember(b, "title", outcome.title);
      AddTextMember(b, "note", outcome.event->note);
      json_builder_set_member_name(b, "hostLines");
      json_builder_begin_array(b);
      for (const std::string &line : outcome.hostLines) {
         AddText(b, line);
      }
      json_builder_end_array(b);
      AddTimeline(b, outcome.timeline);
      AddCalls(b, outcome.calls);
      AddNode(b, "result", outcome.result);
      if (outcome.disksAtBoot) {
         // Left out when there was no boot, unlike result and disks, which AddNode writes as null
         // when missing.
         AddNode(b, "disksAtBoot", outcome.disksAtBoot);
      }
      AddNode(b, "disks", outcome.disks);
      if (outcome.saved) {
         AddNode(b, "saved", outcome.saved);
      }
      AddChecks(b, outcome.checks);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_set_member_name(b, "end");
   // The end section has the same logs, rpc, calls and expectations members as an event, so one
   // reader can handle both.
   json_builder_begin_object(b);
   AddTimeline(b, report.finalTimeline);
   AddCalls(b, report.finalCalls);
   AddChecks(b, report.finalChecks);
   json_builder_end_object(b);
   AddNode(b, "disksAfter", report.disksAfter);
   json_builder_set_member_name(b, "openAfterUnload");
   json_builder_add_int_value(b, report.openAfter);
   // Counted over report.events, which also holds the events of earlier segments, so the totals
   // cover the whole run.
   int met = 0;
   int notMet = 0;
   for (const EventOutcome &outcome : report.events) {
      CountChecks(outcome.checks, &met, &notMet);
   }
   CountChecks(report.finalChecks, &met, &notMet);
   json_builder_set_member_name(b, "met");
   json_builder_add_int_value(b, met);
   json_builder_set_member_name(b, "notMet");
   json_builder_add_int_value(b, notMet);
   json_builder_set_member_name(b, "passed");
   // No unmet expectation is not enough: a run stopped after 3 met checks has notMet 0, but
   // hostError makes passed false.
   json_builder_add_boolean_value(b, notMet == 0 && report.hostError.empty());
   json_builder_set_member_name(b, "stopped");
   if (report.hostError.empty()) {
      json_builder_add_null_value(b);
   } else {
      AddText(b, report.hostError);
   }
   json_builder_end_object(b);
   std::string out = ReportJsonText(b);
   g_object_unref(b);
   return out;
}

void ReportTextMember(JsonBuilder *builder, const char *name, const std::string &bytes)
{
   AddTextMember(builder, name, bytes);
}

std::string ReportJsonText(JsonBuilder *builder)
{
   JsonGenerator *gen = json_generator_new();
   // json_builder_get_root gives a root only when every begun object and array was ended, and
   // hands over a reference that is released here. The generator's text is copied to a std::string
   // before it is freed.
   JsonNode *root = json_builder_get_root(builder);
   json_generator_set_root(gen, root);
   json_generator_set_pretty(gen, TRUE);
   char *text = json_generator_to_data(gen, NULL);
   std::string out = text;
   g_free(text);
   json_node_unref(root);
   g_object_unref(gen);
   return out + "\n";
}
