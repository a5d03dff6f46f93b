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
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "childRun.h"
#include "jsonread/jsonRead.h"
#include "report.h"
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
};

const char kLastLine[] = "{\"end\":true}\n";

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
   ChildProcess process;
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
   size_t total = 0;                         /* runs of the sweep, the count not among them */
   gint64 runsStarted = 0;                   /* when the first of them started */
   gint64 shownAt = 0;                       /* when the progress line was last drawn; 0 not shown */

   Sweep(const Scenario &s, const std::string &p, const SweepOptions &o, FILE *f, SweepFigures *fig)
      : scenario(s), pluginPath(p), options(o), out(f), figures(fig)
   {
   }
};

/* Erases the progress line, so that what follows starts a line of its own. */
void HideProgress(Sweep &sweep)
{
   if (sweep.shownAt != 0) {
      fputs("\r\033[K", sweep.options.progress);
      fflush(sweep.options.progress);
      sweep.shownAt = 0;
   }
}

/* Prints to the sweep's output, when it has one. */
G_GNUC_PRINTF(2, 3) void Say(Sweep &sweep, const char *format, ...)
{
   if (sweep.out == NULL) {
      return;
   }
   HideProgress(sweep);
   va_list args;
   va_start(args, format);
   vfprintf(sweep.out, format, args);
   va_end(args);
}

/* "file 2/5 NAME: 120/560 runs, 0 findings, 1:05 left", drawn at most ten times a second. */
void ShowProgress(Sweep &sweep)
{
   FILE *terminal = sweep.options.progress;
   gint64 now = g_get_monotonic_time();
   if (terminal == NULL || (sweep.shownAt != 0 && now - sweep.shownAt < G_USEC_PER_SEC / 10)) {
      return;
   }
   if (sweep.out != NULL) {
      fflush(sweep.out);
   }
   unsigned done = sweep.figures->runs;
   std::string left = "time left unknown";
   if (done > 0) {
      double perRun = (double)(now - sweep.runsStarted) / G_USEC_PER_SEC / done;
      unsigned seconds = (unsigned)(perRun * (double)(sweep.total - done) + 0.5);
      char text[32];
      g_snprintf(text, sizeof text, "%u:%02u left", seconds / 60, seconds % 60);
      left = text;
   }
   fprintf(terminal, "\r\033[K%s%s: %u/%zu runs, %u findings, %s", sweep.options.progressPrefix.c_str(),
           sweep.scenario.name.c_str(), done, sweep.total, sweep.figures->findings, left.c_str());
   fflush(terminal);
   sweep.shownAt = now;
}

/* Starts `body` in a child that writes its report to a file. */
template <typename Body>
Child StartChild(Sweep &sweep, unsigned call, DWORD code, Body body)
{
   Child child;
   child.call = call;
   child.code = code;
   ChildPlan plan;
   plan.dir = sweep.dir;
   plan.seconds = kRunSeconds;
   plan.lastLine = kLastLine;
   plan.leakLine = [](const std::string &errors) {
      ChildWriter writer;
      writer.Add("problem", "memory leaked: " + errors.substr(0, std::min<size_t>(errors.size(), 1500)));
      return writer.text;
   };
   child.process = ChildStart(plan, [&]() {
      ChildWriter writer;
      body(&writer);
      return writer.text;
   });
   return child;
}

/* Waits for the child and reads its report; one that did not end its file crashed. */
ChildReport FinishChild(const Child &child)
{
   ChildEnd end = ChildFinish(child.process);
   bool ended = false;
   ChildReport report = ReadChildLines(end.text, &ended);
   if (!ended || !end.exitedWell) {
      int status = end.status;
      std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
      std::string errors = end.errors;
      if (errors.size() > 1500) {
         errors = errors.substr(0, 1500) + "...";
      }
      report.crashed = "crashed (" + how + "): " + errors;
   }
   return report;
}

