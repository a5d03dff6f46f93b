/*
 * frameTest.cpp --
 *
 *    Load gating, the policy read, the registry reader, capabilities, configuration reload
 *    and shutdown.
 */

#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "caseTable.h"
#include "hallix.h"
#include "hostFixture.h"
#include "kvtools/kvtools.h"
#include "logCapture.h"
#include "pluginReset.h"
#include "winsim/winsim.h"

namespace {

// Drives the plug-in through ToolsOnLoad, the signals it registers and direct calls, with the
// registry, the OS version and failures supplied by the simulated Windows. The results are read
// from the globals gHallixState and gHallixPluginData, the captured log and the messages recorded
// by the test host. Since those globals outlive a test, FrameTest resets them before and after
// each one. Policy, configuration and OS version must be in place before ToolsOnLoad, while
// signals need a loaded plug-in connected to a host, which LoadedFrameTest::Load provides.
const char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix";

// Stores the policy value with whatever type and size the caller gives, so a row can also write
// text or an empty DWORD. RegCreateKeyExW opens the key if it is already there. A failed ASSERT
// leaves this helper alone, not the calling test.
void SetPolicyValue(DWORD type, const void *data, DWORD size)
{
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                            &key, NULL));
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Enabled", 0, type, (const BYTE *)data, size));
   RegCloseKey(key);
}

void SetPolicyDword(DWORD value)
{
   SetPolicyValue(REG_DWORD, &value, sizeof value);
}

// Base of the tests here: a fresh simulated Windows, cleared plug-in records and a log capture.
// The capture is a member, so it is already running when SetUp starts.
class FrameTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      winsim_reset();
      HallixTestResetPluginState();
   }
   // Runs after tests that freed their registrations themselves and after tests that never loaded,
   // so TestFreeRegistrations has to accept both. It comes before the reset, while the records are
   // still as the test left them.
   void TearDown() override
   {
      TestFreeRegistrations(&gHallixPluginData);
      HallixTestResetPluginState();
      // A handle left open fails the very test that leaked it.
      EXPECT_EQ(0, winsim_open_total());
   }
   LogCapture log;
};

// One environment for a load. The message is read for refusals alone, so the loading rows leave it
// NULL.
struct GatingCase {
   const char *name;
   int inVm;
   const char *container;
   DWORD major, minor, build;
   bool loads;
   const char *message;   /* the one info line of a refusal */
};

using LoadGating = CaseTable<FrameTest, GatingCase>;

// A load has two outcomes. On success the plug-in hands back its own global record with the state
// filled in; on refusal it returns NULL, logs one info line and leaves the state as the reset made
// it.
TEST_P(LoadGating, FirstFailingCheckRefuses)
{
   const GatingCase &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_set_os_version(c.major, c.minor, c.build, 0);
   // TestHost starts out as a virtual machine running the service daemon, and the row overrides
   // both before the load. The plug-in keeps the address of host.ctx, so the host must outlive
   // every call that uses it.
   TestHost host;
   host.ctx.inVirtualMachine = c.inVm;
   host.ctx.containerName = c.container;

   PluginData *data = ToolsOnLoad(&host.ctx);
   if (c.loads) {
      ASSERT_EQ(&gHallixPluginData, data);
      EXPECT_STREQ("hallix", data->name);
      EXPECT_EQ(&gHallixState, data->privateState);
      EXPECT_EQ(&host.ctx, gHallixState.hostContext);
      EXPECT_EQ(DRIVER_STATE_NOT_FOUND, gHallixState.driver.state);
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Entering InitPluginData.\n"));
      // A successful load hands the registration lists to the caller, and here the test stands in
      // for the host that would free them.
      TestFreeRegistrations(data);
   } else {
      EXPECT_EQ(nullptr, data);
      // With exactly one info line, a load that failed two checks cannot have reported both.
      EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_INFO)) << log.Dump();
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, c.message)) << log.Dump();
      EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_DEBUG)) << "a refused load initialises nothing";
      EXPECT_EQ(nullptr, gHallixState.hostContext);
      EXPECT_EQ(0, gHallixState.driver.state);
   }
   EXPECT_EQ(0, winsim_open_total());
}

