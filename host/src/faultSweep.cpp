/*
 * faultSweep.cpp --
 *
 *    The sweep engine: it counts the calls, makes each run a child, and collects what the
 *    children found; what a run must show is sweepChecks.cpp's. The sweep process itself
 *    starts no thread: every run, the count included, is a child made with fork(), which then
 *    owns the pool threads it starts. A child writes what it found to a file of its own; a
 *    child that ends without its last line crashed or was stopped.
 */

#include "faultSweep.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "jsonread/jsonRead.h"
#include "sweepChecks.h"
#include "winsim/winsim.h"
#include "winsim/winsim_sweep.h"

namespace {

/* A child still running after this many seconds hangs. */
const unsigned kRunSeconds = 120;

/* ---- What a child tells the parent --------------------------------------------------------- */

/*
 * A child's file is JSON lines: one object per line with one member, in the order found,
 *    {"call": "RegOpenKeyExW"}       the count: the next platform call's operation
 *    {"result": "0"}                 the count: the next event's result
 *    {"problem": "what broke"}       an invariant the run broke
 *    {"drift": "call 7 was ..."}     call k of this run was another operation than in the count
 *    {"againstMachine": "why"}       the fault is only another machine's answer
 *    {"unsafe": "disk ..."}          a SAS disk online or writable where it should not be
 *    {"degraded": "disk ..."}        a SAS disk offline or read-only, explained and warned of
 *    {"window": "disk ..."}          unsafe, on a disk changed after the last save point before the power loss
 *    {"inWindow": "yes"}             the power went after such a change
 * and last {"end": true}. A file without that line is a child that crashed or was stopped.
 */
struct ChildReport {
   std::vector<std::string> calls;
   std::vector<std::string> results;
   std::vector<std::string> problems;
   std::vector<std::string> drifts;
   std::vector<std::string> unsafe;
   std::vector<std::string> degraded;
   std::vector<std::string> window;
   std::string inWindow;
   std::string againstMachine;
   std::string crashed;   /* how the child ended when it did not end its file; "" */
};

const std::vector<const char *> kChildMembers = { "call",   "result",   "problem", "drift",          "unsafe",
                                                  "degraded", "window", "inWindow", "againstMachine", "end" };

struct ChildWriter {
   std::string text;

   void Add(const char *member, const std::string &value)
   {
      JsonBuilder *builder = json_builder_new();
      json_builder_begin_object(builder);
      json_builder_set_member_name(builder, member);
      json_builder_add_string_value(builder, value.c_str());
      json_builder_end_object(builder);
      JsonNode *root = json_builder_get_root(builder);
      char *line = json_to_string(root, FALSE);
      text += std::string(line) + "\n";
      g_free(line);
      json_node_unref(root);
      g_object_unref(builder);
   }

   void AddAll(const char *member, const std::vector<std::string> &values)
   {
      for (const std::string &value : values) {
         Add(member, value);
      }
   }

   void End() { text += "{\"end\":true}\n"; }
};

/* Reads a child's file; *ended tells whether it has its last line. A line out of form is a problem. */
ChildReport ReadChildLines(const std::string &text, bool *ended)
{
   ChildReport report;
   *ended = false;
   gchar **split = g_strsplit(text.c_str(), "\n", -1);
   for (guint n = 0; split[n] != NULL && !*ended; n++) {
      if (split[n][0] == '\0') {
         continue;
      }
      JsonRead read;
      JsonParser *parser = json_parser_new();
      GError *gerror = NULL;
      std::string place = "line " + std::to_string(n + 1);
      if (!json_parser_load_from_data(parser, split[n], -1, &gerror)) {
         read.error = place + ": " + gerror->message;
         g_error_free(gerror);
      } else {
         JsonAt line = JsonReadRoot(json_parser_get_root(parser), place);
         if (JsonReadObject(&read, line, kChildMembers)) {
            std::string value;
            JsonAt end = JsonReadMember(line, "end");
            bool endValue = false;
            if (JsonReadPresent(end)) {
               *ended = JsonReadBool(&read, end, &endValue) && endValue;
            }
            std::vector<std::string> *lists[] = { &report.calls,  &report.results,  &report.problems,
                                                  &report.drifts, &report.unsafe,   &report.degraded,
                                                  &report.window };
            for (size_t i = 0; i < G_N_ELEMENTS(lists); i++) {
               JsonAt member = JsonReadMember(line, kChildMembers[i]);
               if (JsonReadPresent(member) && JsonReadText(&read, member, &value)) {
                  lists[i]->push_back(value);
               }
            }
            JsonAt against = JsonReadMember(line, "againstMachine");
            if (JsonReadPresent(against)) {
               JsonReadText(&read, against, &report.againstMachine);
            }
            JsonAt inWindow = JsonReadMember(line, "inWindow");
            if (JsonReadPresent(inWindow)) {
               JsonReadText(&read, inWindow, &report.inWindow);
            }
         }
      }
      g_object_unref(parser);
      if (!read.error.empty()) {
         report.problems.push_back("the child's report, " + read.error);
      }
   }
   g_strfreev(split);
   return report;
}

/* ---- Children ---------------------------------------------------------------------------- */

struct Child {
   pid_t pid = -1;
   std::string file;     /* what it found */
   std::string errors;   /* its standard error */
   unsigned call = 0;
   DWORD code = 0;
};

struct Sweep {
   const Scenario &scenario;
   const std::string &pluginPath;
   const SweepOptions &options;
   FILE *out;
   SweepFigures *figures;
   std::string dir;
   std::vector<std::string> names;           /* names[k - 1]: call k of the count */
   std::vector<std::string> expectedResults;
   unsigned serial = 0;

