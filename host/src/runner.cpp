/*
 * runner.cpp --
 */

#include "runner.h"

#include <glib/gstdio.h>
#include <string.h>

#include "bootSegment.h"
#include "machineState.h"
#include "pluginHost.h"
#include "serviceObject.h"
#include "textUtil.h"
#include "threadPool.h"
#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"
#include "winsim/winsim_sweep.h"

namespace {

/* Collects what the plug-in logs and sends; both may arrive on pool threads. */
struct Recorder {
   // Guards the three lists below. Record appends on whichever thread logs or sends, while the
   // run's own thread takes and copies them.
   GMutex lock;
   // Entries since the last Take, logs and messages in one list so that their order of arrival is
   // kept.
   std::vector<TimelineEntry> current;
   // This list and the next are not emptied by Take; the scenario's own expectations are checked
   // against them at the end.
   std::vector<LogRecord> allLogs;
   std::vector<RpcRecord> allRpc;

   Recorder() { g_mutex_init(&lock); }
   ~Recorder() { g_mutex_clear(&lock); }

   // Swapping under the lock hands over the entries and leaves the list empty in one step, so an
   // entry that arrives later falls to the next event and none is lost or taken twice.
   std::vector<TimelineEntry> Take()
   {
      g_mutex_lock(&lock);
      std::vector<TimelineEntry> taken;
      taken.swap(current);
      g_mutex_unlock(&lock);
      return taken;
   }
};

void Record(Recorder *rec, const TimelineEntry &entry)
{
   g_mutex_lock(&rec->lock);
   rec->current.push_back(entry);
   if (entry.kind == TimelineEntry::LOG) {
      rec->allLogs.push_back(entry.log);
   } else {
      rec->allRpc.push_back(entry.rpc);
   }
   g_mutex_unlock(&rec->lock);
}

// The data pointer is the Recorder given to LogCaptureStart, so the Recorder must live until
// LogCaptureStop.
void OnLog(const LogRecord &record, void *data)
{
   TimelineEntry entry;
   entry.kind = TimelineEntry::LOG;
   entry.log = record;
   Record(static_cast<Recorder *>(data), entry);
}

void OnRpc(const RpcRecord &record, void *data)
{
   TimelineEntry entry;
   entry.kind = TimelineEntry::RPC;
   entry.rpc = record;
   Record(static_cast<Recorder *>(data), entry);
}

// What one RunScenario call shares with its helpers. The scenario and the path are held by
// reference and must outlive it. pool and configText start from the scenario, change with restart,
// reboot and reload events, and go into the resume point, so a later segment starts with the
// current values.
struct Run {
   const Scenario &scenario;
   const std::string &pluginPath;
   RunReport *report;
   Recorder recorder;
   Hypervisor *hypervisor = NULL;
   PluginHost *host = NULL;
   std::string machineFile;   /* where restart and reboot keep the machine */
   unsigned callsSeen = 0;    /* calls of the machine's log taken so far */
   std::vector<CallRecord> allCalls;
   const BootSegments *segments = NULL;
   bool segmentEnds = false;  /* a reboot ends this process's segment */
   bool powerArmed = false;   /* a powerLoss event waits for its call */
   unsigned powerCall = 0;
   PoolOffer pool;            /* what the host offers the next load, and its configuration */
   std::string configText;