// A row that tests one check satisfies the others: NotAVm has the right container and Windows 10,
// so the machine check alone can refuse it. The container name must match exactly, in case and in
// length. Version 6.3 is Windows 8.1; Windows 11 still reports 10.0 and differs in its build
// number, so both loading rows pass on major version 10.
INSTANTIATE_TEST_SUITE_P(
   Table, LoadGating,
   ::testing::Values(
      GatingCase{ "NotAVm", 0, "kvsvc", 10, 0, 19045, false, "ToolsOnLoad: Not running in a Korvane VM.\n" },
      GatingCase{ "ContainerCase", 1, "KVSVC", 10, 0, 19045, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name='KVSVC'.\n" },
      GatingCase{ "ContainerLonger", 1, "kvsvcd", 10, 0, 19045, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name='kvsvcd'.\n" },
      GatingCase{ "ContainerEmpty", 1, "", 10, 0, 19045, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name=''.\n" },
      GatingCase{ "NoContainer", 1, NULL, 10, 0, 19045, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name='(null)'.\n" },
      GatingCase{ "UserContainer", 1, "kvusr", 10, 0, 19045, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name='kvusr'.\n" },
      GatingCase{ "Windows8_1", 1, "kvsvc", 6, 3, 9600, false,
                  "ToolsOnLoad: OS Version not supported, kvsvc needs at least Windows 10.\n" },
      /* The major version decides below 10, whatever the minor one. */
      GatingCase{ "Major9", 1, "kvsvc", 9, 9, 9999, false,
                  "ToolsOnLoad: OS Version not supported, kvsvc needs at least Windows 10.\n" },
      /* The checks go in order: the first that fails is the one message. */
      GatingCase{ "NoVmContainerCaseWindows8_1", 0, "KVSVC", 6, 3, 9600, false,
                  "ToolsOnLoad: Not running in a Korvane VM.\n" },
      GatingCase{ "ContainerCaseWindows8_1", 1, "KVSVC", 6, 3, 9600, false,
                  "ToolsOnLoad: Not running in kvsvc daemon: container name='KVSVC'.\n" },
      GatingCase{ "Windows10", 1, "kvsvc", 10, 0, 19045, true, NULL },
      GatingCase{ "Windows11", 1, "kvsvc", 10, 0, 22631, true, NULL }),
   CaseName());

/* A load starts from no request, whatever an earlier load of the records left. */
TEST_F(FrameTest, InitPluginDataClearsTheRequest)
{
   gHallixState.optionActive = 1;
   gHallixState.driver.state = DRIVER_STATE_CONFIGURED;
   gHallixState.driver.rebootNeeded = 1;
   strcpy(gHallixState.driver.serviceName, "diskdrv");
   strcpy(gHallixState.driver.secondArgument, "a");
   strcpy(gHallixState.driver.thirdArgument, "b");
   strcpy(gHallixState.driver.installedService, "diskdrv");
   gHallixState.driver.serviceAtReboot = 1;
   gHallixState.driver.serviceError = ERROR_ACCESS_DENIED;
   /* Texts an earlier load left behind; the test owns them. */
   char *infPath = g_strdup("C:\\Drivers\\diskdrv\\diskdrv.inf");
   char *installPath = g_strdup("C:\\Drivers\\diskdrv\\diskdrv.sys");
   gHallixState.driver.infPath = infPath;
   gHallixState.driver.installPath = installPath;
   TestHost host;
   ASSERT_NE(nullptr, ToolsOnLoad(&host.ctx));
   EXPECT_EQ(0, gHallixState.driver.serviceAtReboot);
   EXPECT_EQ(0u, gHallixState.driver.serviceError);
   EXPECT_EQ(nullptr, gHallixState.driver.infPath);
   EXPECT_EQ(nullptr, gHallixState.driver.installPath);
   g_free(infPath);
   g_free(installPath);
   EXPECT_EQ(0, gHallixState.optionActive);
   EXPECT_EQ(DRIVER_STATE_NOT_FOUND, gHallixState.driver.state);
   EXPECT_EQ(0, gHallixState.driver.rebootNeeded);
   EXPECT_STREQ("", gHallixState.driver.serviceName);
   EXPECT_STREQ("", gHallixState.driver.secondArgument);
   EXPECT_STREQ("", gHallixState.driver.thirdArgument);
   EXPECT_STREQ("", gHallixState.driver.installedService);
   TestFreeRegistrations(&gHallixPluginData);
}

TEST_F(FrameTest, RegistrationsInHostOrder)
{
   TestHost host;
   PluginData *data = ToolsOnLoad(&host.ctx);
   ASSERT_NE(nullptr, data);
   ASSERT_EQ(1u, data->registrations->len);
   // The lists are nested: the outer array holds one entry of type REGISTRATION_SIGNALS, whose
   // data is the array of signals.
   HostRegistration *reg = &g_array_index(data->registrations, HostRegistration, 0);
   EXPECT_EQ(REGISTRATION_SIGNALS, reg->type);
   const char *expected[] = { "tcs_capabilities", "tcs_conf_reload", "tcs_service_control", "tcs_set_option",
                              "tcs_shutdown" };
   // The length is asserted first because the loop uses the same index for expected.
   ASSERT_EQ(G_N_ELEMENTS(expected), reg->data->len);
   for (guint i = 0; i < reg->data->len; i++) {
      SignalRegistration *sig = &g_array_index(reg->data, SignalRegistration, i);
      EXPECT_STREQ(expected[i], sig->signalName);
      // The capabilities handler receives the plug-in record, while the other four receive the
      // state. A handler casts this pointer blindly, so a change here must go with a change in the
      // handler.
      EXPECT_EQ(i == 0 ? (gpointer)&gHallixPluginData : (gpointer)&gHallixState, sig->handlerData);
   }
}

// A registry setup and a configuration text, with what each must give: policyState follows the
// registry, configEnabled the "disabled" entry of the configuration.
struct PolicyCase {
   const char *name;
   void (*setup)(void);
   const char *config;
   int policyState;
   int configEnabled;
   GLogLevelFlags level;
   const char *message;
};

using PolicyRead = CaseTable<FrameTest, PolicyCase>;

TEST_P(PolicyRead, StateAndLine)
{
   const PolicyCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // The policy is read during ToolsOnLoad, so the values and any fault must be there before it.
   c.setup();
   /* What an earlier load read is not kept. */
   gHallixState.policyState = c.policyState == POLICY_ENABLED ? POLICY_DISABLED : POLICY_ENABLED;
   TestHost host(c.config);
   ASSERT_NE(nullptr, ToolsOnLoad(&host.ctx));
   EXPECT_EQ(c.policyState, gHallixState.policyState);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Entering HallixGetOptInPolicy.\n"));
   EXPECT_EQ(c.configEnabled, gHallixState.configEnabled);
   // The feature needs both switches. Enabled7 has the policy but a disabling configuration, and
   // KeyUnreadable has the configuration but an invalid policy; both leave it off.
   EXPECT_EQ(c.policyState == POLICY_ENABLED && c.configEnabled == 1, HallixFeatureEnabled(&gHallixState));
   EXPECT_TRUE(log.Has(c.level, c.message)) << log.Dump();
   TestFreeRegistrations(&gHallixPluginData);
   EXPECT_EQ(0, winsim_open_total());
}

// A missing key and a missing value both mean disabled, logged at debug level, whereas a value
// that cannot be read or has the wrong type means invalid, logged at info level with the error
// code. Any nonzero DWORD enables, as the row with 7 shows.
INSTANTIATE_TEST_SUITE_P(
   Table, PolicyRead,
   ::testing::Values(
      PolicyCase{ "NoPolicyKey", [] {}, "", POLICY_DISABLED, 1, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: policy value \\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\"
                  "Enabled not configured\n" },
      PolicyCase{ "NoPolicyValue",
                  [] {
                     // The key exists but holds no value, so opening it succeeds and the query is
                     // what fails. The outcome must equal that of NoPolicyKey.
                     HKEY key = NULL;
                     ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, NULL, 0,
                                                              KEY_ALL_ACCESS, NULL, &key, NULL));
                     // An open key here would count against the zero open handles checked at the
                     // end of the test.
                     RegCloseKey(key);
                  },
                  "", POLICY_DISABLED, 1, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: policy value \\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\"
                  "Enabled not configured\n" },
      PolicyCase{ "Enabled0", [] { SetPolicyDword(0); }, "", POLICY_DISABLED, 1, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\Enabled) = 0\n" },
      PolicyCase{ "Enabled1", [] { SetPolicyDword(1); }, "", POLICY_ENABLED, 1, G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\Enabled) = 1\n" },
      PolicyCase{ "Enabled7", [] { SetPolicyDword(7); }, "[hallix]\ndisabled=true\n", POLICY_ENABLED, 0,
                  G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\Enabled) = 7\n" },
      /* Assumed: Windows stores a REG_DWORD of no bytes as given; it enables nothing. */
      PolicyCase{ "EnabledWithoutData", [] { SetPolicyValue(REG_DWORD, "", 0); }, "", POLICY_DISABLED, 1,
                  G_LOG_LEVEL_DEBUG,
                  "HallixGetOptInPolicy: (\\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix\\Enabled) = 0\n" },
      PolicyCase{ "EnabledAsText", [] { SetPolicyValue(REG_SZ, u"1", sizeof u"1"); }, "", POLICY_INVALID, 1,
                  G_LOG_LEVEL_INFO,
                  "HallixGetOptInPolicy: Failed with invalid policy value \\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane "
                  "Tools\\Hallix\\Enabled : 87\n" },
      PolicyCase{ "KeyUnreadable",
                  [] {
                     // The stored 1 would enable the policy, so only the failed open can explain
                     // the invalid state. SetPolicyDword goes through RegCreateKeyExW, which
                     // leaves the fault on RegOpenKeyExW for the plug-in's own read.
                     SetPolicyDword(1);
                     winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE);
                  },
                  "[hallix]\ndisabled=false\n", POLICY_INVALID, 1, G_LOG_LEVEL_INFO,
                  "HallixGetOptInPolicy: Failed with invalid policy value \\SOFTWARE\\Policies\\Korvane, Inc.\\Korvane "
                  "Tools\\Hallix\\Enabled : 5\n" }),
   CaseName());

/* A key SOFTWARE\Test with a DWORD "Dword" of 1 and a text "Text" of "abcdef". */
class RegistryReader : public FrameTest {
protected:
   // The base SetUp must run first, because it resets the simulated Windows in which this key is
   // then created.
   void SetUp() override
   {
      FrameTest::SetUp();
      HKEY key = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, NULL, 0, KEY_ALL_ACCESS,
                                               NULL, &key, NULL));
      DWORD one = 1;
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Dword", 0, REG_DWORD, (const BYTE *)&one, sizeof one));
      // The size counts bytes with the terminator: seven UTF-16 units make 14.
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Text", 0, REG_SZ, (const BYTE *)u"abcdef", sizeof u"abcdef"));
      RegCloseKey(key);
   }
};