   Sweep(const Scenario &s, const std::string &p, const SweepOptions &o, FILE *f, SweepFigures *fig)
      : scenario(s), pluginPath(p), options(o), out(f), figures(fig)
   {
   }
};

std::string ReadText(const std::string &path)
{
   gchar *contents = NULL;
   std::string text;
   if (g_file_get_contents(path.c_str(), &contents, NULL, NULL)) {
      text = contents;
   }
   g_free(contents);
   return text;
}

/* Starts `body` in a child that writes its report to a file. */
template <typename Body>
Child StartChild(Sweep &sweep, unsigned call, DWORD code, Body body)
{
   Child child;
   unsigned id = sweep.serial++;
   child.file = sweep.dir + "/run" + std::to_string(id) + ".jsonl";
   child.errors = sweep.dir + "/run" + std::to_string(id) + ".err";
   child.call = call;
   child.code = code;
   fflush(NULL);
   child.pid = fork();
   if (child.pid == 0) {
      FILE *errors = fopen(child.errors.c_str(), "w");
      if (errors != NULL) {
         dup2(fileno(errors), STDERR_FILENO);
      }
      alarm(kRunSeconds);
      ChildWriter writer;
      body(&writer);
#if defined(__SANITIZE_ADDRESS__)
      /* _exit skips the leak check at exit, so it is made here; the report goes to the errors. */
      if (__lsan_do_recoverable_leak_check() != 0) {
         fflush(stderr);
         std::string errors = ReadText(child.errors);
         writer.Add("problem", "memory leaked: " + errors.substr(0, std::min<size_t>(errors.size(), 1500)));
      }
#endif
      writer.End();
      g_file_set_contents(child.file.c_str(), writer.text.c_str(), -1, NULL);
      _exit(0);
   }
   return child;
}

/* Waits for the child and reads its report; one that did not end its file crashed. */
ChildReport FinishChild(const Child &child)
{
   int status = 0;
   waitpid(child.pid, &status, 0);
   bool ended = false;
   ChildReport report = ReadChildLines(ReadText(child.file), &ended);
   if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
      std::string errors = ReadText(child.errors);
      if (errors.size() > 1500) {
         errors = errors.substr(0, 1500) + "...";
      }
      report.crashed = "crashed (" + how + "): " + errors;
   }
   g_unlink(child.file.c_str());
   g_unlink(child.errors.c_str());
   return report;
}

/* Runs the bodies at most `jobs` at a time, in order, and reports each child's lines. */
template <typename Start, typename Report>
void RunAll(Sweep &sweep, const std::vector<std::pair<unsigned, DWORD>> &runs, Start start, Report report)
{
   unsigned jobs = sweep.options.jobs != 0 ? sweep.options.jobs : std::max(1u, g_get_num_processors());
   std::vector<Child> running;
   size_t next = 0;
   while (next < runs.size() || !running.empty()) {
      while (next < runs.size() && running.size() < jobs) {
         running.push_back(start(runs[next].first, runs[next].second));
         next++;
      }
      /* The oldest first, so the lines come in the order of the calls. */
      Child child = running.front();
      running.erase(running.begin());
      report(child, FinishChild(child));
   }
}



