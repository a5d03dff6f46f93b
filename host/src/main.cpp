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
#include <string.h>
#include <unistd.h>

#include <algorithm>

#ifndef HALLIX_SIM_WINE
#include "faultSweep.h"
#include "randomRun.h"
#include "registryOptions.h"
#endif
#include "report.h"
#include "runner.h"
#include "scenario.h"

#ifndef HALLIX_PLUGIN_PATH
// Turns the command line into one action: printing the version or a listing, random runs, judging,
// a sweep over several scenario files, or a single run told as a story or as JSON. Control passes
// down main as a chain of early returns, each action checking its own options and giving its own
// exit status, and what is left at the end is the single run. A scenario is parsed completely,
// registry files included, before the plug-in is used. The Wine build leaves out the sweeps,
// random runs and registry options, and adds boot segments that carry one run across several
// processes.
#define HALLIX_PLUGIN_PATH "libhallix.so"
#endif
#ifndef HALLIX_INSTALLED_PLUGIN
// Resolved against the folder of the running program and not the current folder, so an installed
// tree can be moved as a whole.
#define HALLIX_INSTALLED_PLUGIN "../lib/kvsvc/plugins/libhallix.so"
#endif

// A GResource path, which has to match the prefix and file name in the resource bundle linked into
// the program.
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
   // The data is not promised to end in a NUL, so the string is built with its size, and it is
   // copied before the bytes are released.
   const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
   gboolean ok = ScenarioParse(std::string(data, size), "(built-in default)", ".", scenario, error, variant);
   g_bytes_unref(bytes);
   // A name given by the scenario itself wins. Otherwise a variant "x" is reported as "default.x",
   // which keeps its results apart from the plain run.
   if (ok && scenario->name.empty()) {
      scenario->name = variant.empty() ? "default" : "default." + variant;
   }
   return ok;
}

