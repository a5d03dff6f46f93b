/*
 * randomRun.cpp --
 *
 *    Playing random cases: the count, the run, the guest's recovery and the oracle in one
 *    child process per run; the parent gathers what the children found, shrinks a failing
 *    run of each kind and prints the figures.
 */

#include "randomRun.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "childRun.h"
#include "machineState.h"
#include "winsim/winsim.h"
#include "winsim/winsim_sweep.h"

namespace {

/* A run still going after this long hangs. */
const unsigned kRunSeconds = 60;
/* A run whose resident memory grows past this is a finding. */
#if defined(__SANITIZE_ADDRESS__)
const unsigned long kMemoryMiB = 3072;
#else
// Lower than the bound above, because AddressSanitizer's shadow memory and its quarantine of freed
// blocks count as resident too.
const unsigned long kMemoryMiB = 1024;
#endif

/* Checks each report of 1 against the machine as it is when the report goes. */
struct ReportWatch : RunObserver {
   // Grows over the run in event order. RandomPlayAndJudge hands it to the oracle as
   // reportProblems, and there each entry becomes a "report" finding.
   std::vector<std::string> problems;

   // Called when an event is done, so the driver store is looked up in the machine as it stands at
   // that moment. Asking after the whole run would judge an early report by what later events did
   // to the store.
   void EventDone(const RunReport &report, const EventOutcome &outcome) override
   {
      bool unsaved = false;
      // A pass of its own over the whole timeline, before any report is looked at: a save that
      // failed counts against a report of the same event whichever of the two came first.
      for (const TimelineEntry &entry : outcome.timeline) {
         unsaved = unsaved || (entry.kind == TimelineEntry::LOG && strstr(entry.log.text.c_str(), "could not be saved"));
      }
      for (const TimelineEntry &entry : outcome.timeline) {
         if (entry.kind != TimelineEntry::RPC) {
            continue;
         }
         // Going through c_str() ends the text at the first zero byte, so a terminator sent along
         // with the message cannot spoil the test for the ending " 1".
         std::string text = entry.rpc.bytes.c_str();
         const char prefix[] = "guest.hallix.config_done ";
         if (text.compare(0, sizeof prefix - 1, prefix) != 0 || text.size() < 2 ||
             text.compare(text.size() - 2, 2, " 1") != 0) {
            continue;
         }
         // The service is what lies between the prefix and the ending " 1". For
         // "guest.hallix.config_done diskdrv 1" the prefix is 25 characters and the text 34, so 34
         // - 2 - 25 = 7 characters are taken from position 25: "diskdrv".
         std::string service = text.substr(sizeof prefix - 1, text.size() - 2 - (sizeof prefix - 1));
         std::string place = "event " + std::to_string(outcome.number) + " (" + outcome.title + ")";
         if (!DriverStoreHolds(service)) {
            problems.push_back(place + " reported 1 for " + service + " without its package in the driver store");
         }
         if (unsaved) {
            problems.push_back(place + " reported 1 for " + service + " after a save that left a disk unsaved");
         }
      }
   }

