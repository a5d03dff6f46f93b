/*
 * sweepChecks.cpp --
 *
 *    The invariants of a sweep's run and the guest's recovery after it: the store's form, the
 *    report, the handlers' results, and the disks after the reboot against the disks before
 *    the request.
 */

#include "sweepChecks.h"

#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "machineState.h"
#include "runner.h"
#include "textUtil.h"
#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"
#include "winsim/winsim_sweep.h"

namespace {

/* The swept scenario and the sweep, for the recovery. */
struct SweepSubject {
   const Scenario &scenario;
   const std::string &pluginPath;
   SweepKind kind;
};

const char kStoreKey[] = "software\\korvane, inc.\\korvane tools\\hallix\\onlinedisks";
const char kReportPrefix[] = "guest.hallix.config_done ";
const char kOptionName[] = "enableHallix";
/* Warnings that say the platform refused a disk action: the actions' own, and their result's. */
const char *const kActionWarnings[] = { "HallixDiskSetAttributes: ", "HallixDiskOnlineOrOfflineDisk: ",
                                        " field ReturnValue" };
/* The warning of "SetAttributes" refused on an offline disk (41003, the disk is offline). */
const char kAttributesOfflineRefused[] = "HallixDiskSetAttributes: Disk set attributes failed : 41003";
/* Calls that prepare the action on the disk the plug-in works on. */
const char *const kActionSetupCalls[] = { "MI_Application_NewParameterSet", "MI_Instance_AddElement", NULL };

/* ---- What one run found -------------------------------------------------------------------- */

std::string DiskKey(DWORD bus, DWORD parentAddress, DWORD address)
{
   char text[64];
   g_snprintf(text, sizeof text, "0x%x:0x%x:0x%x", bus, parentAddress, address);
   return text;
}

std::string StateText(int flags)
{
   return std::string("offline=") + ((flags & 1) ? "1" : "0") + " readOnly=" + ((flags & 2) ? "1" : "0");
}

/* A disk as the checks name it: by index, since two disks may share a location. */
struct DiskRow {
   std::string location;   /* DiskKey */
   std::string logged;     /* the location as the plug-in's log writes it, "%x:%x:%x" */
   std::string path;
   bool sas = false;
   int state = 0;          /* bit 0 offline, bit 1 read-only */
};

std::map<guint, DiskRow> DiskRows()
{
   std::map<guint, DiskRow> rows;
   unsigned count = 0;
   WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
   for (unsigned i = 0; i < count; i++) {
      const WinsimDiskInfo &d = disks[i];
      DiskRow &row = rows[(guint)d.index];
      row.location = DiskKey(d.parentBus, d.parentAddress, d.address);
      char logged[64];
      g_snprintf(logged, sizeof logged, "%x:%x:%x", d.parentBus, d.parentAddress, d.address);
      row.logged = logged;
      row.path = d.path != NULL ? d.path : "";
      row.sas = d.busType == WINSIM_BUS_TYPE_SAS;
      row.state = (d.offline ? 1 : 0) | (d.readOnly ? 2 : 0);
   }
   winsim_storage_free_disks(disks, count);
   return rows;
}

/* Every disk's state by index; SAS disks only when asked. */
std::map<guint, int> DiskStates(bool sasOnly)
{
   std::map<guint, int> states;
   for (const auto &row : DiskRows()) {
      if (!sasOnly || row.second.sas) {
         states[row.first] = row.second.state;
      }
   }
   return states;
}

/* "disk N (0x..:0x..:0x..)" as the machine has it now. */
std::string DiskName(guint index)
{
   std::map<guint, DiskRow> rows = DiskRows();
   auto row = rows.find(index);
   return "disk " + std::to_string(index) + (row != rows.end() ? " (" + row->second.location + ")" : "");
}

/* The indexes of the disks at each location. */
std::map<std::string, std::vector<guint>> DisksByLocation()
{
   std::map<std::string, std::vector<guint>> at;
   for (const auto &row : DiskRows()) {
      at[row.second.location].push_back(row.first);
   }
   return at;
}

/* Whether `text` has `word` with no hex digit, ':' or '#' on either side. */
bool NamesWord(const std::string &text, const std::string &word)
{
   if (word.empty()) {
      return false;
   }
   for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      char before = at > 0 ? text[at - 1] : ' ';
      char after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
      auto joins = [](char c) { return g_ascii_isxdigit(c) || c == ':' || c == '#'; };
      if (!joins(before) && !joins(after)) {
         return true;
      }
   }
   return false;
}

/* The first of `warnings` that names the disk (by path or by its location), or "". */
std::string WarningNaming(const std::vector<std::string> &warnings, const DiskRow &row)
{
   for (const std::string &warning : warnings) {
      if ((!row.path.empty() && warning.find(row.path) != std::string::npos) || NamesWord(warning, row.logged)) {
         return warning;
      }
   }
   return "";
}

std::string Lower(const std::string &text)
{
   char *lower = g_ascii_strdown(text.c_str(), -1);
   std::string result(lower);
   g_free(lower);
   return result;
}

/* The integer data of a REG_DWORD value in the machine file's form; -1 when it is not one. */
gint64 DwordData(JsonObject *value)
{
   JsonNode *type = json_object_get_member(value, "type");
   JsonNode *data = json_object_get_member(value, "data");
   bool isDword = type != NULL && JSON_NODE_HOLDS_VALUE(type) &&
                  ((json_node_get_value_type(type) == G_TYPE_STRING &&
                    g_strcmp0(json_node_get_string(type), "REG_DWORD") == 0) ||
                   (json_node_get_value_type(type) == G_TYPE_INT64 && json_node_get_int(type) == REG_DWORD));
   if (!isDword || data == NULL || !JSON_NODE_HOLDS_VALUE(data) || json_node_get_value_type(data) != G_TYPE_INT64) {
      return -1;
   }
   return json_node_get_int(data);
}