   Run(const Scenario &s, const std::string &p, RunReport *r)
      : scenario(s), pluginPath(p), report(r), pool(s.host.pool), configText(s.host.configText) {}
};

// Describes the event before it is played. A persistent fault on the second CreateFileW with code
// 5 reads "CreateFileW call 2 on fails with 5" after the kind, where "on" marks it as persistent.
std::string Title(const Event &event)
{
   std::string title = ScenarioKindName(event.kind);
   switch (event.kind) {
   case EventKind::Capabilities:
      title += event.set ? " set=1" : " set=0";
      break;
   case EventKind::Reload:
      title += " " + TextQuote(event.config);
      break;
   case EventKind::SetOption:
      title += " " + event.name + "=" + TextQuote(event.value);
      break;
   case EventKind::ServiceControl:
      title += " code=" + std::to_string(event.code);
      if (event.eventType != 0) {
         title += " eventType=" + std::to_string(event.eventType);
      }
      break;
   case EventKind::Fault:
      // These cases are tested in the same order as in ArmFault: clear first, then a call number
      // of the run, then an operation's own count. Keep the two alike, or the title names a fault
      // other than the one armed.
      if (event.clear) {
         title += " clear";
      } else if (event.call != 0) {
         title += " call " + std::to_string(event.call) + " of the run" +
                  (event.operation.empty() ? "" : " if " + event.operation) + " fails with " + std::to_string(event.code);
      } else {
         title += " " + event.operation + (event.target.empty() ? "" : " on " + TextQuote(event.target)) + " call " + std::to_string(event.nth) + (event.persistent ? " on" : "") +
                  " fails with " + std::to_string(event.code);
      }
      break;
   case EventKind::Hypervisor:
      title += " next answer: " + HypervisorDescribeAnswer(event.answer);
      break;
   case EventKind::Restart:
   case EventKind::Reboot:
      if (event.hasPool) {
         title += std::string(" threadPool=") + ScenarioPoolName(event.pool);
      }
      break;
   case EventKind::PowerLoss:
      title += " after call " + std::to_string(event.call) + " of the run";
      break;
   case EventKind::SetDisk:
      title += " " + std::to_string(event.disk);
      if (event.setsOffline) {
         title += event.offline ? " offline" : " online";
      }
      if (event.setsReadOnly) {
         title += event.readOnly ? " read-only" : " writable";
      }
      break;
   default:
      break;
   }
   return title;
}

// Makes the short results such as loaded or refused that expectations see; resultText holds the
// longer wording for people.
JsonPtr StringNode(const std::string &text)
{
   JsonNode *node = json_node_alloc();
   json_node_init_string(node, text.c_str());
   return JsonAdopt(node);
}

/* Appends the calls the machine logged since the last time. */
void TakeCalls(Run &run, std::vector<CallRecord> *out)
{
   unsigned total = winsim_calls_total();
   // Calls are numbered from 1 and callsSeen is the last one taken: with 3 seen and a total of 5,
   // calls 4 and 5 are added.
   for (unsigned k = run.callsSeen + 1; k <= total; k++) {
      CallRecord call;
      const char *name = winsim_call_name(k);
      const char *args = winsim_call_args(k);
      const char *target = winsim_call_target(k);
      call.operation = name != NULL ? name : "";
      call.args = args != NULL ? args : "";
      call.target = target != NULL ? target : "";
      call.failedWith = winsim_call_fault(k);
      out->push_back(call);
      run.allCalls.push_back(call);
   }
   run.callsSeen = total;
}

/* Loads the plug-in; false when the library could not be used at all. */
bool LoadPlugin(Run &run, EventOutcome *outcome)
{
   LoadResult loaded = PluginHostLoad(run.host, run.pluginPath);
   switch (loaded.outcome) {
   case LoadResult::MODULE_ERROR:
      // hostError stops the run: PlayEvent returns false, this event's expectations are not
      // checked, and the status becomes HostError.
      run.report->hostError = "cannot load the plug-in: " + loaded.error;
      outcome->resultText = "error: " + loaded.error;
      outcome->result = StringNode("error");
      return false;
   case LoadResult::REFUSED:
      // A refusal is a result, not a host failure; the run goes on and an expectation can test for
      // it.
      outcome->resultText = "refused: ToolsOnLoad returned null";
      outcome->result = StringNode("refused");
      return true;
   case LoadResult::LOADED:
      break;
   }
   outcome->result = StringNode("loaded");
   outcome->resultText = "loaded \"" + loaded.pluginName + "\": " + std::to_string(loaded.signals.size()) +
                         " signal handler(s)";
   for (const std::string &problem : loaded.problems) {
      outcome->hostLines.push_back("registration not used: " + problem);
   }
   return true;
}

/* Unload, keep the machine in a file, start it again from there (rebooted), load again. */
bool RestartHost(Run &run, const Event &event, EventOutcome *outcome)
{
   // Unloading comes before the save, so what the plug-in does to the machine while it goes is in
   // the saved file.
   PluginHostUnload(run.host);
   if (event.hasPool) {
      PluginHostSetPool(run.host, event.pool);
      run.pool = event.pool;
   }
   if (event.kind == EventKind::Reboot && run.segments != NULL) {
      /* The machine's reboot ends the process; the next segment boots from here. */
      winsim_reboot();
      // Nothing is saved or loaded here. RunScenario sees the flag, writes the resume file and
      // returns Rebooting; the next process takes the disk table and loads the plug-in as this
      // event's second half.
      run.segmentEnds = true;
      return true;
   }
   char *error = NULL;
   if (!winsim_save_machine_file(run.machineFile.c_str(), &error)) {
      run.report->hostError = std::string("cannot save the machine: ") + (error != NULL ? error : "");
      g_free(error);
      return false;
   }
   /* Loading the file starts the machine afresh; armed faults and the call log go on. */
   if (!winsim_load_machine_file(run.machineFile.c_str(), &error)) {
      run.report->hostError = std::string("cannot load the saved machine: ") + (error != NULL ? error : "");
      g_free(error);
      return false;
   }
   // Restart and reboot share the save and load; only a reboot adds this step, and it must follow
   // the load because that replaces the machine.
   if (event.kind == EventKind::Reboot) {
      winsim_reboot();
   }
   /* The load queues the restore task, so this is the only moment the boot state shows. */
   outcome->disksAtBoot = MachineDiskTable();
   return LoadPlugin(run, outcome);
}

// Builds the JSON list and its short text together. An entry with index 3 and value 1 followed by
// an old-type entry 7 with value 0 reads [3=1 7=0 (old type)]. No list at all gives JSON null,
// apart from an empty list, which gives an empty array. The list stays the caller's to free.
JsonPtr CapabilitiesNode(GArray *caps, std::string *text)
{
   if (caps == NULL) {
      *text = "no capability list";
      return JsonAdopt(json_node_init_null(json_node_alloc()));
   }
   JsonBuilder *b = json_builder_new();
   json_builder_begin_array(b);
   *text = "[";
   for (guint i = 0; i < caps->len; i++) {
      const CapabilityEntry &entry = g_array_index(caps, CapabilityEntry, i);
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "type");
      json_builder_add_int_value(b, entry.type);
      json_builder_set_member_name(b, "name");
      if (entry.name != NULL) {
         bool changed = false;
         json_builder_add_string_value(b, TextValidUtf8(entry.name, &changed).c_str());
      } else {
         json_builder_add_null_value(b);
      }
      json_builder_set_member_name(b, "index");
      json_builder_add_int_value(b, entry.index);
      json_builder_set_member_name(b, "value");
      json_builder_add_int_value(b, entry.value);
      json_builder_end_object(b);
      char *one = g_strdup_printf("%s%d=%u%s", i == 0 ? "" : " ", entry.index, entry.value,
                                  entry.type == TOOLS_CAP_NEW ? "" : " (old type)");
      *text += one;
      g_free(one);
   }
   *text += "]";
   json_builder_end_array(b);
   JsonPtr node = JsonAdopt(json_builder_get_root(b));
   g_object_unref(b);
   return node;
}

