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

/* Every disk's state (bit 0 offline, bit 1 read-only) by location; SAS disks only when asked. */
std::map<std::string, int> DiskStates(bool sasOnly)
{
   std::map<std::string, int> states;
   unsigned count = 0;
   WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
   for (unsigned i = 0; i < count; i++) {
      const WinsimDiskInfo &d = disks[i];
      if (!sasOnly || d.busType == WINSIM_BUS_TYPE_SAS) {
         states[DiskKey(d.parentBus, d.parentAddress, d.address)] = (d.offline ? 1 : 0) | (d.readOnly ? 2 : 0);
      }
   }
   winsim_storage_free_disks(disks, count);
   return states;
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
      JsonGenerator *gen = json_generator_new();
      JsonNode *node = json_node_init_object(json_node_alloc(), key);
      json_generator_set_root(gen, node);
      char *keyText = json_generator_to_data(gen, NULL);
      *text += keyText;
      g_free(keyText);
      json_node_unref(node);
      g_object_unref(gen);
      if (path.size() == sizeof kStoreKey - 1) {
         if (valueCount != 0) {
            problem += " the store key holds values;";
         }
         continue;
      }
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
   std::map<std::string, std::set<int>> history;   /* states each disk had */
   int openAllowed = 0;                        /* objects whose release was made to fail */
   bool loaded = false;                        /* the plug-in took part at its last load */
   const Event *firstRequest = NULL;           /* of the scenario that runs */
   unsigned powerLossAt = 0;                   /* crash sweep: call k; 0 for none */
   std::map<std::string, int> reference;       /* the state each disk must come back to */
   bool referenceFixed = false;                /* the first request has come */
   bool actionRefusalLogged = false;           /* a disk action's warning was logged */
   bool attributesRefusalLogged = false;       /* and one of SetAttributes refused on an offline disk */
   std::set<std::string> adminChanged;         /* disks a setDisk changed after the first request */
   std::set<std::string> droppedUnseen;        /* disks the restore gave up waiting for */
   std::set<std::string> notWaitedFor;         /* disks a restore on the main thread did not wait for */
   std::map<std::string, std::set<int>> storeStates;   /* states the store held for each disk */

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
      if (outcome.event == firstRequest) {
         referenceFixed = true;
      } else if (kept && (isSetDisk || (!referenceFixed && firstRequest != NULL))) {
         std::map<std::string, int> now = DiskStates(false);
         if (!isSetDisk) {
            reference = now;
         }
         unsigned count = 0;
         WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
         for (unsigned i = 0; isSetDisk && i < count; i++) {
            if ((guint)disks[i].index == outcome.event->disk) {
               std::string key = DiskKey(disks[i].parentBus, disks[i].parentAddress, disks[i].address);
               reference[key] = now[key];
               if (referenceFixed) {
                  adminChanged.insert(key);
               }
            }
         }
         winsim_storage_free_disks(disks, count);
      }
   }

   void NoteActionRefusals(const std::vector<TimelineEntry> &timeline)
   {
      for (const TimelineEntry &entry : timeline) {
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
      RecordHistory();
      /* A store the machine brings holds the states from before an earlier request. */
      reference = DiskStates(false);
      for (const auto &entry : entries) {
         storeStates[entry.first].insert(entry.second);
         if (reference.count(entry.first) != 0) {
            reference[entry.first] = entry.second;
            history[entry.first].insert(entry.second);
         }
      }
   }

   void End(const RunReport &report) override
   {
      NoteActionRefusals(report.finalTimeline);
   }

   void EventDone(const RunReport &report, const EventOutcome &outcome) override
   {
      results.push_back(outcome.resultText);
      if (historyUpTo != 0 && winsim_sweep_calls() <= historyUpTo) {
         RecordHistory();
      }
      FollowReference(outcome);
      NoteActionRefusals(outcome.timeline);
      int open = winsim_open_total();
      if (open > openAllowed) {
         Note(outcome, std::to_string(open) + " object(s) open after the handler returned");
      }

      bool exists = false;
      std::map<std::string, int> entries;
      std::string storeText;
      std::string problem = ReadStore(&exists, &entries, &storeText);
      for (const auto &entry : entries) {
         if (EventKept(true)) {
            storeStates[entry.first].insert(entry.second);
         }
      }
      std::map<std::string, int> sas = DiskStates(true);
      bool asGiven = storeText == initialStore;
      /*
       * The store may hold some of the disks: a write that failed part way keeps what it
       * wrote, and a disk whose state could not be read keeps its earlier entry or none. What
       * it holds must be SAS disks in the writer's form; the disks themselves are judged at the
       * end of the run.
       */
      if (exists && !asGiven) {
         for (const auto &entry : entries) {
            if (sas.count(entry.first) == 0) {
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
         if (!sas.empty() && !exists) {
            Note(outcome, "reported 1 without a saved store");
         }
         /*
          * A set flag is never recorded clear, unless the entry is the disk's state before the
          * request, kept while the disk is not put back yet (one that came late, say).
          */
         for (const auto &disk : sas) {
            auto was = reference.find(disk.first);
            bool remembered = was != reference.end() && entries.count(disk.first) != 0 &&
                              entries[disk.first] == was->second;
            if (entries.count(disk.first) != 0 && (entries[disk.first] & disk.second) != disk.second &&
                !remembered) {
               Note(outcome, "reported 1, but the store holds " + StateText(entries[disk.first]) + " for disk " +
                                disk.first + ", which is " + StateText(disk.second));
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

/* The index of each disk's location, as the machine has them now. */
std::map<guint, std::string> DiskLocations()
{
   std::map<guint, std::string> locations;
   unsigned count = 0;
   WinsimDiskInfo *disks = winsim_storage_list_disks(&count);
   for (unsigned i = 0; i < count; i++) {
      locations[(guint)disks[i].index] = DiskKey(disks[i].parentBus, disks[i].parentAddress, disks[i].address);
   }
   winsim_storage_free_disks(disks, count);
   return locations;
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
   std::map<std::string, int> reference;   /* every disk's state */
   /*
    * An administrator's change after the request that a fault, power loss or restart kept
    * any save from recording: the states the store held for that disk are right as well.
    */
   std::map<std::string, std::set<int>> alsoRight;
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

/* The locations of the disks whose refused action the log tells of. */
std::set<std::string> Excused(const Expected &expected)
{
   std::map<guint, std::string> locations = DiskLocations();
   std::set<std::string> excused;
   if (expected.arrivalBeyondWait) {
      excused.insert(expected.dropped.begin(), expected.dropped.end());
   }
   excused.insert(expected.notWaitedFor.begin(), expected.notWaitedFor.end());
   for (guint index : expected.refusing) {
      if (expected.refusalLogged && locations.count(index) != 0) {
         excused.insert(locations[index]);
      }
   }
   return excused;
}

/* Disk states against their reference; problems go to *problems. */
void CompareStates(const Expected &expected, const std::map<std::string, int> &states, const std::string &when,
                   std::vector<std::string> *problems)
{
   std::set<std::string> excused = Excused(expected);
   for (const auto &disk : states) {
      auto was = expected.reference.find(disk.first);
      auto also = expected.alsoRight.find(disk.first);
      bool stored = also != expected.alsoRight.end() && also->second.count(disk.second) != 0;
      bool keptReadOnly = expected.attributesOfflineRefused && expected.attributesRefusalLogged &&
                          was != expected.reference.end() &&
                          (was->second & 1) != 0 && disk.second == (was->second | 2);
      if (was != expected.reference.end() && was->second != disk.second && excused.count(disk.first) == 0 &&
          !stored && !keptReadOnly) {
         problems->push_back(when + " disk " + disk.first + " is " + StateText(disk.second) + ", was " +
                          StateText(was->second));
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
                 bool request, std::vector<std::string> *problems)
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
   bool storeExists = false;
   std::map<std::string, int> stored;
   std::string storeText;
   ReadStore(&storeExists, &stored, &storeText);
   for (auto &also : expected.alsoRight) {
      if (stored.count(also.first) != 0) {
         also.second.insert(stored[also.first]);
      }
   }
   winsim_reboot();
   std::map<std::string, int> rebooted = DiskStates(false);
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
      std::map<std::string, int> rebooted;
      std::map<std::string, int> recoveredSas;
      std::map<std::string, std::string> restoreProblems;   /* by disk */
      void EventDone(const RunReport &report, const EventOutcome &outcome) override
      {
         InvariantChecker::EventDone(report, outcome);
         if (outcome.number != 1) {
            return;
         }
         recoveredSas = DiskStates(true);
         for (const auto &disk : DiskStates(false)) {
            auto was = rebooted.find(disk.first);
            auto seen = before->history.find(disk.first);
            bool changed = was == rebooted.end() || was->second != disk.second;
            if (crashSweep && changed && (seen == before->history.end() || seen->second.count(disk.second) == 0)) {
               restoreProblems[disk.first] = "the load-time restore set disk " + disk.first + " to " +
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
   std::set<std::string> excused = Excused(expected);
   for (const auto &problem : checker.restoreProblems) {
      if (excused.count(problem.first) == 0) {
         problems->push_back(problem.second);
      }
   }
   CompareStates(expected, checker.recoveredSas, "after the reboot and the load-time restore", problems);
   if (first != NULL) {
      CompareStates(expected, DiskStates(false), "after the next request and reboot", problems);
   }
}


/* A call that releases an object: when it fails the object stays with the machine. */
bool IsRelease(const std::string &operation)
{
   static const char *const releases[] = { "RegCloseKey",      "CloseServiceHandle",   "FreeLibrary",
                                           "MI_Operation_Close", "MI_Session_Close",   "MI_Application_Close",
                                           "MI_Instance_Delete", "CloseHandle",   NULL };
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
   for (const std::string &disk : checker.adminChanged) {
      auto states = checker.storeStates.find(disk);
      expected.alsoRight[disk] = states != checker.storeStates.end() ? states->second : std::set<int>();
   }
   return expected;
}

/* The guest recovers from the machine as the run left it. */
void RecoverFromNow(const SweepSubject &sweep, const InvariantChecker &checker, const Expected &expected,
                    std::vector<std::string> *problems)
{
   char *machine = winsim_save_machine_json();
   RecoverFrom(sweep, machine, checker, expected, false, problems);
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
      /* Without a fault every save the scenario makes has run: only the reference is right. */
      s.expected.alsoRight.clear();
      return;
   }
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
   }
}

void SweepJudge::Recover(SweepRunFindings *findings)
{
   State &s = *state;
   if (!s.plan.count && s.subject.kind == SweepKind::PowerLoss) {
      char *snapshot = winsim_power_loss_snapshot();
      winsim_sweep_stop();
      if (snapshot != NULL) {
         RecoverFrom(s.subject, snapshot, s.checker, s.expected, true, &findings->problems);
      }
      g_free(snapshot);
      return;
   }
   winsim_sweep_stop();
   RecoverFromNow(s.subject, s.checker, s.expected, &findings->problems);
}