/* A name in the writer's form: "0x%x" parts joined by ':', nothing else. */
bool ParseHexParts(const std::string &name, size_t parts, std::vector<DWORD> *out)
{
   gchar **split = g_strsplit(name.c_str(), ":", -1);
   bool ok = g_strv_length(split) == parts;
   for (size_t i = 0; ok && i < parts; i++) {
      char *end = NULL;
      const char *part = split[i];
      ok = g_ascii_strncasecmp(part, "0x", 2) == 0 && g_ascii_isxdigit(part[2]);
      guint64 value = ok ? g_ascii_strtoull(part + 2, &end, 16) : 0;
      char canonical[16];
      g_snprintf(canonical, sizeof canonical, "0x%x", (unsigned)value);
      ok = ok && *end == '\0' && value <= G_MAXUINT32 && g_ascii_strcasecmp(canonical, part) == 0;
      out->push_back((DWORD)value);
   }
   g_strfreev(split);
   return ok;
}

/*
 * The store as the machine holds it: its entries (location to flags) in *entries, and a text
 * that is the same for the same store. Returns "" when it is in the writer's form, else what
 * is wrong. *exists tells whether there is a store key.
 */
std::string ReadStore(bool *exists, std::map<std::string, int> *entries, std::string *text)
{
   *exists = false;
   JsonPtr registry = MachineRegistry();
   JsonArray *keys = json_node_get_array(registry.get());
   std::string problem;
   for (guint i = 0; i < json_array_get_length(keys); i++) {
      JsonObject *key = json_array_get_object_element(keys, i);
      std::string path = Lower(json_object_get_string_member(key, "key"));
      if (path.compare(0, sizeof kStoreKey - 1, kStoreKey) != 0 ||
          (path.size() > sizeof kStoreKey - 1 && path[sizeof kStoreKey - 1] != '\\')) {
         continue;
      }
      *exists = true;
      JsonArray *values = json_object_has_member(key, "values") ? json_object_get_array_member(key, "values") : NULL;
      guint valueCount = values != NULL ? json_array_get_length(values) : 0;
      if (path.size() == sizeof kStoreKey - 1) {
         /* The seal is no entry: a store is the same with or without it. */
         /* The store key holds at most the seal of a pre-shutdown save: REG_DWORD 1. */
         for (guint v = 0; v < valueCount; v++) {
            JsonObject *value = json_array_get_object_element(values, v);
            if (Lower(json_object_get_string_member(value, "name")) != "savedatshutdown" || DwordData(value) != 1) {
               problem += " the store key holds values;";
               break;
            }
         }
         continue;
      }
      JsonGenerator *gen = json_generator_new();
      JsonNode *node = json_node_init_object(json_node_alloc(), key);
      json_generator_set_root(gen, node);
      char *keyText = json_generator_to_data(gen, NULL);
      *text += keyText;
      g_free(keyText);
      json_node_unref(node);
      g_object_unref(gen);
      std::string adapter = path.substr(sizeof kStoreKey);
      std::vector<DWORD> location;
      if (!ParseHexParts(adapter, 2, &location)) {
         problem += " subkey <" + adapter + "> is not an adapter location;";
         continue;
      }
      for (guint v = 0; v < valueCount; v++) {
         JsonObject *value = json_array_get_object_element(values, v);
         std::string name = json_object_get_string_member(value, "name");
         std::vector<DWORD> address;
         gint64 flags = DwordData(value);
         if (!ParseHexParts(name, 1, &address) || flags < 0 || flags > 3) {
            problem += " value <" + name + "> of <" + adapter + "> is not a disk state;";
            continue;
         }
         (*entries)[DiskKey(location[0], location[1], address[0])] = (int)flags;
      }
   }
   return problem;
}

/*
 * What a handler's result may be, for the events that have one; "" when it is legal. A signal
 * that no plug-in handles (`loaded` false) gives the host's default.
 */
std::string IllegalResult(const EventOutcome &outcome, const std::string &expectedOption, bool loaded)
{
   const Event &event = *outcome.event;
   JsonNode *result = outcome.result.get();
   switch (event.kind) {
   case EventKind::Load:
   case EventKind::Restart:
   case EventKind::Reboot:
      return outcome.resultText.compare(0, 6, "loaded") == 0 || outcome.resultText.compare(0, 7, "refused") == 0
                ? ""
                : "load gave " + outcome.resultText;
   case EventKind::Capabilities: {
      if (result == NULL || JSON_NODE_HOLDS_NULL(result)) {
         return "";
      }
      JsonArray *caps = JSON_NODE_HOLDS_ARRAY(result) ? json_node_get_array(result) : NULL;
      if (caps == NULL || json_array_get_length(caps) != 1) {
         return "capabilities gave " + outcome.resultText;
      }
      JsonObject *entry = json_array_get_object_element(caps, 0);
      gint64 value = json_object_get_int_member(entry, "value");
      return json_object_get_int_member(entry, "index") == 35 && (value == 0 || value == 1)
                ? ""
                : "capabilities gave " + outcome.resultText;
   }
   case EventKind::SetOption:
      return expectedOption.empty() || outcome.resultText == expectedOption || !loaded
                ? ""
                : "set option gave " + outcome.resultText + ", without faults " + expectedOption;
   case EventKind::ServiceControl:
      return outcome.resultText == std::to_string(ERROR_CALL_NOT_IMPLEMENTED) || (!loaded && outcome.resultText == "0")
                ? ""
                : "service control gave " + outcome.resultText;
   default:
      return "";
   }
}