std::string CodeText(DWORD code)
{
   char text[16];
   g_snprintf(text, sizeof text, code > 0xFFFF ? "0x%X" : "%u", (unsigned)code);
   return text;
}

/* Where a restart sweep puts its restart: before events[b], or after the last one. */
std::string RestartPlace(const Scenario &scenario, unsigned b, bool refusedPool)
{
   std::string place = b < scenario.events.size()
                          ? "restart before events[" + std::to_string(b) + "] (" +
                               ScenarioKindName(scenario.events[b].kind) + ")"
                          : "restart after the last event";
   return place + (refusedPool ? ", its load refused the pool task" : "");
}

void ReportRun(Sweep &sweep, const Child &child, const ChildReport &report)
{
   sweep.figures->runs++;
   std::string what;
   switch (sweep.options.kind) {
   case SweepKind::Fault:
      what = "call " + std::to_string(child.call) + " " + sweep.names[child.call - 1] + " fails with " +
             CodeText(child.code);
      break;
   case SweepKind::PowerLoss:
      what = "power loss after call " + std::to_string(child.call) + " " + sweep.names[child.call - 1];
      break;
   case SweepKind::Restart:
      what = RestartPlace(sweep.scenario, child.call, child.code != 0);
      break;
   }
   bool againstMachine = !report.againstMachine.empty();
   bool found = false;
   if (againstMachine) {
      for (const std::string &problem : report.problems) {
         if (sweep.options.verbose) {
            fprintf(sweep.out, "  against the machine: %s: %s\n", what.c_str(), problem.c_str());
         }
      }
   } else {
      for (const std::string &drift : report.drifts) {
         sweep.figures->drifted++;
         if (sweep.options.verbose) {
            fprintf(sweep.out, "  note: %s: %s\n", what.c_str(), drift.c_str());
         }
      }
      for (const std::string &problem : report.problems) {
         fprintf(sweep.out, "FINDING %s: %s: %s\n", sweep.scenario.name.c_str(), what.c_str(), problem.c_str());
         found = true;
      }
      for (const std::string &unsafe : report.unsafe) {
         fprintf(sweep.out, "FINDING %s: %s: unsafe: %s\n", sweep.scenario.name.c_str(), what.c_str(), unsafe.c_str());
         found = true;
      }
      for (const std::string &degraded : report.degraded) {
         fprintf(sweep.out, "  degraded: %s: %s\n", what.c_str(), degraded.c_str());
      }
      for (const std::string &window : report.window) {
         if (sweep.options.verbose) {
            fprintf(sweep.out, "  inherent window: %s: %s\n", what.c_str(), window.c_str());
         }
      }
      sweep.figures->unsafeRuns += report.unsafe.empty() ? 0 : 1;
      sweep.figures->unsafeDisks += (unsigned)report.unsafe.size();
      sweep.figures->degradedRuns += report.degraded.empty() ? 0 : 1;
      sweep.figures->windowRuns += report.inWindow.empty() ? 0 : 1;
      sweep.figures->windowUnsafeRuns += report.window.empty() ? 0 : 1;
   }
   /* A crash is a finding even in a run against the machine. */
   if (!report.crashed.empty()) {
      fprintf(sweep.out, "FINDING %s: %s: %s\n", sweep.scenario.name.c_str(), what.c_str(), report.crashed.c_str());
      found = true;
      sweep.figures->crashPoints++;
   }
   sweep.figures->againstMachine += againstMachine ? 1 : 0;
   if (found) {
      sweep.figures->findings++;
   } else if (sweep.options.verbose) {
      fprintf(sweep.out, "  ok: %s\n", what.c_str());
   }
}

/* The boundaries at which the plug-in is loaded: b is before events[b], the last after them all. */
std::vector<unsigned> RestartBoundaries(const Scenario &scenario)
{
   std::vector<unsigned> boundaries;
   bool loaded = false;
   for (size_t i = 0; i < scenario.events.size(); i++) {
      EventKind kind = scenario.events[i].kind;
      loaded = loaded || kind == EventKind::Load || kind == EventKind::Restart || kind == EventKind::Reboot;
      if (loaded) {
         boundaries.push_back((unsigned)i + 1);
      }
   }
   return boundaries;
}