   // Looks for a package of this service in a fresh save of the simulated machine, ignoring case.
   // A machine with no driverStore array holds nothing, so a report of 1 is then a problem.
   static bool DriverStoreHolds(const std::string &service)
   {
      JsonPtr machine = MachineSaved();
      JsonObject *object = json_node_get_object(machine.get());
      JsonNode *store = json_object_get_member(object, "driverStore");
      if (store == NULL || !JSON_NODE_HOLDS_ARRAY(store)) {
         return false;
      }
      JsonArray *packages = json_node_get_array(store);
      for (guint i = 0; i < json_array_get_length(packages); i++) {
         JsonObject *package = json_array_get_object_element(packages, i);
         if (json_object_has_member(package, "service") &&
             g_ascii_strcasecmp(json_object_get_string_member(package, "service"), service.c_str()) == 0) {
            return true;
         }
      }
      return false;
   }
};

bool ParseCase(const std::string &text, Scenario *scenario, std::string *error)
{
   return ScenarioParse(text, "random", ".", scenario, error);
}

/* The configuration in force at the end: the host's, or the last reload's. */
std::string LastConfig(const Scenario &scenario)
{
   // The recovery loads the plug-in with this text, so it runs under the settings the run ended
   // with. A later reload replaces an earlier one, and without a reload the host's own text
   // stands.
   std::string config = scenario.host.configText;
   for (const Event &event : scenario.events) {
      if (event.kind == EventKind::Reload) {
         config = event.config;
      }
   }
   return config;
}

// Either sign is enough: a package still pending, or the flag that the storage driver changed. A
// member that is absent or of another shape counts as no. The answer decides whether the recovery
// boots the machine or just starts the service.
bool MachineWaitsForDriver(void)
{
   JsonPtr machine = MachineSaved();
   JsonObject *object = json_node_get_object(machine.get());
   JsonNode *pending = json_object_get_member(object, "pendingPackages");
   bool waits = pending != NULL && JSON_NODE_HOLDS_ARRAY(pending) && json_array_get_length(json_node_get_array(pending)) > 0;
   JsonNode *changed = json_object_get_member(object, "storageDriverChanged");
   return waits || (changed != NULL && JSON_NODE_HOLDS_VALUE(changed) && json_node_get_boolean(changed));
}

// The child's report has one record per line with tabs between the fields. A line break inside a
// finding would end its record early and a tab would shift its fields, so both become spaces.
std::string OneLine(const std::string &text)
{
   std::string line = text;
   for (char &c : line) {
      if (c == '\n' || c == '\t' || c == '\r') {
         c = ' ';
      }
   }
   return line;
}

/* Resident memory of this process in MiB. */
unsigned long ResidentMiB(void)
{
   std::string statm = ChildReadFile("/proc/self/statm");
   unsigned long pages = 0, resident = 0;
   // The second number is the resident page count. With 4096-byte pages, 262144 pages give 1024
   // MiB. If the file cannot be read the result is 0, which never passes the bound in WatchMemory.
   if (sscanf(statm.c_str(), "%lu %lu", &pages, &resident) != 2) {
      return 0;
   }
   return resident * (unsigned long)sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

/* The child's lines: "finding\tKIND\tTEXT", "faults\tN", "power", "window\tN", "degraded\tN", "end". */
std::string OutcomeLines(const RandomOutcome &outcome)
{
   // ReadOutcome is the other half, so a record changed here must change there too. The closing
   // "end" is not written here but comes from the plan's lastLine in StartChild. The scenario text
   // and the saved states are not sent, so an outcome read back from a child lacks them.
   std::string text = "faults\t" + std::to_string(outcome.faults) + "\n";
   text += outcome.powerLoss ? "power\n" : "";
   text += "window\t" + std::to_string(outcome.windowDisks) + "\n";
   text += "degraded\t" + std::to_string(outcome.degradedDisks) + "\n";
   for (const OracleFinding &finding : outcome.findings) {
      text += "finding\t" + finding.kind + "\t" + OneLine(finding.text) + "\n";
   }
   for (const std::string &line : outcome.table) {
      text += "table\t" + OneLine(line) + "\n";
   }
   // The parent cannot draw these itself without playing the bare run, which it leaves to the
   // child. RandomRunMany puts them back into the case before shrinking it.
   for (const RandomCallFault &fault : outcome.callFaults) {
      text += "call\t" + std::to_string(fault.call) + ":" + std::to_string(fault.code) + "\t" + fault.operation + "\n";
   }
   if (outcome.powerLossCall != 0) {
      text += "powerCall\t" + std::to_string(outcome.powerLossCall) + "\t" + outcome.powerLossOperation + "\n";
   }
   return text;
}

// Records with an unknown head or too few fields are skipped, so text from a child that died
// half-way still yields what it had written. In that case *ended stays false, and FinishChild adds
// a finding for the death.
RandomOutcome ReadOutcome(const std::string &text, bool *ended)
{
   RandomOutcome outcome;
   *ended = false;
   gchar **lines = g_strsplit(text.c_str(), "\n", -1);
   for (guint i = 0; lines[i] != NULL; i++) {
      // At most three fields, so a tab in the last one stays part of it. "call\t12:5\tHeapFree"
      // gives the head "call", the pair "12:5" (call 12, code 5) and the operation.
      gchar **parts = g_strsplit(lines[i], "\t", 3);
      guint n = g_strv_length(parts);
      std::string head = n > 0 ? parts[0] : "";
      if (head == "end") {
         *ended = true;
      } else if (head == "power") {
         outcome.powerLoss = true;
      } else if (head == "faults" && n == 2) {
         outcome.faults = (unsigned)atoi(parts[1]);
      } else if (head == "window" && n == 2) {
         outcome.windowDisks = (unsigned)atoi(parts[1]);
      } else if (head == "degraded" && n == 2) {
         outcome.degradedDisks = (unsigned)atoi(parts[1]);
      } else if (head == "finding" && n == 3) {
         outcome.findings.push_back(OracleFinding{ parts[1], parts[2] });
      } else if (head == "table" && n >= 2) {
         outcome.table.push_back(n == 2 ? parts[1] : std::string(parts[1]) + "\t" + parts[2]);
      } else if (head == "call" && n == 3) {
         RandomCallFault fault;
         unsigned call = 0, code = 0;
         if (sscanf(parts[1], "%u:%u", &call, &code) == 2) {
            fault.call = call;
            fault.code = code;
            fault.operation = parts[2];
            outcome.callFaults.push_back(fault);
         }
      } else if (head == "powerCall" && n == 3) {
         outcome.powerLossCall = (unsigned)atoi(parts[1]);
         outcome.powerLossOperation = parts[2];
      }
      g_strfreev(parts);
   }
   g_strfreev(lines);
   return outcome;
}

/* The machine file with the first value of the store's first adapter key left out. */
std::string DropStoreEntry(const char *machine)
{
   // Written in lower case because the key names are lowered before the comparison. The backslash
   // at the end makes it match keys below this one and not the key itself.
   static const char kAdapterKeys[] = "software\\korvane, inc.\\korvane tools\\hallix\\onlinedisks\\";
   JsonParser *parser = json_parser_new();
   std::string text = machine;
   // Text that does not parse is returned as it came. Text that does parse is written out again
   // from the tree, even when no matching key had a value to drop.
   if (json_parser_load_from_data(parser, machine, -1, NULL)) {
      JsonNode *root = json_parser_get_root(parser);
      JsonObject *object = JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
      JsonArray *keys = object != NULL && json_object_has_member(object, "registry")
                           ? json_object_get_array_member(object, "registry")
                           : NULL;
      bool dropped = false;
      for (guint i = 0; keys != NULL && i < json_array_get_length(keys) && !dropped; i++) {
         JsonObject *key = json_array_get_object_element(keys, i);
         char *name = g_ascii_strdown(json_object_get_string_member(key, "key"), -1);
         JsonArray *values = json_object_has_member(key, "values") ? json_object_get_array_member(key, "values") : NULL;
         // Keys without values are passed over, and the flag ends the loop after the first
         // removal, so one value at most is lost.
         if (g_str_has_prefix(name, kAdapterKeys) && values != NULL && json_array_get_length(values) > 0) {
            json_array_remove_element(values, 0);
            dropped = true;
         }
         g_free(name);
      }
      char *written = json_to_string(root, FALSE);
      text = written;
      g_free(written);
   }
   g_object_unref(parser);
   return text;
}

/* A replay's watch: the reports of 1, and the store after each event. */
struct StateWatch : ReportWatch {
   // Borrowed, not owned. It must be set before the run starts, since EventDone writes through it
   // without a check; RandomPlayAndJudge points it at the outcome's own list.
   std::vector<std::string> *states = NULL;

   void EventDone(const RunReport &report, const EventOutcome &outcome) override
   {
      // The base check comes along, so a replay finds the same report problems as a plain run of
      // the case.
      ReportWatch::EventDone(report, outcome);
      states->push_back("after [" + std::to_string(outcome.number) + "] " + outcome.title + ": " +
                        MachineSavedStateLine(outcome.saved.get()));
   }
};

// Keeps the run number beside the process, so that the parent can name the run in its findings
// once the child is gone.
struct Child {
   ChildProcess process;
   unsigned run = 0;
};

// The directory the children's files go to, made at the first use and then shared. Empty means
// none has been made yet. RandomPlayCaseInChild clears it after removing the directory, so the
// next child gets a new one.
std::string g_scratch;

std::string Scratch(void)
{
   if (g_scratch.empty()) {
      char *dir = g_dir_make_tmp("hallix-random-XXXXXX", NULL);
      g_scratch = dir != NULL ? dir : g_get_tmp_dir();
      g_free(dir);
   }
   return g_scratch;
}

/* Watches this child's memory; past the bound it says so in the file and ends the child. */
void WatchMemory(const std::string &file)
{
   // A detached thread looks every 50 ms while the run goes on in the main thread. The file is
   // replaced by the memory finding and an "end" line, so the parent sees an ended child and adds
   // no crash of its own. _exit skips the destructors and exit handlers, which could otherwise run
   // while the main thread is still working.
   std::thread([file]() {
      for (;;) {
         if (ResidentMiB() > kMemoryMiB) {
            std::string line = "finding\tmemory\tresident memory above " + std::to_string(kMemoryMiB) + " MiB\nend\n";
            g_file_set_contents(file.c_str(), line.c_str(), -1, NULL);
            _exit(0);
         }
         g_usleep(50000);
      }
   }).detach();
}

// With `complete`, just the seed and run number of `c` matter: the child draws the machine, events
// and faults itself, including the bare run that takes. Without it the child plays `c` exactly as
// given, which shrinking needs, because a shrunk case can no longer be drawn from its seed.
Child StartChild(const RandomCase &c, const std::string &pluginPath, bool complete,
                 RandomBreak broken = RandomBreak::None)
{
   Child child;
   child.run = c.run;
   ChildPlan plan;
   plan.dir = Scratch();
   plan.seconds = kRunSeconds;
   plan.lastLine = "end\n";
   // Cut to 600 characters and put on one line, so that a long leak report still makes a single
   // "finding" record.
   plan.leakLine = [](const std::string &leaked) {
      return "finding\tleak\tmemory leaked: " + OneLine(leaked.substr(0, std::min<size_t>(leaked.size(), 600))) + "\n";
   };
   plan.watch = WatchMemory;
   child.process = ChildStart(plan, [&]() {
      RandomCase played = complete ? RandomCaseComplete(c.seed, c.run, pluginPath) : c;
      return OutcomeLines(RandomPlayCase(played, pluginPath, broken));
   });
   return child;
}

// Turns the way a child ended into a finding, added to those it had already written. A child that
// wrote "end" and exited well gets none. The order of the tests sets the kind: the alarm first,
// then the marks of a sanitizer in the error output, and a crash for anything else.
RandomOutcome FinishChild(const Child &child)
{
   ChildEnd end = ChildFinish(child.process);
   int status = end.status;
   bool ended = false;
   RandomOutcome outcome = ReadOutcome(end.text, &ended);
   if (!ended || !end.exitedWell) {
      const std::string &errors = end.errors;
      std::string head = OneLine(errors.substr(0, std::min<size_t>(errors.size(), 600)));
      std::string kind = "crash";
      // The time limit was given to the child's plan in StartChild, so death by SIGALRM is read as
      // a run that did not finish. What it wrote to its error output is then replaced by that
      // statement.
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
         kind = "hang";
         head = "still running after " + std::to_string(kRunSeconds) + " s";
      } else if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos) {
         kind = "sanitizer";
      }
      std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
      outcome.findings.push_back(OracleFinding{ kind, how + ": " + head });
   }
   return outcome;
}