/* The service named by a configuration-done report that carries 1; "" for any other message. */
std::string ReportedDone(const std::string &bytes)
{
   size_t prefix = sizeof kReportPrefix - 1;
   if (bytes.compare(0, prefix, kReportPrefix) != 0 || bytes.size() < prefix + 2 ||
       bytes.compare(bytes.size() - 2, 2, " 1") != 0) {
      return "";
   }
   return bytes.substr(prefix, bytes.size() - prefix - 2);
}

bool InDriverStore(const std::string &service)
{
   char *text = winsim_save_machine_json();
   JsonParser *parser = json_parser_new();
   bool found = false;
   if (json_parser_load_from_data(parser, text, -1, NULL)) {
      JsonObject *machine = json_node_get_object(json_parser_get_root(parser));
      JsonArray *store = json_object_has_member(machine, "driverStore")
                            ? json_object_get_array_member(machine, "driverStore")
                            : NULL;
      for (guint i = 0; store != NULL && i < json_array_get_length(store); i++) {
         JsonObject *entry = json_array_get_object_element(store, i);
         found = found || (json_object_has_member(entry, "service") &&
                           g_ascii_strcasecmp(json_object_get_string_member(entry, "service"), service.c_str()) == 0);
      }
   }
   g_object_unref(parser);
   g_free(text);
   return found;
}

/* Checks the invariants after every event of a run. */
struct InvariantChecker : RunObserver {
   std::vector<std::string> expectedResults;   /* per event, from the run without faults */
   std::vector<std::string> problems;
   std::vector<std::string> results;           /* per event, this run */
   std::string initialStore;                   /* as the scenario gave it */
   unsigned historyUpTo = 0;                   /* crash sweep: calls whose disk states count */
   std::map<guint, std::set<int>> history;     /* states each disk had */
   int openAllowed = 0;                        /* objects whose release was made to fail */
   bool loaded = false;                        /* the plug-in took part at its last load */
   const Event *firstRequest = NULL;           /* of the scenario that runs */
   unsigned powerLossAt = 0;                   /* crash sweep: call k; 0 for none */
   std::map<guint, int> reference;             /* the state each disk must come back to */
   bool referenceFixed = false;                /* the first request has come */
   bool actionRefusalLogged = false;           /* a disk action's warning was logged */
   bool attributesRefusalLogged = false;       /* and one of SetAttributes refused on an offline disk */
   std::set<std::string> droppedUnseen;        /* disks the restore gave up waiting for */
   std::set<std::string> notWaitedFor;         /* disks a restore on the main thread did not wait for */
   /*
    * Crash sweep: disks an administrator changed after the first request with no save point
    * (a pre-shutdown, or a request that wrote the store) done since, when the power went.
    */
   std::set<guint> unsaved;
   /*
    * Disks an administrator changed after a reboot while they still looked as the SAN policy
    * leaves them (offline and read-only): the restore cannot tell such a change (window 2).
    */
   std::set<guint> changedAsBooted;
   bool rebooted = false;                      /* a reboot of the run has been kept */
   std::map<guint, int> statesBefore;          /* each disk after the event before */
   std::vector<std::string> warnings;          /* the run's warnings, up to the power loss */
   unsigned callsBefore = 0;                   /* calls made before the event */
   std::string lastStoreText;                  /* the store after the event before */

   /* Whether the machine the guest recovers from has seen the event just done. */
   bool EventKept(bool makesCalls) const
   {
      unsigned calls = winsim_sweep_calls();
      return powerLossAt == 0 || calls < powerLossAt || (makesCalls && calls == powerLossAt);
   }

   /*
    * The reference: the disks before the first request (as the machine and its store give
    * them, and an administrator changes them, when no request comes), and each setDisk's
    * change after the request.
    */
   void FollowReference(const EventOutcome &outcome)
   {
      bool isSetDisk = outcome.event->kind == EventKind::SetDisk;
      bool kept = EventKept(!isSetDisk);
      /* A save point: a pre-shutdown done, or a request that wrote the store. */
      const Event &event = *outcome.event;
      bool exists = false;
      std::map<std::string, int> entries;
      std::string storeText;
      ReadStore(&exists, &entries, &storeText);
      bool wrote = storeText != lastStoreText;
      lastStoreText = storeText;
      bool savePoint = (event.kind == EventKind::ServiceControl && event.code == SERVICE_CONTROL_PRESHUTDOWN) ||
                       (event.kind == EventKind::SetOption && event.name == kOptionName && wrote);
      if (savePoint && EventKept(true)) {
         unsaved.clear();
      }
      std::map<guint, int> now = DiskStates(false);
      if (outcome.event == firstRequest) {
         referenceFixed = true;
      } else if (kept && (isSetDisk || (!referenceFixed && firstRequest != NULL))) {
         if (!isSetDisk) {
            reference = now;
         } else if (now.count(event.disk) != 0) {
            reference[event.disk] = now[event.disk];
            if (referenceFixed && powerLossAt != 0) {
               unsaved.insert(event.disk);
            }
            auto before = statesBefore.find(event.disk);
            if (referenceFixed && rebooted && before != statesBefore.end() && before->second == 3) {
               changedAsBooted.insert(event.disk);
            }
         }
      }
      if (kept && event.kind == EventKind::Reboot) {
         rebooted = true;
      }
      statesBefore = now;
   }

