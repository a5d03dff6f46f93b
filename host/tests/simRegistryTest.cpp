/*
 * simRegistryTest.cpp --
 *
 *    hallix-sim with a customer's registry: --registry lays .reg and hive files into the
 *    scenario's machine, --export-registry writes a key of the machine after the run as regedit
 *    would, so the case can be compared before and after with Windows' own tools.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simRun.h"

namespace {

// HALLIX_SCENARIO_DIR has to be a string literal, since it is joined to its neighbour at compile
// time here and in the scenarios below.
const char kCustomerReg[] = HALLIX_SCENARIO_DIR "/replay/customerGuest.reg";
const char kKorvaneKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.";

/* A folder for the run's files, removed with what is in it. */
class Scratch {
public:
   // GLib replaces the six X's with a unique ending, so each Scratch gets a folder of its own and
   // runs side by side do not share files.
   Scratch() { dir_ = g_dir_make_tmp("hallix-sim-registry-XXXXXX", NULL); }
   // The files go first because g_rmdir removes only an empty folder. Unlinking a name that was
   // never created just fails, and unlinking a symbolic link leaves its target alone.
   ~Scratch()
   {
      for (const std::string &file : files_) {
         g_unlink(file.c_str());
      }
      g_rmdir(dir_);
      g_free(dir_);
   }
   // Registers the name for removal without creating anything, so it also serves for files the
   // simulator is to write and for files that must stay absent. A file put in the folder without
   // going through here would keep the folder from being removed.
   std::string Path(const char *name)
   {
      files_.push_back(std::string(dir_) + "/" + name);
      return files_.back();
   }
   // The size is passed along because the text may hold NUL bytes, as the plug-in copy below can;
   // with -1 GLib would stop at the first one.
   std::string Write(const char *name, const std::string &text)
   {
      std::string path = Path(name);
      EXPECT_TRUE(g_file_set_contents(path.c_str(), text.data(), (gssize)text.size(), NULL));
      return path;
   }

private:
   gchar *dir_ = NULL;
   std::vector<std::string> files_;
};

/* The guest of the replay scenario without its registry: the disks offline after the driver change. */
std::string GuestScenario(const std::string &expect)
{
   // The expect text is spliced in unchecked, so it must be one complete JSON value; "{}" asks for
   // nothing. The registry starts empty, which leaves --registry as the only source of keys. All
   // three disks start offline and read-only, the first two sharing an adapter at addresses 0 and
   // 1. Four backslashes here are two in the JSON and one in the adapter's name.
   return std::string("{\"machineFile\": \"") + HALLIX_SCENARIO_DIR +
          "/machines/sasGuest.json\",\n"
          " \"machine\": {\"registry\": [], \"services\": [{\"name\": \"diskdrv\", \"state\": 4}],\n"
          "  \"disks\": [\n"
          "   {\"adapter\": \"PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0010\", \"address\": 0, \"busType\": 10, "
          "\"offline\": true, \"readOnly\": true, \"offlineReason\": 1},\n"
          "   {\"adapter\": \"PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0010\", \"address\": 1, \"busType\": 10, "
          "\"offline\": true, \"readOnly\": true, \"offlineReason\": 1},\n"
          "   {\"adapter\": \"PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0018\", \"address\": 0, \"busType\": 10, "
          "\"offline\": true, \"readOnly\": true, \"offlineReason\": 1}]},\n"
          " \"events\": [{\"event\": \"load\", \"expect\": " +
          expect + "}]}\n";
}