/* The finding kinds in the order the figures line gives them. */
const char *const kKinds[] = { "unsafe", "degraded", "report", "leak", "host", "crash", "sanitizer", "hang", "memory" };

bool HasClass(const RandomOutcome &outcome, const std::string &findingClass)
{
   for (const OracleFinding &finding : outcome.findings) {
      if (RandomFindingClass(finding) == findingClass) {
         return true;
      }
   }
   return false;
}

} // namespace

// Draws the machine and events, plays them once without call faults or power loss to learn which
// calls are made, then draws the faults from that list. The same seed and run with the same
// plug-in should thus give the same case, as long as the draws keep this order. If the bare
// scenario is refused, the list of calls stays empty.
RandomCase RandomCaseComplete(uint64_t seed, unsigned run, const std::string &pluginPath)
{
   RandomCase c = RandomCaseDraw(seed, run);
   std::vector<std::string> calls;
   Scenario bare;
   std::string error;
   if (ParseCase(RandomCaseScenario(c, true), &bare, &error)) {
      RunReport report;
      RunObserver quiet;
      RunScenario(bare, pluginPath, &quiet, &report);
      // Calls are numbered from 1, so call k lands at calls[k - 1], as RandomCaseDrawCallFaults
      // expects. The names must be read before another scenario is played in this process.
      for (unsigned k = 1; k <= winsim_calls_total(); k++) {
         calls.push_back(winsim_call_name(k));
      }
   }
   RandomCaseDrawCallFaults(&c, calls);
   return c;
}