   void NoteActionRefusals(const std::vector<TimelineEntry> &timeline, bool kept)
   {
      for (const TimelineEntry &entry : timeline) {
         if (kept && entry.kind == TimelineEntry::LOG && entry.log.level == G_LOG_LEVEL_WARNING) {
            warnings.push_back(entry.log.text);
         }
         unsigned bus = 0, parent = 0, address = 0;
         size_t at = entry.log.text.find("Disk ");
         if (entry.kind == TimelineEntry::LOG && entry.log.level == G_LOG_LEVEL_WARNING &&
             entry.log.text.find(" did not appear, keeping its saved state for a later load") != std::string::npos &&
             at != std::string::npos && sscanf(entry.log.text.c_str() + at, "Disk %x:%x:%x", &bus, &parent, &address) == 3) {
            droppedUnseen.insert(DiskKey(bus, parent, address));
         }
         if (entry.kind == TimelineEntry::LOG && entry.log.level == G_LOG_LEVEL_WARNING &&
             entry.log.text.find(" has not appeared, keeping its saved state") != std::string::npos &&
             at != std::string::npos && sscanf(entry.log.text.c_str() + at, "Disk %x:%x:%x", &bus, &parent, &address) == 3) {
            notWaitedFor.insert(DiskKey(bus, parent, address));
         }
         attributesRefusalLogged = attributesRefusalLogged ||
                                   (entry.kind == TimelineEntry::LOG && entry.log.level == G_LOG_LEVEL_WARNING &&
                                    entry.log.text.find(kAttributesOfflineRefused) != std::string::npos);
         for (const char *text : kActionWarnings) {
            actionRefusalLogged = actionRefusalLogged ||
                                  (entry.kind == TimelineEntry::LOG && entry.log.level == G_LOG_LEVEL_WARNING &&
                                   entry.log.text.find(text) != std::string::npos);
         }
      }
   }

   void Note(const EventOutcome &outcome, const std::string &what)
   {
      problems.push_back("event " + std::to_string(outcome.number) + " (" + outcome.title + "): " + what);
   }

   void RecordHistory()
   {
      for (const auto &disk : DiskStates(false)) {
         history[disk.first].insert(disk.second);
      }
   }

   void Begin(const RunReport &report) override
   {
      bool exists = false;
      std::map<std::string, int> entries;
      ReadStore(&exists, &entries, &initialStore);
      lastStoreText = initialStore;
      RecordHistory();
      /*
       * A store the machine brings holds the states from before an earlier request; an entry
       * whose location two disks share applies to neither.
       */
      reference = DiskStates(false);
      std::map<std::string, std::vector<guint>> at = DisksByLocation();
      for (const auto &entry : entries) {
         auto disks = at.find(entry.first);
         if (disks != at.end() && disks->second.size() == 1) {
            reference[disks->second[0]] = entry.second;
            history[disks->second[0]].insert(entry.second);
         }
      }
   }

   void End(const RunReport &report) override
   {
      NoteActionRefusals(report.finalTimeline, powerLossAt == 0);
   }

   void EventDone(const RunReport &report, const EventOutcome &outcome) override
   {
      results.push_back(outcome.resultText);
      if (historyUpTo != 0 && winsim_sweep_calls() <= historyUpTo) {
         RecordHistory();
      }
      FollowReference(outcome);
      NoteActionRefusals(outcome.timeline, powerLossAt == 0 || callsBefore < powerLossAt);
      callsBefore = winsim_sweep_calls();
      int open = winsim_open_total();
      if (open > openAllowed) {
         Note(outcome, std::to_string(open) + " object(s) open after the handler returned");
      }

      bool exists = false;
      std::map<std::string, int> entries;
      std::string storeText;
      std::string problem = ReadStore(&exists, &entries, &storeText);
      std::map<guint, DiskRow> rows = DiskRows();
      std::set<std::string> sasLocations;
      for (const auto &row : rows) {
         if (row.second.sas) {
            sasLocations.insert(row.second.location);
         }
      }
      bool asGiven = storeText == initialStore;
      /*
       * The store may hold some of the disks: a write that failed part way keeps what it
       * wrote, and a disk whose state could not be read keeps its earlier entry or none. What
       * it holds must be SAS disks in the writer's form; the disks themselves are judged at the
       * end of the run.
       */
      if (exists && !asGiven) {
         for (const auto &entry : entries) {
            if (sasLocations.count(entry.first) == 0) {
               problem += " " + entry.first + " is no SAS disk;";
            }
         }
         if (!problem.empty()) {
            Note(outcome, "the store is not whole:" + problem);
         }
      }

      size_t index = results.size() - 1;
      EventKind kind = outcome.event->kind;
      if (kind == EventKind::Load || kind == EventKind::Restart || kind == EventKind::Reboot) {
         loaded = outcome.resultText.compare(0, 6, "loaded") == 0;
      }
      std::string illegal = IllegalResult(
         outcome, index < expectedResults.size() && kind == EventKind::SetOption ? expectedResults[index] : "",
         loaded);
      if (!illegal.empty()) {
         Note(outcome, "illegal result: " + illegal);
      }

      for (const TimelineEntry &entry : outcome.timeline) {
         std::string service = entry.kind == TimelineEntry::RPC ? ReportedDone(entry.rpc.bytes) : "";
         if (service.empty()) {
            continue;
         }
         if (!sasLocations.empty() && !exists) {
            Note(outcome, "reported 1 without a saved store");
         }
         /*
          * A set flag is never recorded clear, unless the entry is the disk's state before the
          * request, kept while the disk is not put back yet (one that came late, say), or the
          * disk was changed while it looked as the SAN policy leaves it (window 2).
          */
         for (const auto &row : rows) {
            const DiskRow &disk = row.second;
            auto was = reference.find(row.first);
            auto entry = entries.find(disk.location);
            bool remembered = (was != reference.end() && entry != entries.end() && entry->second == was->second) ||
                              changedAsBooted.count(row.first) != 0;
            if (disk.sas && entry != entries.end() && (entry->second & disk.state) != disk.state && !remembered) {
               Note(outcome, "reported 1, but the store holds " + StateText(entry->second) + " for disk " +
                                std::to_string(row.first) + " (" + disk.location + "), which is " +
                                StateText(disk.state));
            }
         }
         if (!InDriverStore(service)) {
            Note(outcome, "reported 1, but no package of " + service + " is in the driver store");
         }
      }
   }
};