// One call of the reader. The type is the one asked for, which may differ from the stored one, and
// capacity is the buffer size reported to the reader.
struct ReaderCase {
   const char *name;
   const char *key;
   const char *value;
   DWORD type;
   DWORD capacity;
   DWORD result;
   GLogLevelFlags level;
   const char *message;
};

using RegistryReaderPaths = CaseTable<RegistryReader, ReaderCase>;

/* The reader's own lines, one case per path. */
TEST_P(RegistryReaderPaths, LogTheirLine)
{
   const ReaderCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // No row may state a capacity above these 16 bytes, since the reader trusts the size it is
   // given.
   char buffer[16] = { 0 };
   // The size is passed by address and can be changed by the call, so it is a copy and not the
   // constant row itself.
   DWORD size = c.capacity;
   EXPECT_EQ(c.result, HallixReadRegistryValue(HKEY_LOCAL_MACHINE, c.key, c.value, c.type, buffer, &size));
   EXPECT_TRUE(log.Has(c.level, c.message)) << log.Dump();
   EXPECT_EQ(0, winsim_open_total());
}

// NoKey and NoValue both return 2, so the message is what tells the failed open from the failed
// query. WrongType offers 16 bytes for a text stored in 14, so lack of room cannot fail it before
// the type check; the 1 at the end of its line equals REG_SZ, while the returned code is 87.
INSTANTIATE_TEST_SUITE_P(
   Table, RegistryReaderPaths,
   ::testing::Values(ReaderCase{ "NoKey", "SOFTWARE\\Missing", "Dword", REG_DWORD, 4, ERROR_FILE_NOT_FOUND,
                                 G_LOG_LEVEL_DEBUG,
                                 "HallixReadRegistryValue: Cannot open registry key \\SOFTWARE\\Missing : 2\n" },
                     ReaderCase{ "NoValue", "SOFTWARE\\Test", "Absent", REG_DWORD, 4, ERROR_FILE_NOT_FOUND,
                                 G_LOG_LEVEL_DEBUG,
                                 "HallixReadRegistryValue: Cannot query registry value \\SOFTWARE\\Test\\Absent : 2\n" },
                     ReaderCase{ "BufferTooSmall", "SOFTWARE\\Test", "Text", REG_SZ, 4, ERROR_MORE_DATA,
                                 G_LOG_LEVEL_DEBUG,
                                 "HallixReadRegistryValue: Cannot query registry value \\SOFTWARE\\Test\\Text : 234\n" },
                     ReaderCase{ "WrongType", "SOFTWARE\\Test", "Text", REG_DWORD, 16, ERROR_INVALID_PARAMETER,
                                 G_LOG_LEVEL_WARNING,
                                 "HallixReadRegistryValue: Failed wrong value type \\SOFTWARE\\Test\\Text : 1\n" },
                     ReaderCase{ "Read", "SOFTWARE\\Test", "Dword", REG_DWORD, 4, ERROR_SUCCESS, G_LOG_LEVEL_DEBUG,
                                 "Entering HallixReadRegistryValue.\n" }),
   CaseName());