/* Runs the bodies at most `jobs` at a time, in order, and reports each child's lines. */
template <typename Start, typename Report>
void RunAll(Sweep &sweep, const std::vector<std::pair<unsigned, DWORD>> &runs, Start start, Report report)
{
   unsigned jobs = sweep.options.jobs != 0 ? sweep.options.jobs : std::max(1u, g_get_num_processors());
   std::vector<Child> running;
   size_t next = 0;
   sweep.total = runs.size();
   sweep.runsStarted = g_get_monotonic_time();
   ShowProgress(sweep);
   while (next < runs.size() || !running.empty()) {
      while (next < runs.size() && running.size() < jobs) {
         running.push_back(start(runs[next].first, runs[next].second));
         next++;
      }
      /* The oldest first, so the lines come in the order of the calls. */
      Child child = running.front();
      running.erase(running.begin());
      report(child, FinishChild(child));
      ShowProgress(sweep);
   }
   HideProgress(sweep);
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

/* A finding: its line, and the same in the figures. */
void Found(Sweep &sweep, const std::string &run, const std::string &problem)
{
   Say(sweep, "FINDING %s: %s: %s\n", sweep.scenario.name.c_str(), run.c_str(), problem.c_str());
   sweep.figures->problems.push_back(SweepProblem{ run, problem });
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
   if (againstMachine && report.againstMachine.compare(0, 8, "the key ") != 0) {
      sweep.figures->againstVersion++;
   }
   if (againstMachine) {
      for (const std::string &problem : report.problems) {
         if (sweep.options.verbose) {
            Say(sweep, "  against the machine: %s: %s\n", what.c_str(), problem.c_str());
         }
      }
   } else {
      for (const std::string &drift : report.drifts) {
         sweep.figures->drifted++;
         if (sweep.options.verbose) {
            Say(sweep, "  note: %s: %s\n", what.c_str(), drift.c_str());
         }
      }
      for (const std::string &problem : report.problems) {
         Found(sweep, what, problem);
         found = true;
      }
      for (const std::string &unsafe : report.unsafe) {
         Found(sweep, what, "unsafe: " + unsafe);
         found = true;
      }
      for (const std::string &degraded : report.degraded) {
         Say(sweep, "  degraded: %s: %s\n", what.c_str(), degraded.c_str());
      }
      for (const std::string &window : report.window) {
         if (sweep.options.verbose) {
            Say(sweep, "  inherent window: %s: %s\n", what.c_str(), window.c_str());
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
      Found(sweep, what, report.crashed);
      found = true;
      sweep.figures->crashPoints++;
   }
   sweep.figures->againstMachine += againstMachine ? 1 : 0;
   if (found) {
      sweep.figures->findings++;
   } else if (sweep.options.verbose) {
      Say(sweep, "  ok: %s\n", what.c_str());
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
      fprintf(stderr, "hallix-sim: cannot make a folder for the sweep\n");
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
      Found(sweep, "without faults", problem);
   }
   figures->calls = (unsigned)sweep.names.size();
   if (!countOk) {
      figures->findings++;
   }
   figures->countFailed = figures->calls == 0 && !countOk;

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
   Say(sweep, "%s\n", SweepFiguresLine(options.kind, scenario.name, *figures).c_str());
   return SweepStatus(*figures);
}

int SweepStatus(const SweepFigures &figures)
{
   if (figures.countFailed) {
      return 3;
   }
   return figures.findings == 0 ? 0 : 1;
}

std::string SweepFiguresLine(SweepKind kind, const std::string &name, const SweepFigures &f)
{
   char *text = g_strdup_printf("%s %s: %u calls, %u runs, %u findings, %u crash points, %u unsafe runs (%u disks), "
                                "%u degraded runs, %u inherent-window runs (%u unsafe on the changed disk) (%.1f s)",
                                SweepName(kind), name.c_str(), f.calls, f.runs, f.findings, f.crashPoints, f.unsafeRuns,
                                f.unsafeDisks, f.degradedRuns, f.windowRuns, f.windowUnsafeRuns, f.seconds);
   std::string line = text;
   g_free(text);
   if (f.drifted != 0) {
      line += " (" + std::to_string(f.drifted) + " runs reached another call k than the count)";
   }
   if (f.againstMachine != 0) {
      line += " (" + std::to_string(f.againstMachine) + " answers against the machine: " +
              std::to_string(f.againstMachine - f.againstVersion) + " from opening a key that exists, " +
              std::to_string(f.againstVersion) + " from a version check that passed)";
   }
   return line;
}

namespace {

/* The counts of the figures, by their names in the report. */
const struct {
   const char *name;
   unsigned SweepFigures::*count;
} kCounts[] = {
   { "calls", &SweepFigures::calls },
   { "runs", &SweepFigures::runs },
   { "findings", &SweepFigures::findings },
   { "crashPoints", &SweepFigures::crashPoints },
   { "unsafeRuns", &SweepFigures::unsafeRuns },
   { "unsafeDisks", &SweepFigures::unsafeDisks },
   { "degradedRuns", &SweepFigures::degradedRuns },
   { "windowRuns", &SweepFigures::windowRuns },
   { "windowUnsafeRuns", &SweepFigures::windowUnsafeRuns },
   { "againstMachine", &SweepFigures::againstMachine },
   { "againstVersion", &SweepFigures::againstVersion },
   { "drifted", &SweepFigures::drifted },
};

void AddCount(JsonBuilder *b, const char *name, gint64 value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_int_value(b, value);
}

/* The figures as members of the object being built. */
void AddFigures(JsonBuilder *b, const SweepFigures &f)
{
   for (const auto &count : kCounts) {
      AddCount(b, count.name, f.*count.count);
   }
   AddCount(b, "milliseconds", (gint64)(f.seconds * 1000 + 0.5));
}

} // namespace

void SweepFiguresAdd(SweepFigures *total, const SweepFigures &f)
{
   for (const auto &count : kCounts) {
      total->*count.count += f.*count.count;
   }
   total->seconds += f.seconds;
   total->countFailed = total->countFailed || f.countFailed;
   total->problems.insert(total->problems.end(), f.problems.begin(), f.problems.end());
}

std::string SweepReportToJson(SweepKind kind, const std::vector<SweepFileFigures> &files, const SweepFigures &total)
{
   JsonBuilder *b = json_builder_new();
   json_builder_begin_object(b);
   AddCount(b, "format", kReportFormat);
   ReportTextMember(b, "sweep", kind == SweepKind::Fault ? "fault" : kind == SweepKind::PowerLoss ? "crash" : "restart");
   json_builder_set_member_name(b, "files");
   json_builder_begin_array(b);
   for (const SweepFileFigures &file : files) {
      json_builder_begin_object(b);
      ReportTextMember(b, "file", file.file);
      ReportTextMember(b, "scenario", file.scenario);
      AddFigures(b, file.figures);
      json_builder_set_member_name(b, "problems");
      json_builder_begin_array(b);
      for (const SweepProblem &problem : file.figures.problems) {
         json_builder_begin_object(b);
         ReportTextMember(b, "run", problem.run);
         ReportTextMember(b, "problem", problem.problem);
         json_builder_end_object(b);
      }
      json_builder_end_array(b);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_set_member_name(b, "total");
   json_builder_begin_object(b);
   AddFigures(b, total);
   json_builder_end_object(b);
   json_builder_set_member_name(b, "passed");
   json_builder_add_boolean_value(b, SweepStatus(total) == 0);
   json_builder_end_object(b);
   std::string text = ReportJsonText(b);
   g_object_unref(b);
   return text;
}