/* The first request of the scenario ("enableHallix" with a value other than "disabled"). */
const Event *FirstRequest(const Scenario &scenario)
{
   for (const Event &event : scenario.events) {
      if (event.kind == EventKind::SetOption && event.name == kOptionName && event.value != "disabled") {
         return &event;
      }
   }
   return NULL;
}

/* One run of the scenario with the invariants checked; problems go to *problems. */
void CheckedRun(const Scenario &scenario, const std::string &pluginPath, const std::vector<std::string> &expected,
                InvariantChecker *checker, std::vector<std::string> *problems)
{
   checker->expectedResults = expected;
   checker->firstRequest = FirstRequest(scenario);
   RunReport report;
   RunScenario(scenario, pluginPath, checker, &report);
   if (report.openAfter > checker->openAllowed) {
      checker->problems.push_back("after the run: " + std::to_string(report.openAfter) + " object(s) open");
   }
   for (const std::string &problem : checker->problems) {
      problems->push_back(problem);
   }
}

/* N of "disk:N", or -1. */
gint64 TargetDisk(const char *target)
{
   if (target == NULL || !g_str_has_prefix(target, "disk:") || !g_ascii_isdigit(target[5])) {
      return -1;
   }
   return (gint64)g_ascii_strtoull(target + 5, NULL, 10);
}

/*
 * The disks whose own actions the platform refuses in this scenario: the machine file's
 * refuse and fail entries and its clustered disks, and the disks that its fault events aim at.
 */
std::set<guint> RefusingDisks(const Scenario &scenario)
{
   std::set<guint> refusing;
   JsonParser *parser = json_parser_new();
   if (json_parser_load_from_data(parser, scenario.machineText.c_str(), -1, NULL)) {
      JsonObject *machine = json_node_get_object(json_parser_get_root(parser));
      JsonNode *disks = json_object_get_member(machine, "disks");
      JsonArray *list = disks != NULL && JSON_NODE_HOLDS_ARRAY(disks) ? json_node_get_array(disks) : NULL;
      /* A cluster's disk refuses "Online" unless the machine lets it. */
      JsonNode *storage = json_object_get_member(machine, "storage");
      JsonObject *settings = storage != NULL && JSON_NODE_HOLDS_OBJECT(storage) ? json_node_get_object(storage) : NULL;
      bool clusterRefuses = settings == NULL || g_strcmp0(json_object_get_string_member_with_default(
                                                             settings, "clusteredOnline", "refused"),
                                                          "allowed") != 0;
      for (guint i = 0; list != NULL && i < json_array_get_length(list); i++) {
         JsonNode *disk = json_array_get_element(list, i);
         JsonObject *entry = JSON_NODE_HOLDS_OBJECT(disk) ? json_node_get_object(disk) : NULL;
         bool clustered = entry != NULL && clusterRefuses &&
                          json_object_get_boolean_member_with_default(entry, "clustered", FALSE);
         if (entry != NULL &&
             (json_object_has_member(entry, "refuse") || json_object_has_member(entry, "fail") || clustered)) {
            refusing.insert(i);
         }
      }
   }
   g_object_unref(parser);
   for (const Event &event : scenario.events) {
      gint64 disk = event.kind == EventKind::Fault ? TargetDisk(event.target.c_str()) : -1;
      if (disk >= 0) {
         refusing.insert((guint)disk);
      }
   }
   return refusing;
}

/*
 * The disk whose action the sweep's failed call k belongs to, or -1: a call about the disk, or
 * a call that prepares the action on the disk the calls before it were about.
 */
gint64 FailedCallDisk(unsigned k)
{
   gint64 disk = TargetDisk(winsim_sweep_call_target(k));
   const char *name = winsim_sweep_call_name(k);
   if (disk >= 0 || name == NULL || !g_strv_contains(kActionSetupCalls, name)) {
      return disk;
   }
   for (unsigned j = k - 1; j >= 1 && disk < 0; j--) {
      disk = TargetDisk(winsim_sweep_call_target(j));
   }
   return disk;
}

/* What the guest's recovery is measured against. */
struct Expected {
   std::map<guint, int> reference;         /* every disk's state */
   /*
    * A fault, a power loss, a pool refused, a reboot that no pre-shutdown announced after a
    * request, or the machine's own answers (its disks' refusals, faults, storage settings, a
    * location two disks share) may keep the plug-in from doing better: a disk may then be
    * degraded, when a warning names it.
    */
   bool explained = false;
   /*
    * Disks in an inherent window: changed by an administrator after the last save point before
    * the power loss, or after a reboot while they looked as the SAN policy leaves them.
    */
   std::set<guint> unsaved;
   std::vector<std::string> warnings;      /* the run's warnings, up to the power loss */
   std::set<guint> refusing;               /* disks whose action the platform refused */
   bool refusalLogged = false;             /* and the log has an action's warning */
   /*
    * The machine refuses "SetAttributes" on an offline disk and the log says so: a disk that
    * must stay offline may keep the read-only flag the driver change gave it.
    */
   bool attributesOfflineRefused = false;
   bool attributesRefusalLogged = false;
   /* Disks that come later than the restore waits, which it names as it drops them. */
   bool arrivalBeyondWait = false;
   std::set<std::string> dropped;
   /*
    * Disks a restore run on the main thread (no pool) named as not there: it cannot wait for
    * them, and a save of a later load may record the machine without them.
    */
   std::set<std::string> notWaitedFor;
};