/* The plug-in installed beside the program (relative to it) when there is one, else the built one. */
static std::string DefaultPluginPath(void)
{
   std::string path = HALLIX_PLUGIN_PATH;
   // Returns NULL when the link cannot be read, for example without /proc; the path set at build
   // time then stands.
   char *program = g_file_read_link("/proc/self/exe", NULL);
   if (program != NULL) {
      char *folder = g_path_get_dirname(program);
      char *installed = g_build_filename(folder, HALLIX_INSTALLED_PLUGIN, NULL);
      // Only an existing regular file replaces the built path, so a program started from a build
      // tree loads the library built with it.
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

/* Whether option `name` ("j", "jobs") of the table takes a value. */
static gboolean TakesValue(const GOptionEntry *entries, const char *name, gboolean isShort)
{
   // The walk ends at the entry with a NULL long name, so the table must keep its terminator. An
   // unknown option gives FALSE and is passed on unchanged, which leaves the error message to
   // GOption.
   for (const GOptionEntry *entry = entries; entry->long_name != NULL; entry++) {
      // For a short option only the first character counts, as `name` then points into the middle
      // of a group such as "vj4". It must not be at the closing NUL, which would match the entries
      // that have 0 as their short name.
      gboolean named = isShort ? entry->short_name == name[0] : strcmp(entry->long_name, name) == 0;
      if (named) {
         return entry->arg != G_OPTION_ARG_NONE;
      }
   }
   return FALSE;
}

/*
 * The arguments with a short option's value split from it: GOption reads "-j 4" but refuses
 * "-j4" (and "-vj4"), which people type. Values given to options, and what follows "--", stay.
 */
static char **SplitShortValues(int argc, char **argv, const GOptionEntry *entries)
{
   // Goes through the arguments once with two states: whether options may still come, which "--"
   // ends, and whether the next argument is the value of the one just seen. Every string is
   // duplicated, so the result can be freed as a whole, whatever becomes of the original argv.
   GPtrArray *out = g_ptr_array_new();
   gboolean options = TRUE;
   gboolean value = FALSE;   /* this argument is the value of the option before it */
   for (int i = 0; i < argc; i++) {
      const char *arg = argv[i];
      gboolean isValue = value;
      value = FALSE;
      // Copied as they are: the program name, what follows "--", a value, a plain argument and a
      // lone "-". A value is recognised before its dash is looked at, so in "--seed -5" the "-5"
      // is not taken apart.
      if (i == 0 || !options || isValue || arg[0] != '-' || arg[1] == '\0') {
         g_ptr_array_add(out, g_strdup(arg));
         continue;
      }
      if (arg[1] == '-') {
         options = arg[2] != '\0';
         // "--jobs" takes the next argument as its value, while "--jobs=4" already carries it.
         value = options && strchr(arg, '=') == NULL && TakesValue(entries, arg + 2, FALSE);
         g_ptr_array_add(out, g_strdup(arg));
         continue;
      }
      size_t at = 1;
      // Steps over the flags of a group to the first letter that takes a value. In "-vj4" it
      // passes v and stops at j, index 2.
      while (arg[at] != '\0' && !TakesValue(entries, arg + at, TRUE)) {
         at++;
      }
      // Something follows the letter, so the argument becomes two: "-vj4" gives "-vj" and "4".
      if (arg[at] != '\0' && arg[at + 1] != '\0') {
         g_ptr_array_add(out, g_strndup(arg, at + 1));
         g_ptr_array_add(out, g_strdup(arg + at + 1));
      } else {
         // The group ends either with the option letter, as in "-j", whose value is then the next
         // argument, or without such a letter, as in "-v", where nothing is expected.
         value = arg[at] != '\0';
         g_ptr_array_add(out, g_strdup(arg));
      }
   }
   // The NULL ends the array for g_strfreev and GOption. Freeing the GPtrArray with FALSE keeps
   // the array of pointers and hands it to the caller.
   g_ptr_array_add(out, NULL);
   return reinterpret_cast<char **>(g_ptr_array_free(out, FALSE));
}

/* Owns a NULL-terminated array of strings. */
struct OwnedArgs {
   // Freed on each return from main, so strings taken from the array, such as the scenario path,
   // stay valid as long as main runs. The struct must not be copied, or two destructors would free
   // the same array.
   char **args = NULL;
   ~OwnedArgs() { g_strfreev(args); }
};

#ifndef HALLIX_SIM_WINE
/*
 * The sweep over each file (none: the built-in scenario), a figures line each and, for several,
 * one for them all; with `json` only the report. Every file is read before the first sweep
 * starts, so a bad one stops the command before anything runs. The status is the worst one.
 */
static int SweepFiles(const std::vector<std::string> &files, const std::string &variant,
                      const std::vector<std::string> &registryPaths, const std::string &pluginPath,
                      SweepOptions options, bool json)
{
   // An empty name stands for the built-in scenario, here and in the "file" figure of the report.
   std::vector<std::string> sources = files.empty() ? std::vector<std::string>{ "" } : files;
   std::vector<Scenario> scenarios(sources.size());
   for (size_t i = 0; i < sources.size(); i++) {
      std::string problem;
      gboolean parsed = sources[i].empty() ? LoadDefaultScenario(&scenarios[i], &problem, variant)
                                           : ScenarioLoadFile(sources[i], &scenarios[i], &problem, variant);
      if (!parsed || !RegistryFilesAdd(&scenarios[i], registryPaths, stderr, &problem)) {
         fprintf(stderr, "hallix-sim: %s\n", problem.c_str());
         // Ends the command with the status for a malformed scenario, although files before this
         // one may have been read well.
         return 2;
      }
   }
   FILE *out = json ? NULL : stdout;
   std::vector<SweepFileFigures> swept;
   SweepFigures total;
   for (size_t i = 0; i < scenarios.size(); i++) {
      if (scenarios.size() > 1) {
         // `options` is a copy made for this call, so changing the prefix from file to file does
         // not reach the caller. With one file the prefix stays as it was given.
         options.progressPrefix = "file " + std::to_string(i + 1) + "/" + std::to_string(scenarios.size()) + " ";
      }
      SweepFileFigures file;
      file.file = sources[i];
      file.scenario = scenarios[i].name;
      // The returned status is not used here, because the figures hold what is needed to work it
      // out again below.
      FaultSweepRun(scenarios[i], pluginPath, options, out, &file.figures);
      SweepFiguresAdd(&total, file.figures);
      swept.push_back(file);
   }
   if (json) {
      fputs(SweepReportToJson(options.kind, swept, total).c_str(), stdout);
   } else if (scenarios.size() > 1) {
      std::string name = "total of " + std::to_string(scenarios.size()) + " files";
      printf("%s\n", SweepFiguresLine(options.kind, name, total).c_str());
   }
   int status = 0;
   for (const SweepFileFigures &file : swept) {
      // The statuses grow with severity, so the maximum is the worst: files ending in 0, 3 and 1
      // make the command return 3.
      status = std::max(status, SweepStatus(file.figures));
   }
   return status;
}
#endif

#ifdef HALLIX_SIM_WINE
/*
 * Wine's name for the Windows of the scenario's machine ("win81"), which the prefix must be set
 * to before the program starts, as a program keeps the version it started with; "" for
 * Windows 10, and for a version Wine has no name for (the machine's load refuses it).
 */
static std::string WineVersionName(const Scenario &scenario)
{
   // A row matches only when major, minor and service pack all agree: 6.1 with service pack 1 is
   // "win7", but 6.1 without one matches no row and gives "".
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
         // A missing member counts as Windows 10.0 without a service pack. An "os" with only major
         // 6 and minor 3 is therefore "win81", and an empty one matches nothing.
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
   // The nodes used above belong to the parser, so it is released only after the name has been
   // copied out.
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
   // A negative number means that no replay was asked for, since run 0 is a valid run.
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
   gboolean version = FALSE;
#ifndef HALLIX_SIM_WINE
   char *exportBoth = NULL;
   char *exportKey = NULL;
   char *exportFile = NULL;
#endif
   // GOption writes straight into the variables above, so they have to outlive the parse.
   // SplitShortValues reads the same table, so a new short option with a value can be typed as
   // "-x5" without further work.
   GOptionEntry entries[] = {
      { "version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and end", NULL },
      { "verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose, "Also print the plug-in's debug lines", NULL },
      { "json", 0, 0, G_OPTION_ARG_NONE, &json,
        "Print a machine-readable report (of the run, or of the sweeps) instead of the story", NULL },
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
      { "export-registry", 0, 0, G_OPTION_ARG_FILENAME, &exportBoth,
        "After the run write KEY (HKEY_LOCAL_MACHINE\\...) of the machine to FILE as regedit writes a .reg file; "
        "FILE is never one the run reads",
        "KEY=FILE" },
      { "export-key", 0, 0, G_OPTION_ARG_STRING, &exportKey,
        "With --export-file, the same in two options (for a KEY with '=' in it)", "KEY" },
      { "export-file", 0, 0, G_OPTION_ARG_FILENAME, &exportFile, "The file --export-key writes", "FILE" },
#endif
      { "plugin", 0, 0, G_OPTION_ARG_FILENAME, &plugin,
        "The plug-in library to load (default: the installed one beside the program, else the built one)", "PATH" },
      { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
   };
#ifdef HALLIX_SIM_WINE
   GOptionContext *context = g_option_context_new("[SCENARIO.json]");
#else
   GOptionContext *context = g_option_context_new("[SCENARIO.json] (a sweep: SCENARIO.json...)");
#endif
   g_option_context_set_summary(context,
                                "Loads the hallix plug-in as the Korvane Tools service daemon does and plays a "
                                "scenario of host events\nagainst a simulated Windows machine. Without a "
                                "scenario file it plays the built-in default scenario.");
   g_option_context_set_description(context, "Exit status: 0 all expectations met, 1 an expectation not met, "
                                             "2 bad usage or malformed scenario,\n3 the plug-in could not be "
                                             "loaded or the run stopped.\n");
   g_option_context_add_main_entries(context, entries, NULL);
   OwnedArgs owned;
   // The split has to come before the parse, as GOption would refuse "-j4". The parse then removes
   // the options it has used from this array.
   owned.args = SplitShortValues(argc, argv, entries);
   GError *error = NULL;
   // GOption handles --help by itself: it prints the text and ends the program here.
   if (!g_option_context_parse_strv(context, &owned.args, &error)) {
      fprintf(stderr, "hallix-sim: %s\n", error->message);
      g_error_free(error);
      g_option_context_free(context);
      return 2;
   }
   g_option_context_free(context);
   // From here on argv holds the program name and the arguments that are not options, so an argc
   // of 1 means that no scenario file was given.
   argv = owned.args;
   argc = (int)g_strv_length(argv);
   /* For the returns before the options are taken over. */
   auto freeOptions = [&]() {
      g_free(plugin);
      g_free(variant);
      g_strfreev(registryFiles);
#ifdef HALLIX_SIM_WINE
      g_free(segmentFile);
      g_free(resumeFile);
#else
      g_free(seedText);
      g_free(outDir);
#endif
   };
   // Answered before the other options are checked against each other, so the version is printed
   // even beside a combination that would be refused.
   if (version) {
      printf("hallix-sim %s\n", HALLIX_SIM_VERSION);
      freeOptions();
      return 0;
   }
#ifndef HALLIX_SIM_WINE
   RegistryExport exportRequest;
   std::string exportProblem;
   gboolean exportOk = RegistryExportParse(exportBoth, exportKey, exportFile, &exportRequest, &exportProblem);
   // The three strings are not needed after the parse, whatever its outcome; later code looks only
   // at exportRequest.
   g_free(exportBoth);
   g_free(exportKey);
   g_free(exportFile);
   if (!exportOk) {
      fprintf(stderr, "hallix-sim: %s\n", exportProblem.c_str());
      freeOptions();
      return 2;
   }
   if (json && (randomRuns || judge)) {
      fprintf(stderr, "hallix-sim: --json goes with a run or a sweep, not with --random or --judge\n");
      freeOptions();
      return 2;
   }
   if (randomRuns) {
      std::string pluginPath = plugin != NULL ? plugin : DefaultPluginPath();
      g_free(plugin);
      guint64 seed = 1;
      // The whole text has to be a decimal number from 0 up to the largest 64-bit value, so "12x"
      // and "-1" are refused. Without --seed the seed stays 1.
      if (seedText != NULL && !g_ascii_string_to_unsigned(seedText, 10, 0, G_MAXUINT64, &seed, NULL)) {
         fprintf(stderr, "hallix-sim: --seed takes a number, not '%s'\n", seedText);
         g_free(seedText);
         return 2;
      }
      g_free(seedText);
      // Negative counts have to be stopped here, because the casts to unsigned below would turn -1
      // into more than four billion runs.
      if (argc > 1 || runs < 0 || firstRun < 0) {
         fprintf(stderr, "hallix-sim: --random takes no scenario file, and counts of 0 or more\n");
         g_free(outDir);
         return 2;
      }
      // A replay needs only the seed and the run's number, so the options for how many runs to
      // make and how do not affect it.
      if (oneRun >= 0) {
         g_free(outDir);
         return RandomReplay(seed, (unsigned)oneRun, pluginPath, stdout);
      }
      RandomOptions options;
      options.seed = seed;
      options.first = (unsigned)firstRun;
      options.runs = (unsigned)runs;
      // Zero leaves the number to the default, one per processor, and a negative --jobs is treated
      // the same way.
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
      // Kept in the order given on the command line, and copied so that GOption's array can be
      // freed at once.
      registryPaths.push_back(*file);
   }
   g_strfreev(registryFiles);
   std::string variantName = variant != NULL ? variant : "";
   g_free(variant);
#ifndef HALLIX_SIM_WINE
   // A flag that is set has the value TRUE, which is 1, so the sum is the number of sweeps asked
   // for.
   if (sweep + powerLoss + restart > 1) {
      fprintf(stderr, "hallix-sim: give one of --sweep, --power-loss and --restart\n");
      g_free(plugin);
      return 2;
   }
   if ((sweep || powerLoss || restart) && exportRequest.asked) {
      fprintf(stderr, "hallix-sim: --export-registry goes with a single run, not a sweep\n");
      g_free(plugin);
      return 2;
   }
   // The listing options win over a sweep: with --sweep --list-variants the names are printed and
   // nothing runs.
   if ((sweep || powerLoss || restart) && !listVariants && !listRequirements) {
      SweepOptions options;
      options.kind = powerLoss ? SweepKind::PowerLoss : restart ? SweepKind::Restart : SweepKind::Fault;
      options.jobs = jobs > 0 ? (unsigned)jobs : 0;
      options.verbose = verbose != FALSE;
      // The progress line is kept only on a terminal, so a redirected stderr does not fill up with
      // it.
      options.progress = isatty(fileno(stderr)) ? stderr : NULL;
      // Every remaining argument is a scenario file here. With none the vector is empty, and
      // SweepFiles takes the built-in scenario.
      std::vector<std::string> files(argv + 1, argv + argc);
      std::string pluginPath = plugin != NULL ? plugin : DefaultPluginPath();
      g_free(plugin);
      g_free(outDir);
      return SweepFiles(files, variantName, registryPaths, pluginPath, options, json != FALSE);
   }
#endif
   if (argc > 2) {
      fprintf(stderr, "hallix-sim: give at most one scenario file (several go with a sweep)\n");
      g_free(plugin);
      return 2;
   }

   Scenario scenario;
   std::string problem;
   gboolean parsed = argc == 2 ? ScenarioLoadFile(argv[1], &scenario, &problem, variantName)
                               : LoadDefaultScenario(&scenario, &problem, variantName);
#ifndef HALLIX_SIM_WINE
   // Registry files are laid in only after a good parse. A failure here joins the parse failure,
   // so both are reported and end in the same place.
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
      // Prints nothing at all for "", not even a line break, so a calling script can test for
      // empty output.
      printf("%s%s", name.c_str(), name.empty() ? "" : "\n");
      g_free(plugin);
      return 0;
   }
#endif
   // Needs the parsed scenario but not the plug-in, so it works where no library is installed.
   // With both options the variants come first.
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
   // Checked after the listing options, so --requires can still explain a scenario that is skipped
   // here.
   if (!scenario.requirements.empty()) {
      printf("scenario %s skipped under Wine: it requires\n", scenario.name.c_str());
      PrintRequirements(stdout, scenario, "  ");
      return 77;
   }
   BootSegments segments;
   // With --resume the same file also takes the state at the next reboot, so a run can go through
   // several boots with one file. With neither option the name is empty, and RunScenario gets NULL
   // for the segments.
   segments.file = resumeFile != NULL ? resumeFile : segmentFile != NULL ? segmentFile : "";
   segments.resume = resumeFile != NULL;
   g_free(resumeFile);
   g_free(segmentFile);
   RunReport report;
   report.recordSaved = json != FALSE;
   RunObserver quiet;
   StoryPrinter story(stdout, verbose != FALSE);
   RunStatus status = RunScenario(scenario, pluginPath, json ? &quiet : static_cast<RunObserver *>(&story), &report,
                                  segments.file.empty() ? NULL : &segments);
   // The run is not over yet, so no report is printed for this segment and the caller learns of
   // the reboot from the status alone.
   if (status == RunStatus::Rebooting) {
      return 4;
   }
   if (json && status != RunStatus::BadMachine) {
      fputs(ReportToJson(report).c_str(), stdout);
   }
#else
   if (judge) {
      g_free(outDir);
      return RandomJudgeScenario(scenario, pluginPath, stdout);
   }
   g_free(outDir);
   std::string exportError;
   // The check happens before the run, so an export file that is also an input ends the command
   // with nothing played. The plug-in library counts as an input as well.
   std::vector<std::string> inputs = RegistryExportInputs(argc == 2 ? argv[1] : "", scenario);
   inputs.push_back(pluginPath);
   if (!RegistryExportSpares(exportRequest, inputs, &exportError)) {
      fprintf(stderr, "hallix-sim: %s\n", exportError.c_str());
      return 2;
   }
   RunReport report;
   // The saved state is recorded only when the JSON report is wanted.
   report.recordSaved = json != FALSE;
   RunObserver quiet;
   StoryPrinter story(stdout, verbose != FALSE);
   RunStatus status = RunScenario(scenario, pluginPath, json ? &quiet : static_cast<RunObserver *>(&story), &report);
   // With a bad machine there is no run to report; the message printed in the switch below takes
   // the report's place.
   if (json && status != RunStatus::BadMachine) {
      fputs(ReportToJson(report).c_str(), stdout);
   }
   // The export is also written after a run that missed an expectation, when the registry may be
   // of most interest. If writing fails, status 3 replaces the run's own status, but the report
   // has been printed by then.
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
   // No segments are passed outside the Wine build, and that build has already returned 4 above,
   // so a reboot status arriving here is treated as a run that stopped.
   case RunStatus::Rebooting:
      fprintf(stderr, "hallix-sim: %s\n", report.hostError.c_str());
      return 3;
   }
   // A status without a case above also counts as a run that stopped.
   return 3;
}
