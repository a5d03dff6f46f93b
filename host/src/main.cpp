/*
 * main.cpp --
 *
 *    hallix-sim: the service daemon stand-in. Runs a scenario file, or the built-in default
 *    scenario, against the plug-in library and prints what happened.
 *
 *    Exit status: 0 every expectation met; 1 an expectation not met; 2 bad command line or
 *    malformed scenario (nothing ran); 3 the plug-in could not be loaded or the run stopped.
 *    The Wine build (HALLIX_SIM_WINE) runs a scenario in boot segments: 4 a reboot ended this
 *    segment (the next one goes on with --resume); 77 the scenario requires what Wine lacks.
 */

#include <gio/gio.h>
#include <stdio.h>

#ifndef HALLIX_SIM_WINE
#include "faultSweep.h"
#include "randomRun.h"
#include "registryOptions.h"
#endif
#include "report.h"
#include "runner.h"
#include "scenario.h"

#ifndef HALLIX_PLUGIN_PATH
#define HALLIX_PLUGIN_PATH "libhallix.so"
#endif
#ifndef HALLIX_INSTALLED_PLUGIN
#define HALLIX_INSTALLED_PLUGIN "../lib/kvsvc/plugins/libhallix.so"
#endif

static const char kDefaultScenario[] = "/org/korvane/hallix-sim/default.json";