/* The longest the load-time restore waits for a remembered disk. */
const gint64 kRestoreWaitMs = 120000;

/* A text member of the machine file's "storage" section; "" without one. */
std::string StorageSetting(const Scenario &scenario, const char *name)
{
   JsonParser *parser = json_parser_new();
   std::string value;
   if (json_parser_load_from_data(parser, scenario.machineText.c_str(), -1, NULL)) {
      JsonNode *storage = json_object_get_member(json_node_get_object(json_parser_get_root(parser)), "storage");
      if (storage != NULL && JSON_NODE_HOLDS_OBJECT(storage)) {
         value = json_object_get_string_member_with_default(json_node_get_object(storage), name, "");
      }
   }
   g_object_unref(parser);
   return value;
}

/* Whether the machine brings some SAS disks later than the restore waits for them. */
bool ArrivalBeyondWait(const Scenario &scenario)
{
   JsonParser *parser = json_parser_new();
   bool beyond = false;
   if (json_parser_load_from_data(parser, scenario.machineText.c_str(), -1, NULL)) {
      JsonObject *machine = json_node_get_object(json_parser_get_root(parser));
      JsonNode *storage = json_object_get_member(machine, "storage");
      beyond = storage != NULL && JSON_NODE_HOLDS_OBJECT(storage) &&
               json_object_get_int_member_with_default(json_node_get_object(storage), "lateSasArrivalMs", 0) >
                  kRestoreWaitMs;
   }
   g_object_unref(parser);
   return beyond;
}

/* The disks whose refused action the log tells of (the restore may stop half way on them). */
std::set<guint> Excused(const Expected &expected)
{
   std::set<guint> excused;
   for (const auto &row : DiskRows()) {
      if ((expected.arrivalBeyondWait && expected.dropped.count(row.second.location) != 0) ||
          expected.notWaitedFor.count(row.second.location) != 0) {
         excused.insert(row.first);
      }
   }
   if (expected.refusalLogged) {
      excused.insert(expected.refusing.begin(), expected.refusing.end());
   }
   return excused;
}

/* How the SAS disks came out against their reference. */
struct Verdict {
   std::vector<std::string> unsafe;     /* online or writable where they should not be */
   std::vector<std::string> degraded;   /* offline or read-only, explained and named by a warning */
   std::vector<std::string> window;     /* unsafe, but changed after the last save point before the power loss */
};

/*
 * Disk states against their reference. A SAS disk is unsafe, degraded or exact; a degraded
 * one without an explanation or a warning naming it is a problem, and so is any change to a
 * disk of another bus.
 */
void CompareStates(const Expected &expected, const std::map<guint, int> &states, const std::string &when,
                   Verdict *verdict, std::vector<std::string> *problems)
{
   std::map<guint, DiskRow> rows = DiskRows();
   for (const auto &disk : states) {
      auto was = expected.reference.find(disk.first);
      if (was == expected.reference.end() || was->second == disk.second) {
         continue;
      }
      int expect = was->second, got = disk.second;
      const DiskRow &row = rows[disk.first];
      std::string what = when + " disk " + std::to_string(disk.first) + " (" + row.location + ") is " +
                         StateText(got) + ", expected " + StateText(expect);
      bool unsafe = ((expect & 1) != 0 && (got & 1) == 0) || ((expect & 2) != 0 && (got & 2) == 0);
      if (!row.sas) {
         problems->push_back(what);
      } else if (unsafe) {
         (expected.unsaved.count(disk.first) != 0 ? verdict->window : verdict->unsafe).push_back(what);
      } else {
         std::string warning = WarningNaming(expected.warnings, row);
         if (!expected.explained) {
            problems->push_back("degraded with nothing to explain it: " + what);
         } else if (warning.empty()) {
            problems->push_back("degraded without a warning naming it: " + what);
         } else {
            verdict->degraded.push_back(what + "; warned: " + warning);
         }
      }
   }
}

/*
 * The guest after the run (or the power loss): the machine as `snapshot` has it reboots, the
 * plug-in loads and its pool runs the load-time restore; then every SAS disk must be in its
 * reference state. With `request` (the crash sweep) a complete request, pre-shutdown and
 * reboot follow, after which every disk must be back again.
 */