/* A file regedit wrote, as text (UTF-16LE after a byte order mark). */
std::string RegText(const std::string &path)
{
   gchar *bytes = NULL;
   gsize length = 0;
   if (!g_file_get_contents(path.c_str(), &bytes, &length, NULL)) {
      ADD_FAILURE() << "no file " << path;
      return "";
   }
   std::string text;
   // The length is tested first so that a shorter file is never indexed. The casts matter where
   // gchar is signed: the byte 0xFF would read as -1 and never equal 0xFF.
   if (length < 2 || (guchar)bytes[0] != 0xFF || (guchar)bytes[1] != 0xFE) {
      ADD_FAILURE() << path << " does not start with a UTF-16LE byte order mark";
   } else {
      // The count is in 16-bit units after the mark: a file of 10 bytes gives (10 - 2) / 2 = 4.
      // Text that is not valid UTF-16 yields NULL and becomes "", so the callers' searches for
      // content then fail.
      gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(bytes + 2), (glong)(length - 2) / 2, NULL,
                                    NULL, NULL);
      text = utf8 != NULL ? utf8 : "";
      g_free(utf8);
   }
   g_free(bytes);
   return text;
}

TEST(SimRegistry, ACustomersExportReplaysAndTheKeyIsWrittenBackAfterTheRun)
{
   Scratch scratch;
   // From three disks that are offline and read-only, the run must end with three different
   // results: disk 0 online and writable, disk 1 still offline but writable, disk 2 online but
   // still read-only. A restore that treated all disks alike could not meet this.
   std::string scenario = scratch.Write(
      "guest.json", GuestScenario("{\"log\": [{\"level\": \"info\", \"text\": \"HallixDiskRestoreDiskStates: Checking 3 "
                                  "disks to bring online\", \"thread\": \"pool\"}],"
                                  " \"disks\": [{\"index\": 0, \"offline\": false, \"readOnly\": false},"
                                  " {\"index\": 1, \"offline\": true, \"readOnly\": false},"
                                  " {\"index\": 2, \"offline\": false, \"readOnly\": true}]}"));
   // Both names are registered before any run, so the files are removed even when an ASSERT leaves
   // the test early.
   std::string before = scratch.Path("before.reg"), after = scratch.Path("after.reg");

   /* Without the export the guest has no store and no policy: nothing is restored. */
   SimRun bare = RunSim({ scenario });
   // The scenario is the same one that ends with 0 below, so the registry makes the difference.
   // Status 1 is an unmet expectation, apart from the 2 that refused arguments give in the next
   // test.
   EXPECT_EQ(bare.status, 1) << bare.out << bare.err;

   SimRun replay = RunSim({ "--registry", kCustomerReg, "--export-registry", std::string(kKorvaneKey) + "=" + after, scenario });
   ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
   // A key outside the machine's hive is reported on stderr but does not fail the run, whose
   // status was 0 just above.
   EXPECT_NE(replay.err.find("[HKEY_CURRENT_USER\\Software\\Korvane, Inc.\\Korvane Tools] left out: only "
                             "HKEY_LOCAL_MACHINE is the machine's"),
             std::string::npos)
      << replay.err;

   std::string text = RegText(after);
   // rfind with position 0 can match only at the start, so this is a "starts with" test: header,
   // blank line, then the exported key itself before its subkeys.
   EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.]\r\n",
                        0),
             0u)
      << text;
   // A .reg file doubles each backslash and C++ doubles them again: four here are two in the file
   // and one in the value, C:\Drivers\diskdrv\diskdrv.sys.
   EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Korvane Drivers]\r\n"
                       "\"diskdrv.installPath\"=\"C:\\\\Drivers\\\\diskdrv\\\\diskdrv.sys\"\r\n"),
             std::string::npos)
      << text;
   // An empty text would pass this as well, so it counts only together with the two checks above,
   // which need real content.
   EXPECT_EQ(text.find("OnlineDisks"), std::string::npos) << "the restore erased the store: " << text;

   /* The customer's own file, exported the same way before any event, still holds the store. */
   SimRun untouched = RunSim({ "--registry", kCustomerReg, "--export-key", kKorvaneKey, "--export-file", before,
                               scratch.Write("nothing.json", "{\"machineFile\": \"" HALLIX_SCENARIO_DIR
                                                             "/machines/sasGuest.json\", \"machine\": {\"registry\": []},"
                                                             " \"events\": []}") });
   ASSERT_EQ(untouched.status, 0) << untouched.out << untouched.err;
   std::string original = RegText(before);
   // With no events nothing touches the store, so finding it here shows that the import and the
   // export both carry it. Its absence from the other export is therefore the run's doing.
   EXPECT_NE(original.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks\\0x2:0x10]\r\n"
                           "\"0x0\"=dword:00000000\r\n\"0x1\"=dword:00000001\r\n"),
             std::string::npos)
      << original;
}