/*
 * An administrator's change of a disk. A disk taken offline gets the reason of a disk an
 * administrator took offline, one brought online the reason of an online disk. A disk that has
 * not arrived yet is not there to change: it stays as it is.
 */
bool SetDisk(Run &run, const Event &event, EventOutcome *outcome)
{
   WinsimDiskInfo info;
   // A disk number the machine lacks stops the run, while a disk that has not arrived only leaves
   // a host line.
   if (!winsim_storage_get_disk((int)event.disk, &info)) {
      run.report->hostError = event.place + ": the machine has no disk " + std::to_string(event.disk);
      return false;
   }
   if (!info.present) {
      winsim_storage_clear_disk_info(&info);
      outcome->hostLines.push_back("disk " + std::to_string(event.disk) +
                                   " has not arrived: no administrator can change it yet");
      outcome->resultText = "not arrived: unchanged";
      return true;
   }
   // A setting the event does not name keeps the disk's present value.
   BOOL offline = event.setsOffline ? (event.offline ? TRUE : FALSE) : info.offline;
   BOOL readOnly = event.setsReadOnly ? (event.readOnly ? TRUE : FALSE) : info.readOnly;
   // The old reason stays only for a disk that was offline and remains so, for example when the
   // event changes just read-only.
   WORD reason = info.offlineReason;
   if (!offline) {
      reason = WINSIM_OFFLINE_REASON_NONE;
   } else if (!info.offline) {
      reason = WINSIM_OFFLINE_REASON_POLICY;
   }
   winsim_storage_clear_disk_info(&info);
   winsim_storage_set_disk_state((int)event.disk, offline, readOnly, reason);
   outcome->resultText = std::string(offline ? "offline" : "online") + (readOnly ? ", read-only" : "");
   return true;
}