void RecoverFrom(const SweepSubject &sweep, const char *snapshot, const InvariantChecker &before, Expected expected,
                 bool request, Verdict *verdict, std::vector<std::string> *problems)
{
   winsim_reset();
   char *error = NULL;
   if (!winsim_load_machine_json(snapshot, strlen(snapshot), &error)) {
      problems->push_back(std::string("the snapshot does not load: ") + (error != NULL ? error : ""));
      g_free(error);
      return;
   }
   InvariantChecker seen = before;
   seen.RecordHistory();
   winsim_reboot();
   std::map<guint, int> rebooted = DiskStates(false);
   char *machine = winsim_save_machine_json();

   Scenario recovery;
   recovery.name = sweep.scenario.name + " recovered";
   recovery.machineText = machine;
   recovery.host = sweep.scenario.host;
   recovery.host.pool = PoolOffer::Run;   /* the guest's next boot, with the daemon's own pool */
   g_free(machine);
   Event load;
   load.kind = EventKind::Load;
   load.place = "recovery[0]";
   recovery.events.push_back(load);
   const Event *first = request ? FirstRequest(sweep.scenario) : NULL;
   if (first != NULL) {
      Event option = *first;
      option.expect = Expectations();
      Event preshutdown;
      preshutdown.kind = EventKind::ServiceControl;
      preshutdown.code = SERVICE_CONTROL_PRESHUTDOWN;
      Event reboot;
      reboot.kind = EventKind::Reboot;
      recovery.events.push_back(option);
      recovery.events.push_back(preshutdown);
      recovery.events.push_back(reboot);
   }

   /* The load-time restore is done when the load event is. */
   struct RecoveryChecker : InvariantChecker {
      const InvariantChecker *before = NULL;
      bool crashSweep = false;
      std::map<guint, int> rebooted;
      std::map<guint, int> recoveredSas;
      std::vector<std::string> loadWarnings;             /* the warnings up to the load-time restore */
      std::map<guint, std::string> restoreProblems;      /* by disk */
      void EventDone(const RunReport &report, const EventOutcome &outcome) override
      {
         InvariantChecker::EventDone(report, outcome);
         if (outcome.number != 1) {
            return;
         }
         recoveredSas = DiskStates(true);
         loadWarnings = warnings;
         for (const auto &disk : DiskStates(false)) {
            auto was = rebooted.find(disk.first);
            auto seen = before->history.find(disk.first);
            bool changed = was == rebooted.end() || was->second != disk.second;
            if (crashSweep && changed && (seen == before->history.end() || seen->second.count(disk.second) == 0)) {
               restoreProblems[disk.first] = "the load-time restore set " + DiskName(disk.first) + " to " +
                                             StateText(disk.second) + ", a state it never had";
            }
         }
      }
   } checker;
   checker.before = &seen;
   checker.crashSweep = sweep.kind == SweepKind::PowerLoss;
   checker.rebooted = rebooted;
   CheckedRun(recovery, sweep.pluginPath, std::vector<std::string>(), &checker, problems);
   expected.refusalLogged = expected.refusalLogged || checker.actionRefusalLogged;
   expected.attributesRefusalLogged = expected.attributesRefusalLogged || checker.attributesRefusalLogged;
   expected.dropped.insert(checker.droppedUnseen.begin(), checker.droppedUnseen.end());
   expected.notWaitedFor.insert(checker.notWaitedFor.begin(), checker.notWaitedFor.end());
   /* A disk whose action was refused may stop half way. */
   std::set<guint> excused = Excused(expected);
   for (const auto &problem : checker.restoreProblems) {
      if (excused.count(problem.first) == 0) {
         problems->push_back(problem.second);
      }
   }
   Expected atLoad = expected;
   atLoad.warnings.insert(atLoad.warnings.end(), checker.loadWarnings.begin(), checker.loadWarnings.end());
   CompareStates(atLoad, checker.recoveredSas, "after the reboot and the load-time restore", verdict, problems);
   if (first != NULL) {
      expected.warnings.insert(expected.warnings.end(), checker.warnings.begin(), checker.warnings.end());
      CompareStates(expected, DiskStates(false), "after the next request and reboot", verdict, problems);
   }
}


/* A call that releases an object: when it fails the object stays with the machine. */
bool IsRelease(const std::string &operation)
{
   static const char *const releases[] = { "RegCloseKey",      "CloseServiceHandle",   "FreeLibrary",
                                           "MI_Operation_Close", "MI_Session_Close",   "MI_Application_Close",
                                           "MI_Instance_Delete", "CloseHandle",        NULL };
   return g_strv_contains(releases, operation.c_str());
}

/* What the recovery after a run is measured against, from the run's own checker. */
Expected ExpectedAfter(const Scenario &scenario, const InvariantChecker &checker)
{
   Expected expected;
   expected.reference = checker.reference;
   expected.refusing = RefusingDisks(scenario);
   expected.refusalLogged = checker.actionRefusalLogged;
   expected.arrivalBeyondWait = ArrivalBeyondWait(scenario);
   expected.attributesOfflineRefused = StorageSetting(scenario, "setAttributesOffline") == "refused";
   expected.attributesRefusalLogged = checker.attributesRefusalLogged;
   expected.dropped = checker.droppedUnseen;
   expected.notWaitedFor = checker.notWaitedFor;
   expected.unsaved = checker.unsaved;
   expected.unsaved.insert(checker.changedAsBooted.begin(), checker.changedAsBooted.end());
   expected.warnings = checker.warnings;
   bool faultEvent = false;
   /* A reboot (the run's own, or the recovery's) after a request with no pre-shutdown between. */
   bool unannouncedReboot = false;
   bool requested = false;
   for (const Event &event : scenario.events) {
      faultEvent = faultEvent || event.kind == EventKind::Fault;
      if (event.kind == EventKind::SetOption) {
         requested = true;
      } else if (event.kind == EventKind::ServiceControl && event.code == 15) {
         requested = false;
      } else if (event.kind == EventKind::Reboot) {
         unannouncedReboot = unannouncedReboot || requested;
         requested = false;
      }
   }
   unannouncedReboot = unannouncedReboot || requested;
   bool shared = false;
   for (const auto &at : DisksByLocation()) {
      shared = shared || at.second.size() > 1;
   }
   expected.explained = faultEvent || shared || !expected.refusing.empty() || expected.arrivalBeyondWait ||
                        expected.attributesOfflineRefused || unannouncedReboot || !expected.notWaitedFor.empty();
   return expected;
}