RandomOutcome RandomPlayCase(const RandomCase &c, const std::string &pluginPath, RandomBreak broken, bool states)
{
   RandomOutcome outcome;
   outcome.scenario = RandomCaseScenario(c, false);
   Scenario scenario;
   std::string error;
   if (!ParseCase(outcome.scenario, &scenario, &error)) {
      // A case the parser refuses is a finding in itself and not a skipped run. It is reported as
      // "host", and nothing is played.
      outcome.findings.push_back(OracleFinding{ "host", "the drawn scenario is refused: " + error });
      return outcome;
   }
   RandomPlayAndJudge(scenario, c.machine, pluginPath, broken, &outcome, states);
   // This counts the faults the case holds, whether or not they fired. In contrast, powerLoss, set
   // by RandomPlayAndJudge, says whether the power really went.
   outcome.faults = RandomCaseFaults(c);
   outcome.callFaults = c.callFaults;
   outcome.powerLossCall = c.powerLossCall;
   outcome.powerLossOperation = c.powerLossOperation;
   return outcome;
}

// Plays the scenario, notes which calls failed and whether the power went, brings the machine to
// where the guest would recover, plays the recovery and lets the oracle judge both reports. The
// simulated machine is shared state of the process, so these steps must keep their order, and two
// cases cannot be played at once in one process.
void RandomPlayAndJudge(const Scenario &scenario, const RandomMachine &machine, const std::string &pluginPath,
                        RandomBreak broken, RandomOutcome *result, bool states)
{
   RandomOutcome &outcome = *result;
   std::string error;
   // Clears a power loss that may still be set from an earlier run in this process, so that just
   // the one the scenario asks for can happen.
   winsim_power_loss_at_call(0);
   StateWatch stateWatch;
   stateWatch.states = &outcome.states;
   ReportWatch plainWatch;
   ReportWatch &watch = states ? stateWatch : plainWatch;
   RunReport run;
   // The saved machine of each event is needed by StateWatch alone, so plain runs do without
   // recording it.
   run.recordSaved = states;
   RunScenario(scenario, pluginPath, &watch, &run);

   OracleInput input;
   input.machine = &machine;
   input.scenario = &scenario;
   input.run = &run;
   input.reportProblems = watch.problems;
   // Gathered before the recovery makes calls of its own. Code 0 means no fault hit the call. The
   // list is in call order, and the oracle names its first entry as the cause of a degraded disk.
   for (unsigned k = 1; k <= winsim_calls_total(); k++) {
      DWORD code = winsim_call_fault(k);
      if (code != 0) {
         input.injected.push_back(InjectedCall{ k, winsim_call_name(k), winsim_call_target(k), code });
      }
   }
   for (const EventOutcome &event : run.events) {
      for (const std::string &line : event.hostLines) {
         input.powerLost = input.powerLost || g_str_has_prefix(line.c_str(), "power lost");
      }
   }
   /* The power may also go in the final unload: the guest then boots from what it kept. */
   char *kept = winsim_power_loss_snapshot();
   // A snapshot here means the power went with no event left to boot the machine again. The kept
   // machine is loaded in place of the current one, and the recovery must then start with a boot.
   bool lostAtTheEnd = kept != NULL;
   if (lostAtTheEnd) {
      input.powerLost = true;
      winsim_load_machine_json(kept, strlen(kept), NULL);
      g_free(kept);
   }
   // Switched off before the recovery, which has to run without losing power a second time.
   winsim_power_loss_at_call(0);
   outcome.powerLoss = input.powerLost;

   /* The guest's recovery: a boot when a driver change waits (or the power came back), the load, the pool. */
   input.recoveryRebooted = lostAtTheEnd || MachineWaitsForDriver();
   if (input.recoveryRebooted) {
      winsim_reboot();
   }
   char *left = winsim_save_machine_json();
   // The damage is done between the run and the recovery: the run is played and reported as usual,
   // but the restore finds one value fewer. The copy through g_strdup lets g_free below release
   // `left` in both cases.
   if (broken == RandomBreak::SaveDropsEntry && left != NULL) {
      std::string dropped = DropStoreEntry(left);
      g_free(left);
      left = g_strdup(dropped.c_str());
   }
   Scenario recovery;
   std::string config = LastConfig(scenario);
   // The configuration goes inside a JSON string, so its line breaks and quotes need escaping: the
   // line break after "[hallix]" becomes a backslash and an n.
   char *quoted = g_strescape(config.c_str(), NULL);
   std::string text = std::string("{\"name\": \"recovery\", \"host\": {\"config\": \"") + quoted +
                      "\", \"threadPool\": \"run\"}, \"events\": [{\"event\": \"load\"}]}";
   g_free(quoted);
   RunReport recovered;
   if (ParseCase(text, &recovery, &error)) {
      // The machine is set on the parsed scenario directly, so its JSON need not be embedded in
      // the text above.
      recovery.machineText = left != NULL ? left : "{}";
      RunObserver quiet;
      RunScenario(recovery, pluginPath, &quiet, &recovered);
   } else {
      // With a host error set, the oracle reports it and returns before it looks at the disks,
      // whose state after the recovery does not exist here.
      recovered.hostError = "the recovery is refused: " + error;
   }
   g_free(left);
   input.recovery = &recovered;

   OracleVerdict verdict = OracleJudge(input);
   outcome.findings = verdict.findings;
   outcome.windowDisks = verdict.windowDisks;
   outcome.degradedDisks = verdict.degradedDisks;
   outcome.table = verdict.table;
   // RandomFindingScenario reads this line and the "expected row: " lines below back out of the
   // table by their exact wording, so the texts must change together in both places.
   outcome.table.insert(outcome.table.begin(), std::string("recovery: ") +
                                                  (input.recoveryRebooted ? "reboot" : "service start"));
   for (const InjectedCall &call : input.injected) {
      outcome.table.push_back("fault: call " + std::to_string(call.call) + " " + call.operation +
                              (call.target.empty() ? "" : " on " + call.target) + " failed with " +
                              std::to_string(call.code));
   }
   for (const std::string &line : verdict.warnings) {
      outcome.table.push_back("warning: " + line);
   }
   for (const std::string &row : verdict.expectedRows) {
      outcome.table.push_back("expected row: " + row);
   }
}

