/*
 * randomOracle.cpp --
 *
 *    The model: each disk's expected state, moved by the administrator's changes, and the
 *    states an inherent window lets it come back in; then each disk as the recovery left it
 *    judged against them.
 */

#include "randomOracle.h"

#include <string.h>

#include <map>
#include <set>

namespace {

struct DiskState {
   bool offline = false;
   bool readOnly = false;
   bool operator<(const DiskState &o) const
   {
      return offline != o.offline ? offline < o.offline : readOnly < o.readOnly;
   }
   bool operator==(const DiskState &o) const { return offline == o.offline && readOnly == o.readOnly; }
};

std::string StateText(const DiskState &s)
{
   return std::string(s.offline ? "offline" : "online") + (s.readOnly ? ", read-only" : "");
}

struct DiskModel {
   DiskState expected;
   std::set<DiskState> saved;   /* what a save may have recorded since the last pre-shutdown's */
   bool unrecorded = false;     /* changed since the last pre-shutdown */
   std::set<DiskState> window;  /* states an inherent window lets it come back in */
   bool visibleChange = false;  /* changed after a boot before a restore touched it, visibly */
   std::string location;
   unsigned busType = 0;
   std::set<std::string> paths;
   bool absent = false;         /* a late disk the machine had not shown yet at some event */
};

gint64 Member(JsonObject *row, const char *name)
{
   return json_object_has_member(row, name) ? json_object_get_int_member(row, name) : 0;
}

bool Flag(JsonObject *row, const char *name)
{
   return json_object_has_member(row, name) && json_object_get_boolean_member(row, name);
}

/* Calls `each(index, row)` for each row of a disk table. */
template <typename Each>
void ForRows(const JsonPtr &table, Each each)
{
   if (!table || !JSON_NODE_HOLDS_ARRAY(table.get())) {
      return;
   }
   JsonArray *rows = json_node_get_array(table.get());
   for (guint i = 0; i < json_array_get_length(rows); i++) {
      JsonObject *row = json_array_get_object_element(rows, i);
      each((size_t)Member(row, "index"), row);
   }
}

void CollectPaths(const RunReport &report, std::vector<DiskModel> *disks)
{
   auto add = [&](const JsonPtr &table) {
      ForRows(table, [&](size_t index, JsonObject *row) {
         if (index < disks->size() && json_object_has_member(row, "path") &&
             JSON_NODE_HOLDS_VALUE(json_object_get_member(row, "path"))) {
            char *lower = g_ascii_strdown(json_object_get_string_member(row, "path"), -1);
            (*disks)[index].paths.insert(lower);
            g_free(lower);
         }
      });
   };
   add(report.disksBefore);
   add(report.disksAfter);
   for (const EventOutcome &outcome : report.events) {
      add(outcome.disks);
      add(outcome.disksAtBoot);
      ForRows(outcome.disks, [&](size_t index, JsonObject *row) {
         if (index < disks->size() && json_object_has_member(row, "present") &&
             !json_object_get_boolean_member(row, "present")) {
            (*disks)[index].absent = true;
         }
      });
   }
}

bool IsSavePoint(const Event &event)
{
   return (event.kind == EventKind::SetOption && g_ascii_strcasecmp(event.name.c_str(), "enableHallix") == 0) ||
          (event.kind == EventKind::ServiceControl && event.code == 15);
}

/* A request that may leave the shipped driver's change waiting for the reboot. */
bool RequestsShippedDriver(const Event &event)
{
   if (event.kind != EventKind::SetOption || g_ascii_strcasecmp(event.name.c_str(), "enableHallix") != 0) {
      return false;
   }
   size_t end = event.value.find_first_of(" \t");
   std::string driver = event.value.substr(0, end);
   return g_ascii_strcasecmp(driver.c_str(), "diskdrv") == 0;
}

bool PowerLostIn(const EventOutcome &outcome)
{
   for (const std::string &line : outcome.hostLines) {
      if (g_str_has_prefix(line.c_str(), "power lost")) {
         return true;
      }
   }
   return false;
}

/* A boot the plug-in could not save before: the unrecorded changes may come back as last saved. */
void Boot(std::vector<DiskModel> &disks)
{
   for (DiskModel &d : disks) {
      if (d.unrecorded) {
         d.window.insert(d.saved.begin(), d.saved.end());
      }
   }
}

/*
 * A pre-shutdown saves whenever a driver change waits (and without one no store is applied):
 * it records every disk. A request may save or not (a repeat does nothing): what it saw may be
 * in the store, and the changes before it are still unrecorded.
 */
void SavePoint(std::vector<DiskModel> &disks, bool preShutdown)
{
   for (DiskModel &d : disks) {
      if (preShutdown) {
         d.saved.clear();
         d.unrecorded = false;
      }
      d.saved.insert(d.expected);
   }
}

/* Whether the table shows the disk there (a late disk that has not arrived is not). */
bool DiskArrived(const JsonPtr &table, size_t disk)
{
   bool arrived = true;
   ForRows(table, [&](size_t index, JsonObject *row) {
      if (index == disk && json_object_has_member(row, "present")) {
         arrived = json_object_get_boolean_member(row, "present");
      }
   });
   return arrived;
}

/* The disks of a table by index; a disk the table lacks keeps what `base` had. */
std::vector<DiskState> StatesOf(const JsonPtr &table, std::vector<DiskState> base)
{
   ForRows(table, [&](size_t index, JsonObject *row) {
      if (index < base.size()) {
         base[index].offline = Flag(row, "offline");
         base[index].readOnly = Flag(row, "readOnly");
      }
   });
   return base;
}

/*
 * Plays the events the host played through the model. The second inherent window is read
 * from the disks themselves: a change an administrator makes after a boot to a disk that
 * nothing else has touched since, and that leaves it as the SAN policy does (offline and
 * read-only), cannot be told from the policy's.
 */
void PlayModel(const OracleInput &input, std::vector<DiskModel> &disks)
{
   std::vector<DiskState> before(disks.size());
   for (size_t d = 0; d < disks.size(); d++) {
      before[d] = disks[d].expected;
   }
   std::vector<bool> untouched(disks.size(), false);
   bool loaded = false;
   /*
    * A driver change waits only in the boot of the request that made it: a pre-shutdown of a
    * later boot records nothing, and a store from before may still wait to be applied.
    */
   bool changeMayWait = false;
   for (const EventOutcome &outcome : input.run->events) {
      const Event &event = *outcome.event;
      bool cut = PowerLostIn(outcome);
      /* A plug-in the host could not load saves nothing at a pre-shutdown or a request. */
      bool wasLoaded = loaded;
      if (event.kind == EventKind::Load || event.kind == EventKind::Restart || event.kind == EventKind::Reboot || cut) {
         loaded = g_str_has_prefix(outcome.resultText.c_str(), "loaded");
      }
      if (outcome.disksAtBoot) {
         before = StatesOf(outcome.disksAtBoot, before);
         if (event.kind == EventKind::Reboot || cut) {
            untouched.assign(disks.size(), true);
         }
      }
      std::vector<DiskState> after = StatesOf(outcome.disks, before);
      for (size_t d = 0; d < disks.size(); d++) {
         bool admin = event.kind == EventKind::SetDisk && event.disk == d;
         if (!admin && !(after[d] == before[d])) {
            untouched[d] = false;
         }
      }
      switch (event.kind) {
      case EventKind::SetDisk: {
         if (!DiskArrived(outcome.disks, event.disk)) {
            break;   /* the host left a disk that was not there */
         }
         DiskModel &d = disks[event.disk];
         if (untouched[event.disk] && after[event.disk].offline && after[event.disk].readOnly) {
            d.window.insert(d.saved.begin(), d.saved.end());
         } else if (untouched[event.disk]) {
            d.visibleChange = true;
         }
         if (event.setsOffline) {
            d.expected.offline = event.offline;
         }
         if (event.setsReadOnly) {
            d.expected.readOnly = event.readOnly;
         }
         d.unrecorded = true;
         break;
      }
      case EventKind::SetOption:
      case EventKind::ServiceControl:
         changeMayWait = changeMayWait || (wasLoaded && RequestsShippedDriver(event));
         if (IsSavePoint(event) && wasLoaded && (event.kind == EventKind::SetOption || changeMayWait)) {
            /* A save the power cut short may have recorded some disks: a request's at most. */
            SavePoint(disks, event.kind == EventKind::ServiceControl && !cut);
         }
         break;
      case EventKind::Reboot:
         Boot(disks);
         changeMayWait = false;
         break;
      default:
         break;
      }
      if (cut) {
         Boot(disks);
         changeMayWait = false;
      }
      before = after;
   }
   if (input.recoveryRebooted) {
      Boot(disks);
   }
}

bool IsWarning(const LogRecord &line)
{
   return (line.level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0;
}

bool HexOrColon(char c)
{
   return g_ascii_isxdigit(c) || c == ':';
}

/* The text names the location as a whole ("2:10:1", not inside "12:10:10"). */
bool NamesLocation(const std::string &text, const std::string &location)
{
   for (size_t at = text.find(location); at != std::string::npos; at = text.find(location, at + 1)) {
      bool before = at == 0 || !HexOrColon(text[at - 1]);
      size_t end = at + location.size();
      bool after = end >= text.size() || !HexOrColon(text[end]);
      if (before && after) {
         return true;
      }
   }
   return false;
}

std::vector<std::string> WarningsOf(const RunReport &report)
{
   std::vector<std::string> lines;
   auto take = [&](const std::vector<TimelineEntry> &timeline) {
      for (const TimelineEntry &entry : timeline) {
         if (entry.kind == TimelineEntry::LOG && IsWarning(entry.log)) {
            lines.push_back(entry.log.text);
         }
      }
   };
   for (const EventOutcome &outcome : report.events) {
      take(outcome.timeline);
   }
   take(report.finalTimeline);
   return lines;
}

bool Warned(const std::vector<std::string> &warnings, const DiskModel &d)
{
   for (const std::string &line : warnings) {
      if (NamesLocation(line, d.location)) {
         return true;
      }
      char *lower = g_ascii_strdown(line.c_str(), -1);
      bool named = false;
      for (const std::string &path : d.paths) {
         named = named || strstr(lower, path.c_str()) != NULL;
      }
      g_free(lower);
      if (named) {
         return true;
      }
   }
   return false;
}

const char kVisible[] = " (an administrator changed it after a boot, before a restore touched it, and left it "
                        "unlike the SAN policy does)";

/* What the machine answered for this disk that lets it come back so; "" for nothing. */
std::string MachineCause(const OracleInput &input, size_t index, const DiskState &expected,
                         const DiskState &actual, unsigned lateSasRank, bool absent)
{
   const RandomMachine &m = *input.machine;
   if (index >= m.disks.size()) {
      return "";
   }
   const RandomDisk &disk = m.disks[index];
   if (disk.ownPath) {
      return "it shares its location with another disk";
   }
   if (disk.clustered && !m.clusteredOnlineAllowed && actual.offline && !expected.offline) {
      return "a cluster manages it and Online is refused";
   }
   if (m.setAttributesRefused && actual.offline && actual.readOnly && !expected.readOnly) {
      return "SetAttributes is refused on an offline disk";
   }
   if (m.lateSasArrivalMs > 120000 && lateSasRank % 2 == 1) {
      return "it arrives after the restore's wait";
   }
   /* A save cannot record a disk the machine does not show yet. */
   if (absent) {
      return "it had not arrived after a boot when the plug-in looked";
   }
   return "";
}

} // namespace

std::string OracleLocation(JsonObject *row)
{
   char *text = g_strdup_printf("%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x:%" G_GINT64_MODIFIER "x",
                                Member(row, "parentBus"), Member(row, "parentAddress"), Member(row, "address"));
   std::string location = text;
   g_free(text);
   return location;
}

OracleVerdict OracleJudge(const OracleInput &input)
{
   OracleVerdict verdict;
   auto find = [&](const std::string &kind, const std::string &text) {
      verdict.findings.push_back(OracleFinding{ kind, text });
   };
   if (!input.run->hostError.empty()) {
      find("host", "the run stopped: " + input.run->hostError);
   }
   if (!input.recovery->hostError.empty()) {
      find("host", "the recovery stopped: " + input.recovery->hostError);
   }
   /* A release the fault failed leaves its object counted open: the caller cannot do more. */
   bool releaseFailed = false;
   for (const InjectedCall &call : input.injected) {
      const std::string &op = call.operation;
      releaseFailed = releaseFailed || op.find("Close") != std::string::npos || op == "FreeLibrary" ||
                      op == "HeapFree" || op == "MI_Instance_Delete";
   }
   if (input.run->openAfter != 0 && !releaseFailed) {
      find("leak", std::to_string(input.run->openAfter) + " open after the run's unload");
   }
   if (input.recovery->openAfter != 0) {
      find("leak", std::to_string(input.recovery->openAfter) + " open after the recovery's unload");
   }
   for (const std::string &problem : input.reportProblems) {
      find("report", problem);
   }
   if (!verdict.findings.empty() && (!input.run->hostError.empty() || !input.recovery->hostError.empty())) {
      return verdict;
   }

   std::vector<DiskModel> disks;
   ForRows(input.run->disksBefore, [&](size_t index, JsonObject *row) {
      if (index >= disks.size()) {
         disks.resize(index + 1);
      }
      DiskModel &d = disks[index];
      d.expected.offline = Flag(row, "offline");
      d.expected.readOnly = Flag(row, "readOnly");
      d.location = OracleLocation(row);
      d.busType = (unsigned)Member(row, "busType");
   });
   CollectPaths(*input.run, &disks);
   CollectPaths(*input.recovery, &disks);
   PlayModel(input, disks);

   std::vector<std::string> warnings = WarningsOf(*input.run);
   std::vector<std::string> more = WarningsOf(*input.recovery);
   warnings.insert(warnings.end(), more.begin(), more.end());
   for (const std::string &line : warnings) {
      verdict.warnings.push_back(line);
   }
   /*
    * A boot that no pre-shutdown announced after a request (the run's own reboot, or the
    * recovery's): Windows never told the plug-in to save for it.
    */
   bool unannounced = false;
   bool requested = false;
   for (const Event &event : input.scenario->events) {
      if (event.kind == EventKind::SetOption) {
         requested = true;
      } else if (event.kind == EventKind::ServiceControl && event.code == 15) {
         requested = false;
      } else if (event.kind == EventKind::Reboot) {
         unannounced = unannounced || requested;
         requested = false;
      }
   }
   unannounced = unannounced || (requested && input.recoveryRebooted);
   std::string faultCause;
   if (!input.injected.empty()) {
      const InjectedCall &first = input.injected.front();
      faultCause = "call " + std::to_string(first.call) + " " + first.operation + " failed with " +
                   std::to_string(first.code);
   } else if (input.powerLost) {
      faultCause = "the power was lost";
   } else if (unannounced) {
      faultCause = "a boot came after a request with no pre-shutdown between";
   }

   unsigned sasRank = 0;
   ForRows(input.recovery->disksAfter, [&](size_t index, JsonObject *row) {
      if (index >= disks.size()) {
         return;
      }
      DiskModel &d = disks[index];
      DiskState actual;
      actual.offline = Flag(row, "offline");
      actual.readOnly = Flag(row, "readOnly");
      unsigned rank = d.busType == 10 ? sasRank++ : 0;
      /* An attribute a window accounts for: some state of the window has it as found. */
      auto windowHas = [&](bool offlineFlag, bool value) {
         for (const DiskState &state : d.window) {
            if ((offlineFlag ? state.offline : state.readOnly) == value) {
               return true;
            }
         }
         return false;
      };
      bool offlineOff = d.expected.offline != actual.offline;
      bool readOnlyOff = d.expected.readOnly != actual.readOnly;
      bool offlineWindow = offlineOff && windowHas(true, actual.offline);
      bool readOnlyWindow = readOnlyOff && windowHas(false, actual.readOnly);
      bool unsafe = (d.expected.offline && !actual.offline && !offlineWindow) ||
                    (d.expected.readOnly && !actual.readOnly && !readOnlyWindow);
      bool degraded = (!d.expected.offline && actual.offline && !offlineWindow) ||
                      (!d.expected.readOnly && actual.readOnly && !readOnlyWindow);
      std::string name = "disk " + std::to_string(index) + " (" + d.location + ")";
      std::string seen = name + ": expected " + StateText(d.expected) + ", found " + StateText(actual);
      std::string judged = "exact";
      if (d.busType != 10 && (offlineOff || readOnlyOff)) {
         judged = "not a SAS disk, changed";
         find((d.expected.offline && !actual.offline) || (d.expected.readOnly && !actual.readOnly) ? "unsafe" : "degraded",
              seen + " (not a SAS disk: nothing may touch it)");
      } else if (unsafe) {
         judged = "UNSAFE";
         find("unsafe", seen + (d.visibleChange ? kVisible : ""));
      } else if (degraded) {
         std::string cause = MachineCause(input, index, d.expected, actual, rank, d.absent);
         cause = cause.empty() ? faultCause : cause;
         /* Which flags an administrator set before the restore, the disk does not tell. */
         if (cause.empty() && d.visibleChange) {
            cause = "an administrator changed it after a boot, before a restore touched it";
         }
         bool warned = Warned(warnings, d);
         if (d.visibleChange) {
            seen += kVisible;
         }
         if (cause.empty()) {
            judged = "DEGRADED without a fault or an answer that explains it";
            find("degraded", seen + ": no fault, power loss or answer of the machine explains it" +
                                (warned ? "" : ", and no warning names it"));
         } else if (!warned) {
            judged = "DEGRADED without a warning naming it";
            find("degraded", seen + ": no warning names it (" + cause + ")");
         } else {
            judged = "degraded, warned (" + cause + ")";
            verdict.degradedDisks++;
         }
      } else if (offlineOff || readOnlyOff) {
         judged = "inherent window";
         verdict.windowDisks++;
      }
      verdict.table.push_back(seen + ": " + judged);
      if (judged != "exact" && judged != "inherent window" && judged.compare(0, 9, "degraded,") != 0) {
         verdict.expectedRows.push_back("{\"index\": " + std::to_string(index) + ", \"offline\": " +
                                        (d.expected.offline ? "true" : "false") + ", \"readOnly\": " +
                                        (d.expected.readOnly ? "true" : "false") + "}");
      }
   });
   return verdict;
}