/*
 * The scenario with a service restart before events[b]. With `refusedPool` the restarted
 * daemon refuses the load's pool task, and the next restart or reboot offers the pool as before.
 */
Scenario WithRestart(const Scenario &scenario, unsigned b, bool refusedPool)
{
   Scenario changed = scenario;
   PoolOffer pool = scenario.host.pool;
   for (unsigned i = 0; i < b; i++) {
      const Event &event = scenario.events[i];
      if ((event.kind == EventKind::Restart || event.kind == EventKind::Reboot) && event.hasPool) {
         pool = event.pool;
      }
   }
   Event restart;
   restart.kind = EventKind::Restart;
   restart.place = RestartPlace(scenario, b, refusedPool);
   restart.hasPool = refusedPool;
   restart.pool = PoolOffer::Refuse;
   for (size_t i = b; refusedPool && i < changed.events.size(); i++) {
      Event &event = changed.events[i];
      if (event.kind == EventKind::Restart || event.kind == EventKind::Reboot) {
         if (!event.hasPool) {
            event.hasPool = true;
            event.pool = pool;
         }
         break;
      }
   }
   changed.events.insert(changed.events.begin() + b, restart);
   return changed;
}

const char *SweepName(SweepKind kind)
{
   switch (kind) {
   case SweepKind::Fault:
      return "fault sweep";
   case SweepKind::PowerLoss:
      return "crash sweep";
   case SweepKind::Restart:
      return "restart sweep";
   }
   return "sweep";
}


/* The codes call k is failed with: the table's, or ERROR_GEN_FAILURE for a call not in it. */
std::vector<DWORD> FaultCodes(const std::string &operation)
{
   if (!winsim_operation_known(operation.c_str())) {
      return { ERROR_GEN_FAILURE };
   }
   unsigned count = winsim_operation_fault_codes(operation.c_str(), NULL, 0);
   std::vector<DWORD> codes(count);
   winsim_operation_fault_codes(operation.c_str(), codes.data(), count);
   return codes;
}

/* One child's run of the sweep: run `k` (a call, or a boundary) with `code` (a code, or a variant). */
void SweepChild(const Sweep &sweep, unsigned k, DWORD code, ChildWriter *out)
{
   SweepRunPlan plan;
   plan.k = k;
   plan.code = code;
   plan.expectedResults = sweep.expectedResults;
   Scenario restarted;
   const Scenario *scenario = &sweep.scenario;
   switch (sweep.options.kind) {
   case SweepKind::Fault:
      plan.operation = sweep.names[k - 1];
      winsim_sweep_start(k, code);
      break;
   case SweepKind::PowerLoss:
      winsim_sweep_start(0, 0);
      winsim_power_loss_after(k);
      break;
   case SweepKind::Restart:
      winsim_sweep_start(0, 0);
      restarted = WithRestart(sweep.scenario, k, code != 0);
      scenario = &restarted;
      plan.expectedResults.insert(plan.expectedResults.begin() + std::min<size_t>(k, plan.expectedResults.size()), "");
      break;
   }
   SweepJudge judge(sweep.scenario, sweep.pluginPath, sweep.options.kind);
   SweepRunFindings findings;
   judge.Run(*scenario, plan, &findings);
   std::vector<std::string> drifts;
   if (sweep.options.kind != SweepKind::Restart) {
      const char *name = winsim_sweep_call_name(k);
      if (name == NULL || sweep.names[k - 1] != name) {
         drifts.push_back(std::string("call ") + std::to_string(k) + " was " + (name != NULL ? name : "not made"));
      }
   }
   judge.Recover(&findings);
   out->AddAll("drift", drifts);
   if (!findings.againstMachine.empty()) {
      out->Add("againstMachine", findings.againstMachine);
   }
   out->AddAll("problem", findings.problems);
   out->AddAll("unsafe", findings.unsafe);
   out->AddAll("degraded", findings.degraded);
   out->AddAll("window", findings.window);
   if (findings.inWindow) {
      out->Add("inWindow", "yes");
   }
}