// Fills in just what the oracle asks a machine when it looks for the cause of a degraded disk: the
// refused and allowed answers, the late arrival, and the clustered and shared disks. The other
// members keep their defaults. Text that does not parse gives a machine without disks, and the
// oracle then finds no cause in it.
RandomMachine RandomMachineOf(const std::string &machineText)
{
   RandomMachine m;
   m.disks.clear();
   JsonParser *parser = json_parser_new();
   if (json_parser_load_from_data(parser, machineText.c_str(), (gssize)machineText.size(), NULL) &&
       JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser))) {
      JsonObject *root = json_node_get_object(json_parser_get_root(parser));
      JsonObject *storage = json_object_has_member(root, "storage") ? json_object_get_object_member(root, "storage") : NULL;
      // A missing storage object, a missing member and a value that is not a string all give an
      // empty text, which equals neither "refused" nor "allowed" and so leaves both flags false.
      auto text = [&](const char *name) {
         JsonNode *node = storage != NULL ? json_object_get_member(storage, name) : NULL;
         return node != NULL && JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING
                   ? std::string(json_node_get_string(node))
                   : std::string();
      };
      m.setAttributesRefused = text("setAttributesOffline") == "refused";
      m.clusteredOnlineAllowed = text("clusteredOnline") == "allowed";
      if (storage != NULL && json_object_has_member(storage, "lateSasArrivalMs")) {
         m.lateSasArrivalMs = (unsigned)json_object_get_int_member(storage, "lateSasArrivalMs");
      }
      JsonArray *disks = json_object_has_member(root, "disks") ? json_object_get_array_member(root, "disks") : NULL;
      std::vector<std::string> places;
      for (guint i = 0; disks != NULL && i < json_array_get_length(disks); i++) {
         JsonObject *disk = json_array_get_object_element(disks, i);
         RandomDisk d;
         d.clustered = json_object_has_member(disk, "clustered") && json_object_get_boolean_member(disk, "clustered");
         JsonNode *address = json_object_get_member(disk, "address");
         // Two disks share a location when adapter and address are both equal. Disks 0 and 2, both
         // at "a|1", are both marked once disk 2 is read, because the loop below marks the earlier
         // disk as well as the new one.
         std::string place = std::string(json_object_has_member(disk, "adapter") ? json_object_get_string_member(disk, "adapter") : "") +
                             "|" + (address != NULL && JSON_NODE_HOLDS_VALUE(address) ? std::to_string(json_node_get_int(address)) : "none");
         for (size_t j = 0; j < places.size(); j++) {
            if (places[j] == place) {
               d.ownPath = true;
               m.disks[j].ownPath = true;
            }
         }
         places.push_back(place);
         m.disks.push_back(d);
      }
   }
   g_object_unref(parser);
   return m;
}

// Judges a written scenario in this process, with no child around it. Returns 0 for no findings, 1
// for findings and 2 when the scenario is not judged at all.
int RandomJudgeScenario(const Scenario &scenario, const std::string &pluginPath, FILE *out)
{
   char *lower = g_ascii_strdown(scenario.machineText.c_str(), -1);
   // This searches the raw JSON text, where one backslash of a registry path is written as two;
   // the C string doubles them once more. Lowering the text first makes the search ignore case.
   bool bringsStore = strstr(lower, "hallix\\\\onlinedisks") != NULL || strstr(lower, "\"registryfiles\"") != NULL;
   g_free(lower);
   if (bringsStore) {
      /* Its disks before the run are not what they must come back as: the store says that. */
      fprintf(out, "not judged %s: the machine brings a store of disk states; the sweeps judge it\n",
              scenario.name.c_str());
      return 2;
   }
   RandomOutcome outcome;
   RandomMachine machine = RandomMachineOf(scenario.machineText);
   RandomPlayAndJudge(scenario, machine, pluginPath, RandomBreak::None, &outcome);
   for (const std::string &line : outcome.table) {
      fprintf(out, "%s\n", line.c_str());
   }
   for (const OracleFinding &finding : outcome.findings) {
      fprintf(out, "FINDING %s: %s: %s\n", finding.kind.c_str(), scenario.name.c_str(), finding.text.c_str());
   }
   fprintf(out, "judged %s: %zu findings, %u disks in an inherent window, %u degraded with a warning\n",
           scenario.name.c_str(), outcome.findings.size(), outcome.windowDisks, outcome.degradedDisks);
   return outcome.findings.empty() ? 0 : 1;
}