/* The default scenario, compiled in. */
static gboolean LoadDefaultScenario(Scenario *scenario, std::string *error, const std::string &variant)
{
   GBytes *bytes = g_resources_lookup_data(kDefaultScenario, G_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
   if (bytes == NULL) {
      *error = "the built-in scenario is missing";
      return FALSE;
   }
   gsize size = 0;
   const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
   gboolean ok = ScenarioParse(std::string(data, size), "(built-in default)", ".", scenario, error, variant);
   g_bytes_unref(bytes);
   if (ok && scenario->name.empty()) {
      scenario->name = variant.empty() ? "default" : "default." + variant;
   }
   return ok;
}

/* The plug-in installed beside the program (relative to it) when there is one, else the built one. */
static std::string DefaultPluginPath(void)
{
   std::string path = HALLIX_PLUGIN_PATH;
   char *program = g_file_read_link("/proc/self/exe", NULL);
   if (program != NULL) {
      char *folder = g_path_get_dirname(program);
      char *installed = g_build_filename(folder, HALLIX_INSTALLED_PLUGIN, NULL);
      if (g_file_test(installed, G_FILE_TEST_IS_REGULAR)) {
         path = installed;
      }
      g_free(installed);
      g_free(folder);
      g_free(program);
   }
   return path;
}

/* The scenario's "requires", one "name: reason" line each. */
static void PrintRequirements(FILE *out, const Scenario &scenario, const char *indent)
{
   for (const std::string &name : scenario.requirements) {
      fprintf(out, "%s%s: %s\n", indent, name.c_str(), ScenarioRequirementReason(name));
   }
}

#ifdef HALLIX_SIM_WINE
/*
 * Wine's name for the Windows of the scenario's machine ("win81"), which the prefix must be set
 * to before the program starts, as a program keeps the version it started with; "" for
 * Windows 10, and for a version Wine has no name for (the machine's load refuses it).
 */
static std::string WineVersionName(const Scenario &scenario)
{
   static const struct {
      const char *name;
      gint64 major, minor, servicePack;
   } kNames[] = {
      { "win81", 6, 3, 0 }, { "win8", 6, 2, 0 }, { "win7", 6, 1, 1 }, { "vista", 6, 0, 2 }, { "winxp64", 5, 2, 2 },
   };
   JsonParser *parser = json_parser_new();
   std::string name;
   if (json_parser_load_from_data(parser, scenario.machineText.c_str(), (gssize)scenario.machineText.size(), NULL)) {
      JsonNode *root = json_parser_get_root(parser);
      JsonObject *machine = JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
      JsonNode *os = machine != NULL ? json_object_get_member(machine, "os") : NULL;
      if (os != NULL && JSON_NODE_HOLDS_OBJECT(os)) {
         JsonObject *o = json_node_get_object(os);
         auto member = [o](const char *n, gint64 fallback) {
            return json_object_has_member(o, n) ? json_object_get_int_member(o, n) : fallback;
         };
         for (const auto &known : kNames) {
            if (member("major", 10) == known.major && member("minor", 0) == known.minor &&
                member("servicePackMajor", 0) == known.servicePack) {
               name = known.name;
            }
         }
      }
   }
   g_object_unref(parser);
   return name;
}
#endif

int main(int argc, char **argv)
{
   gboolean verbose = FALSE;
   gboolean json = FALSE;
#ifdef HALLIX_SIM_WINE
   char *segmentFile = NULL;
   char *resumeFile = NULL;
   gboolean wineVersion = FALSE;
#else
   gboolean sweep = FALSE;
   gboolean powerLoss = FALSE;
   gboolean restart = FALSE;
   gint jobs = 0;
   gboolean randomRuns = FALSE;
   char *seedText = NULL;
   gint runs = 100;
   gint oneRun = -1;
   gint firstRun = 0;
   gdouble seconds = 0;
   gboolean noShrink = FALSE;
   char *outDir = NULL;
   gboolean judge = FALSE;
#endif
   char *plugin = NULL;
   char *variant = NULL;
   char **registryFiles = NULL;
   gboolean listVariants = FALSE;
   gboolean listRequirements = FALSE;
   GOptionEntry entries[] = {
      { "verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose, "Also print the plug-in's debug lines", NULL },
      { "json", 0, 0, G_OPTION_ARG_NONE, &json, "Print a machine-readable run report instead of the story", NULL },
      { "requires", 0, 0, G_OPTION_ARG_NONE, &listRequirements,
        "Print what the scenario (and its variant) requires that the Wine run lacks, with the reasons", NULL },
#ifdef HALLIX_SIM_WINE
      { "segments", 0, 0, G_OPTION_ARG_FILENAME, &segmentFile,
        "Where a reboot leaves the run, which then ends this program (exit status 4)", "FILE" },
      { "resume", 0, 0, G_OPTION_ARG_FILENAME, &resumeFile,
        "Go on with the run that a reboot left in FILE, on the machine as the reboot left it", "FILE" },
      { "windows-version", 0, 0, G_OPTION_ARG_NONE, &wineVersion,
        "Print Wine's name for the machine's Windows when it is not 10 (winecfg -v NAME)", NULL },
#else
      { "sweep", 0, 0, G_OPTION_ARG_NONE, &sweep,
        "Fault sweep: run the scenario once per platform call with that call failed, checking invariants", NULL },
      { "power-loss", 0, 0, G_OPTION_ARG_NONE, &powerLoss,
        "Crash sweep: run the scenario once per platform call with the power lost after it, then recover", NULL },
      { "restart", 0, 0, G_OPTION_ARG_NONE, &restart,
        "Restart sweep: run the scenario once per event boundary with a service restart there, then recover",
        NULL },
      { "jobs", 'j', 0, G_OPTION_ARG_INT, &jobs, "Sweep or random runs at once (default: one per processor)", "N" },
      { "random", 0, 0, G_OPTION_ARG_NONE, &randomRuns,
        "Random runs from --seed: random machines, events, faults and power losses, judged after the recovery", NULL },
      { "seed", 0, 0, G_OPTION_ARG_STRING, &seedText, "The seed of the random runs (default 1)", "S" },
      { "runs", 0, 0, G_OPTION_ARG_INT, &runs, "How many random runs (default 100)", "N" },
      { "first", 0, 0, G_OPTION_ARG_INT, &firstRun, "The number of the first random run (default 0)", "N" },
      { "run", 0, 0, G_OPTION_ARG_INT, &oneRun, "Replay random run N of the seed and print how it was judged", "N" },
      { "seconds", 0, 0, G_OPTION_ARG_DOUBLE, &seconds, "Start no random run after this many seconds", "T" },
      { "no-shrink", 0, 0, G_OPTION_ARG_NONE, &noShrink, "Do not shrink the failing random runs", NULL },
      { "out-dir", 0, 0, G_OPTION_ARG_FILENAME, &outDir, "Where shrunk random runs are written (default .)", "DIR" },
      { "judge", 0, 0, G_OPTION_ARG_NONE, &judge,
        "Play the scenario, let the guest recover, and judge the disks as the random runs do", NULL },
#endif
      { "variant", 0, 0, G_OPTION_ARG_STRING, &variant,
        "Run (or sweep) the scenario under one of its variants: another answer of the machine", "NAME" },
      { "list-variants", 0, 0, G_OPTION_ARG_NONE, &listVariants, "Print the names of the scenario's variants",
        NULL },
#ifndef HALLIX_SIM_WINE
      { "registry", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &registryFiles,
        "Lay a .reg export or a hive file into the scenario's machine (repeatable)", "FILE" },
#endif
      { "plugin", 0, 0, G_OPTION_ARG_FILENAME, &plugin,
        "The plug-in library to load (default: the installed one beside the program, else the built one)", "PATH" },
      { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
   };
   GOptionContext *context = g_option_context_new("[SCENARIO.json]");
   g_option_context_set_summary(context,
                                "Loads the hallix plug-in as the Korvane Tools service daemon does and plays a "
                                "scenario of host events\nagainst a simulated Windows machine. Without a "
                                "scenario file it plays the built-in default scenario.");
   g_option_context_set_description(context, "Exit status: 0 all expectations met, 1 an expectation not met, "
                                             "2 bad usage or malformed scenario,\n3 the plug-in could not be "
                                             "loaded or the run stopped.\n\n"
                                             "  --export-registry KEY FILE   Write KEY (HKEY_LOCAL_MACHINE\\...) of the "
                                             "machine after the run\n"
                                             "                               as a .reg file, as regedit writes one\n");
   g_option_context_add_main_entries(context, entries, NULL);
#ifndef HALLIX_SIM_WINE
   RegistryExport exportRequest;
   std::string exportProblem;
   if (!RegistryExportTake(&argc, argv, &exportRequest, &exportProblem)) {
      fprintf(stderr, "hallix-sim: %s\n", exportProblem.c_str());
      g_option_context_free(context);
      return 2;
   }
#endif
   GError *error = NULL;
   if (!g_option_context_parse(context, &argc, &argv, &error)) {
      fprintf(stderr, "hallix-sim: %s\n", error->message);
      g_error_free(error);
      g_option_context_free(context);
      return 2;
   }
   g_option_context_free(context);
#ifndef HALLIX_SIM_WINE
   if (randomRuns) {
      std::string pluginPath = plugin != NULL ? plugin : DefaultPluginPath();
      g_free(plugin);
      guint64 seed = 1;
      if (seedText != NULL && !g_ascii_string_to_unsigned(seedText, 10, 0, G_MAXUINT64, &seed, NULL)) {
         fprintf(stderr, "hallix-sim: --seed takes a number, not '%s'\n", seedText);
         g_free(seedText);
         return 2;
      }
      g_free(seedText);
      if (argc > 1 || runs < 0 || firstRun < 0) {
         fprintf(stderr, "hallix-sim: --random takes no scenario file, and counts of 0 or more\n");
         g_free(outDir);
         return 2;
      }
      if (oneRun >= 0) {
         g_free(outDir);
         return RandomReplay(seed, (unsigned)oneRun, pluginPath, stdout);
      }
      RandomOptions options;
      options.seed = seed;
      options.first = (unsigned)firstRun;
      options.runs = (unsigned)runs;
      options.jobs = jobs > 0 ? (unsigned)jobs : 0;
      options.seconds = seconds;
      options.shrink = !noShrink;
      options.outDir = outDir != NULL ? outDir : ".";
      options.verbose = verbose != FALSE;
      g_free(outDir);
      return RandomRunMany(options, pluginPath, stdout);
   }
#endif
   std::vector<std::string> registryPaths;
   for (char **file = registryFiles; file != NULL && *file != NULL; file++) {
      registryPaths.push_back(*file);
   }
   g_strfreev(registryFiles);
   if (argc > 2) {
      fprintf(stderr, "hallix-sim: give at most one scenario file\n");
      g_free(plugin);
      return 2;
   }

   Scenario scenario;
   std::string problem;
   std::string variantName = variant != NULL ? variant : "";
   g_free(variant);
   gboolean parsed = argc == 2 ? ScenarioLoadFile(argv[1], &scenario, &problem, variantName)
                               : LoadDefaultScenario(&scenario, &problem, variantName);
#ifndef HALLIX_SIM_WINE
   if (parsed && !RegistryFilesAdd(&scenario, registryPaths, stderr, &problem)) {
      parsed = FALSE;
   }
#endif
   if (!parsed) {
      fprintf(stderr, "hallix-sim: %s\n", problem.c_str());
      g_free(plugin);
      return 2;
   }
#ifdef HALLIX_SIM_WINE
   if (wineVersion) {
      std::string name = WineVersionName(scenario);
      printf("%s%s", name.c_str(), name.empty() ? "" : "\n");
      g_free(plugin);
      return 0;
   }
#endif
   if (listVariants || listRequirements) {
      for (size_t i = 0; listVariants && i < scenario.variants.size(); i++) {
         printf("%s\n", scenario.variants[i].c_str());
      }
      if (listRequirements) {
         PrintRequirements(stdout, scenario, "");
      }
      g_free(plugin);
      return 0;
   }

   std::string pluginPath = plugin != NULL ? plugin : DefaultPluginPath();
   g_free(plugin);
#ifdef HALLIX_SIM_WINE
   if (!scenario.requirements.empty()) {
      printf("scenario %s skipped under Wine: it requires\n", scenario.name.c_str());
      PrintRequirements(stdout, scenario, "  ");
      return 77;
   }
   BootSegments segments;
   segments.file = resumeFile != NULL ? resumeFile : segmentFile != NULL ? segmentFile : "";
   segments.resume = resumeFile != NULL;
   g_free(resumeFile);
   g_free(segmentFile);
   RunReport report;
   RunObserver quiet;
   StoryPrinter story(stdout, verbose != FALSE);
   RunStatus status = RunScenario(scenario, pluginPath, json ? &quiet : static_cast<RunObserver *>(&story), &report,
                                  segments.file.empty() ? NULL : &segments);
   if (status == RunStatus::Rebooting) {
      return 4;
   }
   if (json && status != RunStatus::BadMachine) {
      fputs(ReportToJson(report).c_str(), stdout);
   }
#else
   if (sweep + powerLoss + restart > 1) {
      fprintf(stderr, "hallix-sim: give one of --sweep, --power-loss and --restart\n");
      return 2;
   }
   if ((sweep || powerLoss || restart) && exportRequest.asked) {
      fprintf(stderr, "hallix-sim: --export-registry goes with a single run, not a sweep\n");
      return 2;
   }
   if (judge) {
      g_free(outDir);
      return RandomJudgeScenario(scenario, pluginPath, stdout);
   }
   if (sweep || powerLoss || restart) {
      SweepOptions options;
      options.kind = powerLoss ? SweepKind::PowerLoss : restart ? SweepKind::Restart : SweepKind::Fault;
      options.jobs = jobs > 0 ? (unsigned)jobs : 0;
      options.verbose = verbose != FALSE;
      SweepFigures figures;
      return FaultSweepRun(scenario, pluginPath, options, stdout, &figures);
   }
   RunReport report;
   RunObserver quiet;
   StoryPrinter story(stdout, verbose != FALSE);
   RunStatus status = RunScenario(scenario, pluginPath, json ? &quiet : static_cast<RunObserver *>(&story), &report);
   if (json && status != RunStatus::BadMachine) {
      fputs(ReportToJson(report).c_str(), stdout);
   }
   std::string exportError;
   if (exportRequest.asked && status != RunStatus::BadMachine && !RegistryExportWrite(exportRequest, &exportError)) {
      fprintf(stderr, "hallix-sim: %s\n", exportError.c_str());
      return 3;
   }
#endif
   switch (status) {
   case RunStatus::Passed:
      return 0;
   case RunStatus::Failed:
      return 1;
   case RunStatus::BadMachine:
      fprintf(stderr, "hallix-sim: %s\n", report.hostError.c_str());   /* it names the file */
      return 2;
   case RunStatus::HostError:
   case RunStatus::Rebooting:
      fprintf(stderr, "hallix-sim: %s\n", report.hostError.c_str());
      return 3;
   }
   return 3;
}