TEST(SimRegistry, BadFilesAndKeysAreRefusedWithTheirPlace)
{
   Scratch scratch;
   std::string scenario = scratch.Write("guest.json", GuestScenario("{}"));
   std::string bad = scratch.Write("bad.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\r\n\"a\"=dword:\r\n");
   // The cases that name a usable export file share this one path, and none may create it. A case
   // that did would make the later ones fail too, so look at the first failure.
   std::string out = scratch.Path("out.reg");
   // The error is a part of stderr, not the whole of it. Status 2 stands for arguments or input
   // files that are refused, 3 for a well-formed key that the machine does not have.
   struct Refusal {
      std::vector<std::string> args;
      int status;
      std::string error;
   } cases[] = {
      { { "--registry", bad, scenario }, 2,
        bad + ": line 4, column 11: expected 1 to 8 hex digits after dword:" },
      { { "--registry", scratch.Path("absent.reg"), scenario }, 2, "absent.reg" },
      { { "--export-registry", "HKEY_CURRENT_USER\\Software=" + out, scenario }, 2,
        "--export-registry: 'HKEY_CURRENT_USER\\Software': expected HKEY_LOCAL_MACHINE or a key below it" },
      { { "--export-registry", kKorvaneKey }, 2, "--export-registry takes KEY=FILE" },
      { { "--export-registry", std::string(kKorvaneKey) + "=" }, 2, "--export-registry takes KEY=FILE" },
      { { "--export-key", kKorvaneKey, scenario }, 2, "--export-key needs --export-file FILE" },
      { { "--export-file", out, scenario }, 2, "--export-file needs --export-key KEY" },
      { { "--export-registry", std::string(kKorvaneKey) + "=" + out, "--export-key", kKorvaneKey, scenario }, 2,
        "give one form" },
      { { "--sweep", "--export-registry", std::string(kKorvaneKey) + "=" + out, scenario }, 2,
        "--export-registry goes with a single run" },
      { { "--export-registry", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Absent=" + out, scenario }, 3,
        "'HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Absent': no such key" },
   };
   for (const Refusal &c : cases) {
      SCOPED_TRACE(c.error);
      SimRun run = RunSim(c.args);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS)) << "a refused run writes no export";
   }
}

/* The whole of a file; "" when there is none. */
std::string FileBytes(const std::string &path)
{
   gchar *bytes = NULL;
   gsize length = 0;
   std::string text;
   // On failure GLib leaves bytes NULL, which g_free accepts, so both outcomes share one way out.
   // The length is given to assign so that NUL bytes in binary files are kept.
   if (g_file_get_contents(path.c_str(), &bytes, &length, NULL)) {
      text.assign(bytes, length);
   }
   g_free(bytes);
   return text;
}

/*
 * An export given a file the run reads (by its own name or another) is refused before anything
 * runs and every input is left as it was; so is the old form "--export-registry KEY FILE",
 * which took the scenario for FILE and played the built-in one.
 */