/*
 * When the power went during the event: the plug-in goes (what it still does never reaches the
 * machine), and the machine boots from what the power loss kept, as a reboot.
 */
bool PowerLossBoot(Run &run, EventOutcome *outcome)
{
   // The snapshot is asked for after each event while armed. None yet means the chosen call has
   // not been made, so powerArmed stays set and the next event asks again.
   char *kept = run.powerArmed ? winsim_power_loss_snapshot() : NULL;
   if (kept == NULL) {
      return true;
   }
   run.powerArmed = false;
   PluginHostUnload(run.host);
   char *error = NULL;
   bool loaded = winsim_load_machine_json(kept, strlen(kept), &error);
   g_free(kept);
   // Calls count from 1, so 0 names none and the same loss is not taken twice.
   winsim_power_loss_at_call(0);
   if (!loaded) {
      run.report->hostError = std::string("cannot boot what the power loss kept: ") + (error != NULL ? error : "");
      g_free(error);
      return false;
   }
   winsim_reboot();
   const char *name = winsim_call_name(run.powerCall);
   outcome->hostLines.push_back("power lost after call " + std::to_string(run.powerCall) + " (" +
                                (name != NULL ? name : "?") + "); the machine boots from what it kept");
   outcome->disksAtBoot = MachineDiskTable();
   return LoadPlugin(run, outcome);
}

/* A fault that arms nothing stops the run: its expectations would pass without the fault. */
bool ArmFault(Run &run, const Event &event)
{
   BOOL persistent = event.persistent ? TRUE : FALSE;
   if (event.clear) {
      winsim_fault_clear();
      return true;
   }
   if (event.call != 0) {
      // An absent operation is passed as NULL. The call number counts over the whole run, so it
      // must lie ahead: after 12 calls, call 12 is too late and stops the run.
      if (!winsim_fault_arm_call(event.call, event.operation.empty() ? NULL : event.operation.c_str(), event.code)) {
         run.report->hostError = event.place + ": call " + std::to_string(event.call) + " of the run was made already";
         return false;
      }
      return true;
   }
   BOOL armed = !event.target.empty()
                   ? winsim_fault_arm_target(event.operation.c_str(), event.target.c_str(), event.nth, event.code,
                                             persistent)
                   : winsim_fault_arm(event.operation.c_str(), event.nth, event.code, persistent);
   if (!armed) {
      run.report->hostError = event.place + ": the machine armed no fault on '" + event.operation + "'";
      return false;
   }
   return true;
}

JsonPtr IntNode(gint64 value)
{
   return JsonAdopt(json_node_init_int(json_node_alloc(), value));
}

/* Plays one event; false when the run cannot go on. */
bool PlayEvent(Run &run, const Event &event, EventOutcome *outcome)
{
   HostContext *ctx = PluginHostContext(run.host);
   switch (event.kind) {
   case EventKind::Load:
      return LoadPlugin(run, outcome);
   case EventKind::Restart:
   case EventKind::Reboot:
      return RestartHost(run, event, outcome);
   case EventKind::Capabilities: {
      GArray *caps = HostEmitCapabilities(ctx, event.set ? TRUE : FALSE);
      outcome->result = CapabilitiesNode(caps, &outcome->resultText);
      if (caps != NULL) {
         g_array_free(caps, TRUE);   /* the host owns the list */
      }
      return true;
   }
   case EventKind::Reload:
      // The configuration is set before the signal, so a handler that reads it sees the new text.
      // run.configText is kept in step for the resume point.
      PluginHostSetConfig(run.host, event.config);
      run.configText = event.config;
      HostEmitConfReload(ctx);
      return true;
   case EventKind::SetOption: {
      gboolean handled = HostEmitSetOption(ctx, event.name.c_str(), event.value.c_str());
      outcome->result = JsonAdopt(json_node_init_boolean(json_node_alloc(), handled));
      outcome->resultText = handled ? "true" : "false";
      return true;
   }
   case EventKind::ServiceControl: {
      guint result = HostEmitServiceControl(ctx, event.code, event.eventType);
      outcome->result = IntNode(result);
      outcome->resultText = std::to_string(result);
      return true;
   }
   case EventKind::Shutdown:
      PluginHostShutdown(run.host);
      return true;
   case EventKind::Fault:
      return ArmFault(run, event);
   case EventKind::SetDisk:
      return SetDisk(run, event, outcome);
   case EventKind::RunPool:
      HostPoolRunHeld();
      return true;
   case EventKind::PowerLoss:
      // This only arms the loss. PowerLossBoot looks for it after this event and after those that
      // follow.
      winsim_power_loss_at_call(event.call);
      run.powerArmed = true;
      run.powerCall = event.call;
      return true;
   case EventKind::Hypervisor:
      HypervisorQueueAnswer(run.hypervisor, event.answer);
      return true;
   }
   return true;
}