// The text is stored as UTF-16 and comes back as narrow characters. The size goes in as 16 and
// comes out as 7, six letters and the NUL, not the 14 bytes held in the registry.
TEST_F(RegistryReader, TextComesWithItsSize)
{
   char text[16] = { 0 };
   DWORD size = sizeof text;
   ASSERT_EQ(0u, HallixReadRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Text", REG_SZ, text, &size));
   EXPECT_STREQ("abcdef", text);
   EXPECT_EQ(7u, size);
}

// Adds a host whose signals reach the plug-in. Load must come before EmitCapabilities and Reload,
// which both emit on the host's service object.
class LoadedFrameTest : public FrameTest {
protected:
   // The order matters: the policy is written before ToolsOnLoad reads it, and the signals can be
   // connected only once the load has filled the registrations. Clearing the log last lets tests
   // count the lines of their own actions.
   void Load(bool policyEnabled, const char *config = "")
   {
      if (policyEnabled) {
         SetPolicyDword(1);
      }
      host_ = new TestHost(config);
      ASSERT_NE(nullptr, ToolsOnLoad(&host_->ctx));
      TestHostConnect(host_, &gHallixPluginData);
      log.Clear();
   }
   // Deletes the host before the base resets the plug-in, so nothing may emit or send in between.
   // A test that never called Load deletes NULL, which does nothing.
   void TearDown() override
   {
      delete host_;
      FrameTest::TearDown();
   }
   // Returns the list that the handler produced, or NULL if none answered. GLib stores a signal's
   // return value through the last argument, and the caller frees the list.
   GArray *EmitCapabilities(gboolean set)
   {
      GArray *caps = NULL;
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_capabilities", &host_->ctx, set, &caps);
      return caps;
   }
   void Reload(const char *config)
   {
      // The new configuration must be in the context before the signal, because the handler reads
      // it from there.
      host_->SetConfig(config);
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_conf_reload", &host_->ctx);
   }
   TestHost *host_ = NULL;
};

/* A capability list of TOOLS_CAP_NEW entries, each {index, value}. */
GArray *CapabilityEntries(std::initializer_list<std::pair<int, guint>> entries)
{
   GArray *caps = g_array_new(FALSE, TRUE, sizeof(CapabilityEntry));
   for (const auto &e : entries) {
      // The empty initializer leaves name NULL, which fits entries that are identified by their
      // index.
      CapabilityEntry entry = {};
      entry.type = TOOLS_CAP_NEW;
      entry.index = e.first;
      entry.value = e.second;
      // g_array_append_val takes the address of its argument, so the entry has to be a variable;
      // the array stores a copy.
      g_array_append_val(caps, entry);
   }
   return caps;
}

// The expected value is 1 only when set is TRUE, the policy is on and the configuration does not
// disable the feature.
struct CapabilityCase {
   const char *name;
   bool policy;
   const char *config;
   gboolean set;
   guint value;
};

using CapabilityValue = CaseTable<LoadedFrameTest, CapabilityCase>;

// Emits the signal as the host would and checks the single entry returned, along with the info
// line that repeats its value.
TEST_P(CapabilityValue, FollowsPolicyConfigurationAndSet)
{
   const CapabilityCase &c = GetParam();
   SCOPED_TRACE(c.name);
   Load(c.policy, c.config);
   GArray *caps = EmitCapabilities(c.set);
   ASSERT_NE(nullptr, caps);
   ASSERT_EQ(1u, caps->len);
   CapabilityEntry *entry = &g_array_index(caps, CapabilityEntry, 0);
   EXPECT_EQ(TOOLS_CAP_NEW, entry->type);
   EXPECT_EQ(nullptr, entry->name);
   EXPECT_EQ(35, entry->index);
   EXPECT_EQ(c.value, entry->value);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixCapabilities: Capability value - " + std::to_string(c.value) + "\n"))
      << log.Dump();
   EXPECT_TRUE(host_->hypervisor.messages.empty()) << "capabilities go back to the host, not over RPC";
   g_array_free(caps, TRUE);
}

// In PolicyConfigurationNotABool the entry cannot be parsed as a boolean, so it does not disable
// anything and the value stays 1. The other rows each switch off one of the three conditions.
INSTANTIATE_TEST_SUITE_P(
   Table, CapabilityValue,
   ::testing::Values(CapabilityCase{ "PolicySet", true, "", TRUE, 1 },
                     CapabilityCase{ "PolicyUnset", true, "", FALSE, 0 },
                     CapabilityCase{ "PolicyDisabledInConfiguration", true, "[hallix]\ndisabled=true\n", TRUE, 0 },
                     CapabilityCase{ "PolicyConfigurationNotABool", true, "[hallix]\ndisabled=notabool\n", TRUE, 1 },
                     CapabilityCase{ "NoPolicySet", false, "", TRUE, 0 }),
   CaseName());

TEST_F(LoadedFrameTest, ReloadSendsTheChangedCapability)
{
   Load(true);
   Reload("[hallix]\ndisabled=true\n");
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG,
                       "HallixConfReload - Hallix config changed is now disabled, feature is disabled\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixCapabilities: Capability value - 0\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixSetToolsCapNew: TOOLS_CAP_NEW: tools.capability.features 35=0\n"));
   // The test hypervisor answers with an empty reply by default, so nothing follows "reply: " in
   // this line.
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG,
                       "HallixSetToolsCapNew: Success sending tools.capability.features 35=0: reply: \n"));
   // For the byte comparison below, sizeof counts the terminator of the literal: 30 characters and
   // the NUL make 31 bytes.
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   /* The NUL goes with the text. */
   EXPECT_EQ(std::string("tools.capability.features 35=0", sizeof "tools.capability.features 35=0"),
             host_->hypervisor.messages[0].bytes);
   EXPECT_EQ(0, gHallixState.configEnabled);

   // The same setting again matches the flag already stored, so there is no change to announce.
   Reload("[hallix]\ndisabled=true\n");
   EXPECT_EQ(1u, host_->hypervisor.messages.size()) << "an unchanged configuration sends nothing";

   log.Clear();
   Reload("[hallix]\ndisabled=false\n");
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG,
                       "HallixConfReload - Hallix config changed is now enabled, feature is enabled\n"));
   // Recorded messages are not cleared with the log, so the total is now two and the new one sits
   // at index 1.
   ASSERT_EQ(2u, host_->hypervisor.messages.size());
   EXPECT_EQ(std::string("tools.capability.features 35=1", sizeof "tools.capability.features 35=1"),
             host_->hypervisor.messages[1].bytes);
   EXPECT_EQ(1, gHallixState.configEnabled);
}