RandomOutcome RandomPlayCaseInChild(const RandomCase &c, const std::string &pluginPath, bool complete,
                                    RandomBreak broken)
{
   // Starts one child and waits for it, so the scratch directory has no other user when it is
   // removed below.
   Child child = StartChild(c, pluginPath, complete, broken);
   RandomOutcome outcome = FinishChild(child);
   g_rmdir(Scratch().c_str());
   g_scratch.clear();
   return outcome;
}

/*
 * The case without disk `gone`: false when an event names it. The events name disks as
 * "index": N (setDisk) and "disk:N" (a fault's target).
 */
bool WithoutDisk(RandomCase *c, unsigned gone)
{
   GRegex *regex = g_regex_new("(\"index\": |disk:)([0-9]+)", G_REGEX_OPTIMIZE, (GRegexMatchFlags)0, NULL);
   bool named = false;
   std::vector<std::string> events;
   for (const std::string &event : c->events) {
      GMatchInfo *match = NULL;
      std::string renumbered;
      size_t copied = 0;
      g_regex_match(regex, event.c_str(), (GRegexMatchFlags)0, &match);
      while (g_match_info_matches(match)) {
         int start = 0, end = 0;
         // Group 2 is the number alone. Its positions are byte offsets, as std::string uses. The
         // text between two numbers is copied unchanged from `copied`, and the tail after the last
         // number is added when the loop ends.
         g_match_info_fetch_pos(match, 2, &start, &end);
         unsigned disk = (unsigned)atoi(event.substr(start, end - start).c_str());
         named = named || disk == gone;
         // Numbers above the removed disk move down by one. With disk 1 gone, "disk:3" becomes
         // "disk:2" and "disk:0" stays.
         renumbered += event.substr(copied, start - copied) + std::to_string(disk > gone ? disk - 1 : disk);
         copied = end;
         g_match_info_next(match, NULL);
      }
      g_match_info_free(match);
      events.push_back(renumbered + event.substr(copied));
   }
   g_regex_unref(regex);
   // Nothing in the case has been changed up to here, so a refusal leaves it whole. Events and
   // disks are replaced together below, because new numbers with the old disk list would name the
   // wrong disks.
   if (named) {
      return false;
   }
   c->events = events;
   c->machine.disks.erase(c->machine.disks.begin() + gone);
   return true;
}

// Takes out what differs from run to run, so that equal failures of different runs fall together.
// "disk 2 (2:10:1): expected online, found offline: no warning names it (call 57 HeapFree failed
// with 5)" of kind degraded becomes "degraded: expected online, found offline: no warning names it
// (a fault)". The patterns match the wording of the oracle and of ReportWatch and must follow it.
std::string RandomFindingClass(const OracleFinding &finding)
{
   static const struct {
      const char *pattern, *replacement;
   } kRewrites[] = {
      { "seed [0-9]+ run [0-9]+: ", "" },
      { "^disk [0-9]+ \\([0-9a-f:]+\\): ", "" },
      { "call [0-9]+ [A-Za-z0-9_]+ failed with [0-9]+", "a fault" },
      { "event [0-9]+ \\([^)]*\\)", "an event" },
      { "[0-9]+ open", "N open" },
      { ": (signal [0-9]+|exit status [0-9]+): .*", ": \\1" },
   };
   std::string text = finding.text;
   for (const auto &rewrite : kRewrites) {
      GRegex *regex = g_regex_new(rewrite.pattern, G_REGEX_OPTIMIZE, (GRegexMatchFlags)0, NULL);
      char *replaced = g_regex_replace(regex, text.c_str(), -1, 0, rewrite.replacement, (GRegexMatchFlags)0, NULL);
      if (replaced != NULL) {
         text = replaced;
      }
      g_free(replaced);
      g_regex_unref(regex);
   }
   return finding.kind + ": " + text;
}