// Limits an event's expectations to its own timeline and calls; the scenario's are checked against
// the whole run instead.
Observed ObservedOf(const EventOutcome &outcome)
{
   Observed observed;
   for (const TimelineEntry &entry : outcome.timeline) {
      if (entry.kind == TimelineEntry::LOG) {
         observed.logs.push_back(entry.log);
      } else {
         observed.rpc.push_back(entry.rpc);
      }
   }
   observed.calls = outcome.calls;
   observed.result = outcome.result;
   observed.bootDisks = outcome.disksAtBoot;
   return observed;
}

// An empty list counts as met, so an event without expectations cannot fail the run.
bool AllMet(const std::vector<CheckResult> &checks)
{
   for (const CheckResult &c : checks) {
      if (!c.ok) {
         return false;
      }
   }
   return true;
}

} // namespace

// Plays the whole scenario, or with segments the stretch up to the next reboot. A refused machine
// or a failed setup returns without calling the observer, and a segment that ends returns
// Rebooting without End. Otherwise Begin or Resumed comes first, and End comes even when an event
// stopped the run.
RunStatus RunScenario(const Scenario &scenario, const std::string &pluginPath, RunObserver *observer,
                      RunReport *report, const BootSegments *segments)
{
   report->scenarioName = scenario.name;
   report->description = scenario.description;
   report->pluginPath = pluginPath;

   Run run(scenario, pluginPath, report);
   run.segments = segments;
   ResumePoint resumed;
   if (segments != NULL && segments->resume) {
      /* The machine is what the last segment's reboot left. */
      if (!BootSegmentLoad(segments->file, scenario, &resumed, &report->hostError)) {
         return RunStatus::HostError;
      }
      run.pool = resumed.pool;
      run.configText = resumed.configText;
   } else {
      winsim_reset();
      char *place = NULL, *error = NULL;
      if (!winsim_load_machine_json_parts(scenario.machineText.c_str(), scenario.machineText.size(), &place, &error)) {
         report->hostError = ScenarioMachineRefusal(scenario, place, error != NULL ? error : "refused");
         g_free(place);
         g_free(error);
         return RunStatus::BadMachine;
      }
   }

   char *dir = g_dir_make_tmp("hallix-sim-XXXXXX", NULL);
   if (dir == NULL) {
      report->hostError = "cannot make a folder for the machine file";
      return RunStatus::HostError;
   }
   char *file = g_build_filename(dir, "machine.json", NULL);
   run.machineFile = file;
   g_free(file);

   LogCaptureStart("hallix", OnLog, &run.recorder);
   run.hypervisor = HypervisorNew(OnRpc, &run.recorder);
   // A resumed segment must start with the pool and configuration of the resume point, not the
   // scenario's first ones, so a copy is changed.
   HostSettings settings = scenario.host;
   settings.pool = run.pool;
   settings.configText = run.configText;
   run.host = PluginHostNew(settings, run.hypervisor);
   bool allMet = true;
   size_t first = 0;
   if (segments != NULL && segments->resume) {
      report->disksBefore = resumed.disksBefore;
      // The last saved event is the half-played reboot and is left out here. With 4 saved events,
      // 3 are finished, first becomes 3, and the loop starts at event number 4.
      report->events.assign(resumed.events.begin(), resumed.events.end() - 1);
      for (const EventOutcome &done : report->events) {
         allMet = allMet && AllMet(done.checks);
         // Recording the old entries again fills the whole-run lists; the Take below throws away
         // the other copy, which would otherwise appear in the reboot's timeline.
         for (const TimelineEntry &entry : done.timeline) {
            Record(&run.recorder, entry);
         }
         run.allCalls.insert(run.allCalls.end(), done.calls.begin(), done.calls.end());
      }
      run.recorder.Take();
      // The earlier calls come from the resume file, so those the machine already counts are
      // marked as taken.
      run.callsSeen = winsim_calls_total();
      first = report->events.size();
      observer->Resumed(*report);
   } else {
      report->disksBefore = MachineDiskTable();
      observer->Begin(*report);
   }

   for (size_t i = first; i < scenario.events.size(); i++) {
      const Event &event = scenario.events[i];
      EventOutcome outcome;
      outcome.event = &event;
      outcome.number = (int)i + 1;
      outcome.title = Title(event);
      bool goOn = true;
      if (i == first && segments != NULL && segments->resume) {
         /* The reboot's second half: what its unload logged and called is in the resume file. */
         EventOutcome &half = resumed.events.back();
         outcome.hostLines = half.hostLines;
         // Here the entries stay in current, so the unload and the load that follows form one
         // timeline.
         for (const TimelineEntry &entry : half.timeline) {
            Record(&run.recorder, entry);
         }
         run.allCalls.insert(run.allCalls.end(), half.calls.begin(), half.calls.end());
         outcome.calls = half.calls;
         outcome.disksAtBoot = MachineDiskTable();
         goOn = LoadPlugin(run, &outcome);
      } else {
         goOn = PlayEvent(run, event, &outcome);
      }
      // Settled before the power check and again after it, because PowerLossBoot may have loaded
      // the plug-in anew. Only then are timeline and calls taken for this event.
      PluginHostSettle(run.host);
      if (goOn && !PowerLossBoot(run, &outcome)) {
         goOn = false;
      }
      PluginHostSettle(run.host);
      outcome.timeline = run.recorder.Take();
      TakeCalls(run, &outcome.calls);
      // The reboot's expectations are not checked here: its outcome is saved as a half, and the
      // next segment checks both halves together.
      if (run.segmentEnds) {
         ResumePoint point;
         point.scenarioName = scenario.name;
         point.pool = run.pool;
         point.configText = run.configText;
         point.disksBefore = report->disksBefore;
         point.events = report->events;
         point.events.push_back(outcome);
         PluginHostFree(run.host);
         LogCaptureStop();
         HypervisorFree(run.hypervisor);
         g_rmdir(dir);
         g_free(dir);
         return BootSegmentSave(segments->file, point, &report->hostError) ? RunStatus::Rebooting
                                                                           : RunStatus::HostError;
      }
      outcome.disks = MachineDiskTable();
      if (report->recordSaved) {
         outcome.saved = MachineSavedState();
      }
      if (goOn) {
         CheckExpectations(event.expect, ObservedOf(outcome), &outcome.checks);
      }
      allMet = allMet && AllMet(outcome.checks);
      // Stored before the observer is told, so the report it gets already holds this event.
      report->events.push_back(outcome);
      observer->EventDone(*report, report->events.back());
      if (!goOn) {
         break;
      }
   }

   /* The end of the run: nothing more is emitted, the pool drains, the library goes. */
   PluginHostFree(run.host);
   // Taken after the host is freed, so it holds what the plug-in logged while unloading.
   report->finalTimeline = run.recorder.Take();
   TakeCalls(run, &report->finalCalls);
   if (report->hostError.empty()) {
      winsim_fault_clear();
      Observed whole;
      // Log capture is still on, so the lists are copied under the lock.
      g_mutex_lock(&run.recorder.lock);
      whole.logs = run.recorder.allLogs;
      whole.rpc = run.recorder.allRpc;
      g_mutex_unlock(&run.recorder.lock);
      whole.calls = run.allCalls;
      CheckExpectations(scenario.expect, whole, &report->finalChecks);
      allMet = allMet && AllMet(report->finalChecks);
   }
   report->disksAfter = MachineDiskTable();
   // Read after the unload, so it counts what is still open then.
   report->openAfter = winsim_open_total();
   LogCaptureStop();
   HypervisorFree(run.hypervisor);

   // The folder can be removed only when empty, so the file goes first. Without a restart it was
   // never written, and the failed unlink does no harm.
   g_unlink(run.machineFile.c_str());
   g_rmdir(dir);
   g_free(dir);
   observer->End(*report);
   // A host error outranks unmet expectations.
   if (!report->hostError.empty()) {
      return RunStatus::HostError;
   }
   return allMet ? RunStatus::Passed : RunStatus::Failed;
}