TEST_F(LoadedFrameTest, ReloadWithoutPolicyChangesNothing)
{
   Load(false);
   Reload("[hallix]\ndisabled=true\n");
   // Without the policy the reload does not even take over the new setting: the flag stays 1
   // although the text says disabled.
   EXPECT_EQ(1, gHallixState.configEnabled);
   EXPECT_TRUE(host_->hypervisor.messages.empty());
   ASSERT_EQ(1u, log.Lines().size()) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Entering HallixConfReload.\n"));
}

TEST_F(LoadedFrameTest, ReloadFailedSendIsNotRepeated)
{
   Load(true);
   // The answer is looked up at each send, so setting it after Load is early enough.
   host_->hypervisor.answer = TestHypervisor::FAIL;
   host_->hypervisor.replyText = "channel closed";
   Reload("[hallix]\ndisabled=true\n");
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixSetToolsCapNew: Failed sending tools.capability.features 35=0: reply: channel closed\n"))
      << log.Dump();
   EXPECT_EQ(0, gHallixState.configEnabled) << "the new flag is kept after a failed send";
   Reload("[hallix]\ndisabled=true\n");
   // The count is still one: the message that failed was recorded, and the second reload found the
   // flag already at 0 and sent nothing.
   EXPECT_EQ(1u, host_->hypervisor.messages.size());

   host_->hypervisor.replyNull = true;
   // Going back to enabled is a real change, which forces another send. This one fails with no
   // error text, logged as (NULL) in spite of the replyText set earlier.
   Reload("[hallix]\ndisabled=false\n");
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixSetToolsCapNew: Failed sending tools.capability.features 35=1: reply: (NULL)\n"))
      << log.Dump();
}