RandomCase RandomShrink(const RandomCase &c, const std::string &findingClass, const std::string &pluginPath)
{
   // `best` shows the failure at all times, provided the case passed in does: a candidate replaces
   // it after a replay in a child has failed the same way. The passes repeat until a full round
   // changes nothing, since dropping one part may make another unnecessary.
   RandomCase best = c;
   auto stillFails = [&](const RandomCase &candidate) {
      // Comparing the class and not just any finding keeps the search from drifting to a different
      // failure. Call faults keep their numbers while events and disks go, so call k may become
      // another operation; the replay decides whether the case still serves.
      return HasClass(RandomPlayCaseInChild(candidate, pluginPath, false), findingClass);
   };
   bool progress = true;
   while (progress) {
      progress = false;
      /* Fewer events (the load stays), then fewer faults, no power loss, fewer disks. */
      for (size_t i = best.events.size(); i-- > 1;) {
         // Going from the end down keeps the remaining indices valid after an erase. Index 0, the
         // load, is never tried.
         RandomCase candidate = best;
         candidate.events.erase(candidate.events.begin() + i);
         if (stillFails(candidate)) {
            best = candidate;
            progress = true;
         }
      }
      for (size_t i = best.callFaults.size(); i-- > 0;) {
         RandomCase candidate = best;
         candidate.callFaults.erase(candidate.callFaults.begin() + i);
         if (stillFails(candidate)) {
            best = candidate;
            progress = true;
         }
      }
      if (best.powerLossCall != 0) {
         RandomCase candidate = best;
         candidate.powerLossCall = 0;
         if (stillFails(candidate)) {
            best = candidate;
            progress = true;
         }
      }
      /* A disk no event names goes; the events' disk numbers above it move down. */
      for (size_t i = best.machine.disks.size(); i-- > 0 && best.machine.disks.size() > 1;) {
         RandomCase candidate = best;
         // A disk that an event names is passed over without a replay. It may go in a later round,
         // when that event has been dropped.
         if (!WithoutDisk(&candidate, (unsigned)i)) {
            continue;
         }
         if (stillFails(candidate)) {
            best = candidate;
            progress = true;
         }
      }
      /* A simpler machine: each of the machine's other answers back to its default. */
      RandomMachine plain;
      std::vector<std::function<void(RandomMachine &)>> simpler = {
         [&](RandomMachine &m) { m.setAttributesRefused = plain.setAttributesRefused; },
         [&](RandomMachine &m) { m.onlineOfflineReason = plain.onlineOfflineReason; },
         [&](RandomMachine &m) { m.serviceAtReboot = plain.serviceAtReboot; },
         [&](RandomMachine &m) { m.imagePathText = plain.imagePathText; },
         [&](RandomMachine &m) { m.lateSasArrivalMs = plain.lateSasArrivalMs; },
         [&](RandomMachine &m) { m.clusteredOnlineAllowed = plain.clusteredOnlineAllowed; },
      };
      for (auto &simplify : simpler) {
         RandomCase candidate = best;
         simplify(candidate.machine);
         // A change that leaves the scenario text as it is must not count as progress: it would be
         // accepted again in each round, and the outer loop would not end.
         if (RandomCaseScenario(candidate, false) != RandomCaseScenario(best, false) && stillFails(candidate)) {
            best = candidate;
            progress = true;
         }
      }
   }
   return best;
}

// Writes the case as a scenario that can be played by itself: its own events, then the faults
// cleared, then the guest's recovery with the disks that were found wrong listed as they should
// be. Disks that were right are not listed.
std::string RandomFindingScenario(const RandomCase &c, const RandomOutcome &outcome)
{
   RandomCase written = c;
   std::string recovery = "reboot";
   std::vector<std::string> rows;
   std::string kinds;
   for (const std::string &line : outcome.table) {
      if (line == "recovery: service start") {
         // The recovery event repeats what the judged run did: a restart where the service was
         // just started, otherwise a reboot.
         recovery = "restart";
      } else if (g_str_has_prefix(line.c_str(), "expected row: ")) {
         // 14 is the length of "expected row: "; what follows is already a JSON object.
         rows.push_back(line.substr(14));
      }
   }
   for (const OracleFinding &finding : outcome.findings) {
      kinds += (kinds.empty() ? "" : "; ") + finding.kind + ": " + finding.text;
   }
   std::string expect = "{\"event\": \"" + recovery +
                        "\", \"threadPool\": \"run\", \"note\": \"the guest recovers\", \"expect\": {\"disks\": [";
   for (size_t i = 0; i < rows.size(); i++) {
      expect += (i == 0 ? "" : ", ") + rows[i];
   }
   expect += "]}}";
   // Comes before the recovery event, so that faults the case left set do not disturb it.
   written.events.push_back("{\"event\": \"fault\", \"clear\": true}");
   written.events.push_back(expect);
   std::string text = RandomCaseScenario(written, false, "found by random run " + std::to_string(c.run) + " of seed " +
                                                           std::to_string(c.seed) + ": " + kinds);
   /* The whole run's expectation: nothing open after the last unload. */
   size_t end = text.rfind("\n}");
   // The last line break followed by a brace closes the outermost object. It is cut off, one more
   // member is added and the object is closed again, which relies on RandomCaseScenario ending its
   // text that way.
   return text.substr(0, end) + ",\n  \"expect\": {\"open\": 0}\n}\n";
}