/* The count: every call's name, the results without faults, and the recovery after them. */
void CountChild(const Sweep &sweep, ChildWriter *out)
{
   winsim_sweep_start(0, 0);
   SweepJudge judge(sweep.scenario, sweep.pluginPath, sweep.options.kind);
   SweepRunPlan plan;
   plan.count = true;
   SweepRunFindings findings;
   judge.Run(sweep.scenario, plan, &findings);
   unsigned calls = winsim_sweep_calls();
   for (unsigned k = 1; k <= calls; k++) {
      std::string name = winsim_sweep_call_name(k);
      out->Add("call", name);
      if (!winsim_operation_known(name.c_str())) {
         findings.problems.push_back("call " + std::to_string(k) + " " + name +
                                     " is not in the machine's table of operations");
      }
   }
   out->AddAll("result", findings.results);
   judge.Recover(&findings);
   out->AddAll("problem", findings.problems);
   for (const std::string &unsafe : findings.unsafe) {
      out->Add("problem", "unsafe: " + unsafe);
   }
}

} // namespace

int FaultSweepRun(const Scenario &scenario, const std::string &pluginPath, const SweepOptions &options, FILE *out,
                  SweepFigures *figures)
{
   gint64 started = g_get_monotonic_time();
   *figures = SweepFigures();
   Sweep sweep(scenario, pluginPath, options, out, figures);
   char *dir = g_dir_make_tmp("hallix-sweep-XXXXXX", NULL);
   if (dir == NULL) {
      fprintf(out, "hallix-sim: cannot make a folder for the sweep\n");
      return 3;
   }
   sweep.dir = dir;
   g_free(dir);

   Child count = StartChild(sweep, 0, 0, [&](ChildWriter *writer) { CountChild(sweep, writer); });
   ChildReport counted = FinishChild(count);
   sweep.names = counted.calls;
   sweep.expectedResults = counted.results;
   if (!counted.crashed.empty()) {
      counted.problems.push_back(counted.crashed);
   }
   bool countOk = counted.problems.empty();
   for (const std::string &problem : counted.problems) {
      fprintf(out, "FINDING %s: without faults: %s\n", scenario.name.c_str(), problem.c_str());
   }
   figures->calls = (unsigned)sweep.names.size();
   if (!countOk) {
      figures->findings++;
   }

   std::vector<std::pair<unsigned, DWORD>> runs;
   if (options.kind == SweepKind::Restart) {
      for (unsigned b : RestartBoundaries(scenario)) {
         runs.push_back({ b, 0 });
         runs.push_back({ b, 1 });
      }
   }
   for (unsigned k = 1; options.kind != SweepKind::Restart && k <= sweep.names.size(); k++) {
      if (options.kind == SweepKind::PowerLoss) {
         runs.push_back({ k, 0 });
         continue;
      }
      for (DWORD code : FaultCodes(sweep.names[k - 1])) {
         runs.push_back({ k, code });
      }
   }

   auto start = [&](unsigned k, DWORD code) {
      return StartChild(sweep, k, code, [&, k, code](ChildWriter *writer) { SweepChild(sweep, k, code, writer); });
   };
   RunAll(sweep, runs, start,
          [&](const Child &child, const ChildReport &report) { ReportRun(sweep, child, report); });
   g_rmdir(sweep.dir.c_str());

   figures->seconds = (double)(g_get_monotonic_time() - started) / G_USEC_PER_SEC;
   fprintf(out,
           "%s %s: %u calls, %u runs, %u findings, %u crash points, %u unsafe runs (%u disks), %u degraded runs, "
           "%u inherent-window runs (%u unsafe on the changed disk) (%.1f s)",
           SweepName(options.kind), scenario.name.c_str(), figures->calls, figures->runs, figures->findings,
           figures->crashPoints, figures->unsafeRuns, figures->unsafeDisks, figures->degradedRuns, figures->windowRuns,
           figures->windowUnsafeRuns, figures->seconds);
   if (figures->drifted != 0) {
      fprintf(out, " (%u runs reached another call k than the count)", figures->drifted);
   }
   if (figures->againstMachine != 0) {
      fprintf(out, " (%u answers against the machine: 2 from opening a key that exists, 1150 from a version check that passed)",
              figures->againstMachine);
   }
   fprintf(out, "\n");
   if (figures->calls == 0 && !countOk) {
      return 3;
   }
   return figures->findings == 0 ? 0 : 1;
}