/* One message names every entry of the list; an empty list sends nothing. */
TEST_F(LoadedFrameTest, CapabilityTextNamesEveryEntry)
{
   Load(true);
   GArray *caps = CapabilityEntries({});
   HallixSetToolsCapNew(caps);
   g_array_free(caps, TRUE);
   EXPECT_TRUE(host_->hypervisor.messages.empty());
   // Load cleared the log, so an empty list must not produce even a debug line.
   EXPECT_TRUE(log.Lines().empty()) << log.Dump();

   // The text grows entry by entry with a debug line for each stage, first "35=1" and then "35=1
   // 36=0", but only the finished text is sent.
   caps = CapabilityEntries({ { 35, 1 }, { 36, 0 } });
   HallixSetToolsCapNew(caps);
   g_array_free(caps, TRUE);
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ(std::string("tools.capability.features 35=1 36=0", sizeof "tools.capability.features 35=1 36=0"),
             host_->hypervisor.messages[0].bytes);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixSetToolsCapNew: TOOLS_CAP_NEW: tools.capability.features 35=1\n"));
   EXPECT_TRUE(
      log.Has(G_LOG_LEVEL_DEBUG, "HallixSetToolsCapNew: TOOLS_CAP_NEW: tools.capability.features 35=1 36=0\n"));
}