// Keeps up to `jobs` children going, collects their outcomes, prints the figures and, if asked,
// shrinks the first run of each finding class. Returns 0 when no run had a finding, otherwise 1.
int RandomRunMany(const RandomOptions &options, const std::string &pluginPath, FILE *out)
{
   gint64 started = g_get_monotonic_time();
   unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, g_get_num_processors());
   std::map<std::string, unsigned> byKind;
   std::map<std::string, unsigned> byClass;    /* runs with a finding of the class */
   std::map<std::string, unsigned> firstRun;
   std::map<std::string, RandomOutcome> firstOutcome;
   // One counter each for 0, 1 and 2 faults, and a last one for 3 or more: a run with 5 faults is
   // counted in faultRuns[3].
   std::vector<unsigned> faultRuns(4, 0);
   unsigned played = 0, powerRuns = 0, windowRuns = 0, degradedRuns = 0, failing = 0;
   std::vector<Child> running;
   unsigned next = options.first;
   unsigned last = options.first + options.runs;
   auto timeUp = [&]() {
      return options.seconds > 0 && (double)(g_get_monotonic_time() - started) / G_USEC_PER_SEC >= options.seconds;
   };
   // When the time is up no new child starts, but those already running are still waited for and
   // counted.
   while ((next < last && !timeUp()) || !running.empty()) {
      while (next < last && running.size() < jobs && !timeUp()) {
         RandomCase c;
         c.seed = options.seed;
         c.run = next++;
         running.push_back(StartChild(c, pluginPath, true));
      }
      // The oldest child is collected first, even if a later one ended before it. Outcomes are
      // thus handled in run order, and the first run kept for a class is the lowest number that
      // showed it.
      Child child = running.front();
      running.erase(running.begin());
      RandomOutcome outcome = FinishChild(child);
      played++;
      faultRuns[std::min<unsigned>(outcome.faults, 3)]++;
      powerRuns += outcome.powerLoss ? 1 : 0;
      windowRuns += outcome.windowDisks != 0 ? 1 : 0;
      degradedRuns += outcome.degradedDisks != 0 ? 1 : 0;
      failing += outcome.findings.empty() ? 0 : 1;
      // Sets, so that a run with three unsafe disks counts once under "unsafe" and once for each
      // distinct class.
      std::set<std::string> kinds, classes;
      for (const OracleFinding &finding : outcome.findings) {
         kinds.insert(finding.kind);
         classes.insert(RandomFindingClass(finding));
         // byKind is raised after this loop, so the limit is on runs and not on findings: the
         // first five runs with a kind print all their findings of it.
         if (byKind[finding.kind] < 5 || options.verbose) {
            fprintf(out, "FINDING %s: seed %llu run %u: %s\n", finding.kind.c_str(),
                    (unsigned long long)options.seed, child.run, finding.text.c_str());
         }
      }
      for (const std::string &kind : kinds) {
         byKind[kind]++;
      }
      for (const std::string &found : classes) {
         if (byClass[found]++ == 0) {
            firstRun[found] = child.run;
            firstOutcome[found] = outcome;
         }
      }
   }
   double seconds = (double)(g_get_monotonic_time() - started) / G_USEC_PER_SEC;
   fprintf(out, "random seed %llu: %u runs in %.1f s (%.1f runs/s, %u jobs); %u runs with findings:",
           (unsigned long long)options.seed, played, seconds, seconds > 0 ? played / seconds : 0.0, jobs, failing);
   for (const char *kind : kKinds) {
      fprintf(out, " %s %u", kind, byKind[kind]);
   }
   fprintf(out, "; inherent window %u runs, degraded with a warning %u runs; faults per run 0: %u, 1: %u, 2: %u, "
                "3: %u; power loss %u runs\n",
           windowRuns, degradedRuns, faultRuns[0], faultRuns[1], faultRuns[2], faultRuns[3], powerRuns);
   for (const auto &found : firstRun) {
      fprintf(out, "%u runs: %s; first: hallix-sim --random --seed %llu --run %u\n", byClass[found.first],
              found.first.c_str(), (unsigned long long)options.seed, found.second);
   }
   if (options.shrink) {
      unsigned number = 0;
      for (const auto &kind : firstRun) {
         /* The parent plays nothing itself: it forks every run, so it starts no thread. */
         const RandomOutcome &first = firstOutcome[kind.first];
         // Drawing again gives the same machine and events without playing anything. The call
         // faults and the power loss depend on the bare run, so they are taken from what the child
         // sent back.
         RandomCase found = RandomCaseDraw(options.seed, kind.second);
         found.callFaults = first.callFaults;
         found.powerLossCall = first.powerLossCall;
         found.powerLossOperation = first.powerLossOperation;
         RandomCase small = RandomShrink(found, kind.first, pluginPath);
         // The shrunk case is played once more because RandomShrink returns just the case, while
         // the file needs its findings and the expected disk rows.
         RandomOutcome detailed = RandomPlayCaseInChild(small, pluginPath, false);
         // The kind is the part of the class before the first colon. The running number keeps
         // apart two classes of one kind that first showed in the same run: seed 7, run 42 may
         // give "random-unsafe-7-42-1.json".
         std::string kindName = kind.first.substr(0, kind.first.find(':'));
         std::string file = options.outDir + "/random-" + kindName + "-" + std::to_string(options.seed) + "-" +
                            std::to_string(kind.second) + "-" + std::to_string(++number) + ".json";
         std::string text = RandomFindingScenario(small, detailed);
         if (g_file_set_contents(file.c_str(), text.c_str(), -1, NULL)) {
            fprintf(out, "shrunk to %zu events, %zu call faults%s, %zu disks: %s (%s)\n",
                    small.events.size(), small.callFaults.size(), small.powerLossCall != 0 ? ", a power loss" : "",
                    small.machine.disks.size(), file.c_str(), kind.first.c_str());
         }
      }
   }
   g_rmdir(Scratch().c_str());
   return failing == 0 ? 0 : 1;
}

// Completes and plays the case in this process and not in a child, so a crash ends the caller too
// and no time or memory limit is set here. In return the scenario text and the saved state after
// each event, which a child does not send, can be printed.
int RandomReplay(uint64_t seed, unsigned run, const std::string &pluginPath, FILE *out)
{
   RandomCase c = RandomCaseComplete(seed, run, pluginPath);
   RandomOutcome outcome = RandomPlayCase(c, pluginPath, RandomBreak::None, true);
   fputs(outcome.scenario.c_str(), out);
   for (const std::string &line : outcome.states) {
      fprintf(out, "%s\n", line.c_str());
   }
   for (const std::string &line : outcome.table) {
      fprintf(out, "%s\n", line.c_str());
   }
   for (const OracleFinding &finding : outcome.findings) {
      fprintf(out, "FINDING %s: seed %llu run %u: %s\n", finding.kind.c_str(), (unsigned long long)seed, run,
              finding.text.c_str());
   }
   fprintf(out, "random seed %llu run %u: %zu findings, %u faults%s, %u disks in an inherent window, %u degraded "
                "with a warning\n",
           (unsigned long long)seed, run, outcome.findings.size(), outcome.faults,
           outcome.powerLoss ? ", a power loss" : "", outcome.windowDisks, outcome.degradedDisks);
   return outcome.findings.empty() ? 0 : 1;
}