TEST(SimRegistry, TheExportNeverWritesOverAFileTheRunReads)
{
   Scratch scratch;
   // The inputs are copies, so a run that did overwrite one would spoil only the scratch folder
   // and not the shared scenario files.
   std::string machine = scratch.Write("machine.json", FileBytes(HALLIX_SCENARIO_DIR "/machines/sasGuest.json"));
   std::string customer = scratch.Write("customer.reg", FileBytes(kCustomerReg));
   std::string listed = scratch.Write("listed.reg", FileBytes(kCustomerReg));
   // The scenario names its machine and registry files relatively, while the cases pass full
   // scratch paths. A refusal therefore needs both spellings to be resolved to the same file.
   std::string scenario = scratch.Write(
      "case.json", "{\"machineFile\": \"machine.json\", \"machine\": {\"registryFiles\": [\"listed.reg\"]}, "
                   "\"events\": [{\"event\": \"load\"}]}");
   std::string plugin = scratch.Write("plugin.so", FileBytes(HALLIX_SIM_PROBE));
   std::string link = scratch.Path("link.json");
   // The cases that go through the link mean nothing without it, so the test stops here if it
   // cannot be made.
   ASSERT_EQ(symlink(scenario.c_str(), link.c_str()), 0);
   // The contents are recorded once all inputs are written and before the first run; before[i]
   // belongs to inputs[i]. The link is not listed because reading it gives the scenario's bytes.
   std::vector<std::string> inputs = { machine, customer, listed, scenario, plugin };
   std::vector<std::string> before;
   for (const std::string &input : inputs) {
      before.push_back(FileBytes(input));
   }
   std::string key = std::string(kKorvaneKey) + "=";
   // The message depends on how the clash is found: the same path "is an input of the run",
   // another name for it "is the same file as the input". The link is tried both ways, as the
   // export and as the scenario.
   struct Case {
      std::vector<std::string> args;
      std::string error;
   } cases[] = {
      { { "--export-registry", kKorvaneKey, scenario },
        "--export-registry takes KEY=FILE, not '" + std::string(kKorvaneKey) + "'" },
      { { "--export-registry", key + scenario, scenario }, "'" + scenario + "' is an input of the run" },
      { { "--export-registry", key + link, scenario }, "'" + link + "' is the same file as the input '" + scenario + "'" },
      { { "--export-registry", key + scenario, link }, "'" + scenario + "' is the same file as the input '" + link + "'" },
      { { "--export-registry", key + machine, scenario }, "'" + machine + "' is an input of the run" },
      { { "--export-key", kKorvaneKey, "--export-file", listed, scenario }, "'" + listed + "' is an input of the run" },
      { { "--registry", customer, "--export-registry", key + customer, scenario },
        "'" + customer + "' is an input of the run" },
      /* The plug-in is read too. */
      { { "--plugin", plugin, "--export-registry", key + plugin, scenario }, "'" + plugin + "' is an input of the run" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.error);
      SimRun run = RunSim(c.args);
      EXPECT_EQ(run.status, 2) << run.out << run.err;
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "") << "nothing ran";
      // Every input is compared after each case, not just the one the case names, so a change
      // shows up under the trace of the run that made it.
      for (size_t i = 0; i < inputs.size(); i++) {
         EXPECT_EQ(FileBytes(inputs[i]), before[i]) << inputs[i] << " was changed";
      }
   }

   /* Both forms write a file the run does not read, "=" in the option's own form too. */
   std::string out = scratch.Path("out.reg");
   // In the first form the first "=" ends the option's name and the next one parts KEY from FILE.
   // No --registry is needed, as the scenario loads listed.reg itself and so has the key.
   std::vector<std::vector<std::string>> forms = {
      { "--export-registry=" + key + out, scenario },
      { "--export-key", kKorvaneKey, "--export-file", out, scenario },
      { "--export-key=" + std::string(kKorvaneKey), "--export-file=" + out, scenario },
   };
   for (const std::vector<std::string> &form : forms) {
      SCOPED_TRACE(form[0]);
      // Without this, the file left by one form could pass for the output of the next. On the
      // first round there is nothing to remove and the call simply fails.
      g_unlink(out.c_str());
      SimRun run = RunSim(form);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(RegText(out).rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
   }
}

} // namespace