void AddVerdict(const Verdict &verdict, SweepRunFindings *findings)
{
   findings->unsafe.insert(findings->unsafe.end(), verdict.unsafe.begin(), verdict.unsafe.end());
   findings->degraded.insert(findings->degraded.end(), verdict.degraded.begin(), verdict.degraded.end());
   findings->window.insert(findings->window.end(), verdict.window.begin(), verdict.window.end());
}

/* The guest recovers from the machine as the run left it. */
void RecoverFromNow(const SweepSubject &sweep, const InvariantChecker &checker, const Expected &expected,
                    Verdict *verdict, std::vector<std::string> *problems)
{
   char *machine = winsim_save_machine_json();
   RecoverFrom(sweep, machine, checker, expected, false, verdict, problems);
   g_free(machine);
}

/* Whether the machine file's registry has the key (a path below HKEY_LOCAL_MACHINE). */
bool MachineHasKey(const char *machineJson, const std::string &path)
{
   if (path.empty()) {
      return true;
   }
   JsonParser *parser = json_parser_new();
   bool found = false;
   if (json_parser_load_from_data(parser, machineJson, -1, NULL)) {
      JsonObject *machine = json_node_get_object(json_parser_get_root(parser));
      JsonNode *registry = json_object_get_member(machine, "registry");
      JsonArray *keys = registry != NULL && JSON_NODE_HOLDS_ARRAY(registry) ? json_node_get_array(registry) : NULL;
      std::string wanted = Lower(path);
      for (guint i = 0; keys != NULL && i < json_array_get_length(keys) && !found; i++) {
         std::string key = Lower(json_object_get_string_member(json_array_get_object_element(keys, i), "key"));
         found = key == wanted || (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
                                   key[wanted.size()] == '\\');
      }
   }
   g_object_unref(parser);
   return found;
}

/*
 * ERROR_FILE_NOT_FOUND from opening a key that exists is an answer of another machine, not a
 * failure of this one: such a run is counted apart.
 */
bool OpensAnExistingKey(const std::string &operation, DWORD code)
{
   return code == ERROR_FILE_NOT_FOUND && operation.compare(0, 12, "RegOpenKeyEx") == 0;
}

} // namespace

struct SweepJudge::State {
   SweepSubject subject;
   SweepRunPlan plan;
   InvariantChecker checker;
   Expected expected;
};

SweepJudge::SweepJudge(const Scenario &scenario, const std::string &pluginPath, SweepKind kind)
   : state(new State{ SweepSubject{ scenario, pluginPath, kind }, SweepRunPlan(), InvariantChecker(), Expected() })
{
}

SweepJudge::~SweepJudge() = default;

void SweepJudge::Run(const Scenario &asRun, const SweepRunPlan &plan, SweepRunFindings *findings)
{
   State &s = *state;
   s.plan = plan;
   unsigned k = plan.k;
   if (!plan.count && s.subject.kind == SweepKind::Fault) {
      if (k > 1 && OpensAnExistingKey(plan.operation, plan.code)) {
         winsim_power_loss_after(k - 1);   /* only to see the registry just before call k */
      }
      s.checker.openAllowed = IsRelease(plan.operation) ? 1 : 0;
   }
   if (!plan.count && s.subject.kind == SweepKind::PowerLoss) {
      s.checker.historyUpTo = k;
      s.checker.powerLossAt = k;
   }
   CheckedRun(asRun, s.subject.pluginPath, plan.expectedResults, &s.checker, &findings->problems);
   findings->results = s.checker.results;
   s.expected = ExpectedAfter(asRun, s.checker);
   if (plan.count) {
      return;
   }
   s.expected.explained = s.expected.explained || s.subject.kind != SweepKind::Restart || plan.code != 0;
   findings->inWindow = !s.expected.unsaved.empty();
   if (s.subject.kind == SweepKind::Fault) {
      gint64 disk = FailedCallDisk(k);
      if (disk >= 0) {
         s.expected.refusing.insert((guint)disk);
      }
      const char *name = winsim_sweep_call_name(k);
      if (name != NULL && OpensAnExistingKey(name, plan.code)) {
         char *before = k > 1 ? winsim_power_loss_snapshot() : g_strdup(s.subject.scenario.machineText.c_str());
         const char *target = winsim_sweep_call_target(k);
         if (before != NULL && target != NULL && MachineHasKey(before, target)) {
            findings->againstMachine = std::string("the key ") + target + " exists";
         }
         g_free(before);
      }
      /* A Windows that passed the version check at the first load does not fail it later in the boot. */
      if (name != NULL && strcmp(name, "VerifyVersionInfoW") == 0 && plan.code == ERROR_OLD_WIN_VERSION &&
          !plan.expectedResults.empty() && plan.expectedResults[0].compare(0, 6, "loaded") == 0) {
         findings->againstMachine = "the machine's Windows passed the version check without faults";
      }
   }
}

void SweepJudge::Recover(SweepRunFindings *findings)
{
   State &s = *state;
   if (!s.plan.count && s.subject.kind == SweepKind::PowerLoss) {
      char *snapshot = winsim_power_loss_snapshot();
      winsim_sweep_stop();
      Verdict verdict;
      if (snapshot != NULL) {
         RecoverFrom(s.subject, snapshot, s.checker, s.expected, true, &verdict, &findings->problems);
      }
      g_free(snapshot);
      AddVerdict(verdict, findings);
      return;
   }
   winsim_sweep_stop();
   Verdict verdict;
   RecoverFromNow(s.subject, s.checker, s.expected, &verdict, &findings->problems);
   AddVerdict(verdict, findings);
}