/* Without a host there is no channel: each send fails with a warning and no reply. */
TEST_F(FrameTest, SendsWithoutAHostFail)
{
   // This test uses the plain fixture, where nothing was loaded and the reset state has no host.
   ASSERT_EQ(nullptr, gHallixState.hostContext);
   EXPECT_FALSE(HallixSendRpcMessage("hallix.report", "diskdrv", 1));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixSendRpcMessage: Failed sending RPC cmd: hallix.report: reply: (NULL)\n"))
      << log.Dump();
   GArray *caps = CapabilityEntries({ { 35, 0 } });
   HallixSetToolsCapNew(caps);
   g_array_free(caps, TRUE);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixSetToolsCapNew: Failed sending tools.capability.features 35=0: reply: (NULL)\n"))
      << log.Dump();
   // Two sends give two warnings, so neither path reports its failure twice.
   EXPECT_EQ(2, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

TEST_F(LoadedFrameTest, ShutdownReleasesDriverTextsOnce)
{
   Load(true);
   // The texts are heap copies that shutdown takes over, which is why the test never frees them.
   gHallixState.driver.infPath = g_strdup("C:\\Drivers\\diskdrv\\diskdrv.inf");
   gHallixState.driver.installPath = g_strdup("C:\\Drivers\\diskdrv\\diskdrv.sys");
   gHallixState.driver.imagePath = g_strdup("C:\\Windows\\system32\\drivers\\diskdrv.sys");
   g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_shutdown", &host_->ctx);
   EXPECT_EQ(nullptr, gHallixState.driver.infPath);
   EXPECT_EQ(nullptr, gHallixState.driver.installPath);
   EXPECT_EQ(nullptr, gHallixState.driver.imagePath);
   // The second signal must find the pointers already NULL; had the first left them set, the same
   // texts would be released again.
   g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_shutdown", &host_->ctx);
   EXPECT_EQ(2, log.Count(G_LOG_LEVEL_DEBUG, "Entering HallixShutdown.\n"));
   EXPECT_EQ(&gHallixState, gHallixPluginData.privateState) << "the records stay until unload";
   EXPECT_TRUE(host_->hypervisor.messages.empty()) << "no report at shutdown";
}

} // namespace
