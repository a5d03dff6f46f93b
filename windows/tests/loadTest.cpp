/*
 * loadTest.cpp --
 *
 *    hallix.dll loaded as the service loads it: a PE program with the Windows GLib opens the
 *    module with GModule, hands ToolsOnLoad a host context and a service object with the
 *    host's five signals, and records what the plug-in sends the hypervisor. The machine is
 *    Wine's own: its registry and its version answer.
 */

#include "loadHost.h"

namespace {

struct RefusedLoad {
   const char *name;
   int inVirtualMachine;
   const char *containerName;
   const char *line;
};

class PluginRefusedLoad : public PluginLoad, public ::testing::WithParamInterface<RefusedLoad> {};

const RefusedLoad kRefusedLoads[] = {
   { "OutsideAVirtualMachine", 0, KVTOOLS_DAEMON_NAME, "ToolsOnLoad: Not running in a Korvane VM.\n" },
   { "InAnotherContainer", 1, "kvsvcuser", "ToolsOnLoad: Not running in kvsvc daemon: container name='kvsvcuser'.\n" },
};

TEST_P(PluginRefusedLoad, GivesNoPluginDataAndSaysWhy)
{
   ctx.inVirtualMachine = GetParam().inVirtualMachine;
   ctx.containerName = GetParam().containerName;
   SetPolicy(1);
   EXPECT_EQ(nullptr, onLoad(&ctx));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, GetParam().line)) << log.Dump();
   EXPECT_EQ(0u, messages.size());
}

INSTANTIATE_TEST_SUITE_P(Table, PluginRefusedLoad, ::testing::ValuesIn(kRefusedLoads),
                         [](const ::testing::TestParamInfo<RefusedLoad> &info) { return info.param.name; });

/*
 * Windows 8.1, in a virtual machine and with the policy set: refused. Run by the test
 * windows.PluginLoadOnWindows81.Refused, with Wine answering as Windows 8.1.
 */
TEST_F(PluginLoad, DISABLED_RefusedOnWindows81)
{
   /* Windows 8.1 answers 6.3, or 6.2 to a program whose manifest does not name it: version 6. */
   OSVERSIONINFOEXW version = {};
   version.dwOSVersionInfoSize = sizeof version;
   version.dwMajorVersion = 6;
   ASSERT_TRUE(VerifyVersionInfoW(&version, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)))
      << "the machine does not answer as Windows 8.1";

   SetPolicy(1);
   EXPECT_EQ(nullptr, onLoad(&ctx));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "ToolsOnLoad: OS Version not supported, kvsvc needs at least Windows 10.\n"))
      << log.Dump();
   EXPECT_EQ(0u, messages.size());
}

/*
 * Accepted on Windows 10 in a virtual machine: the five handlers connect to the service object,
 * and with the policy set the capability follows the configuration, reported to the hypervisor
 * when a reload changes it.
 */
TEST_F(PluginLoad, AcceptedWithThePolicySetReportsCapability35)
{
   SetPolicy(1);
   g_key_file_set_boolean(config, "hallix", "disabled", TRUE);
   ASSERT_TRUE(Load()) << log.Dump();
   EXPECT_STREQ("hallix", data->name);
   EXPECT_EQ(5u, connection.handlerIds.size());
   EXPECT_TRUE(connection.problems.empty());

   CapabilityEntry entry = OnlyCapability(HostEmitCapabilities(&ctx, TRUE));
   EXPECT_EQ(TOOLS_CAP_NEW, entry.type);
   EXPECT_EQ(35, entry.index);
   EXPECT_EQ(0u, entry.value);
   EXPECT_EQ(0u, messages.size());

   g_key_file_set_boolean(config, "hallix", "disabled", FALSE);
   HostEmitConfReload(&ctx);
   EXPECT_EQ(std::vector<std::string>{ "tools.capability.features 35=1" }, messages);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixCapabilities: Capability value - 1\n")) << log.Dump();
   EXPECT_EQ(1u, OnlyCapability(HostEmitCapabilities(&ctx, TRUE)).value);
}

/* Without the policy the plug-in loads, but offers nothing and reports nothing on a reload. */
TEST_F(PluginLoad, AcceptedWithoutThePolicyOffersNothing)
{
   ASSERT_TRUE(Load()) << log.Dump();
   EXPECT_EQ(0u, OnlyCapability(HostEmitCapabilities(&ctx, TRUE)).value);
   g_key_file_set_boolean(config, "hallix", "disabled", TRUE);
   HostEmitConfReload(&ctx);
   EXPECT_EQ(0u, messages.size());
}

/*
 * A request under the loaded plug-in, on Wine's service manager and real PE files: the shipped
 * driver beside the host (2.17.300.40001) and an image in use that is newer (2.18.0.0), so the
 * version check stops the pre-configuration before any disk is touched.
 */
class PluginRequest : public PluginLoad {
protected:
   void SetUp() override
   {
      PluginLoad::SetUp();
      PlaceLoadTestDriver("newerdrv.sys", &image);
   }

   void TearDown() override
   {
      RemoveLoadTestDriver(image);
      PluginLoad::TearDown();
   }

   std::string image;
};

TEST_F(PluginRequest, ANewerImageInUseIsNotReplaced)
{
   SetPolicy(1);
   ASSERT_TRUE(Load()) << log.Dump();

   EXPECT_TRUE(HostEmitSetOption(&ctx, "enableHallix", "loadtestdrv a b"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixServerSetOption: Using newer WU version " + image +
                                            ", state 5, configure not possible\n"))
      << log.Dump();
   /* This service object offers no pool (a restore task would reach the disks): the one warning. */
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "ToolsOnLoad: failed to start online disks task.\n"));
   EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_EQ(0u, messages.size());
}

/*
 * The same request with the shipped driver as new as the image: the disk states are saved (this
 * machine has no disks), the boot is marked, and the installation finds no newdev.dll. Run by
 * windows.PluginRequestWithoutNewdev.Fails, with Wine's newdev.dll switched off.
 */
TEST_F(PluginRequest, DISABLED_WithoutNewdevTheInstallationFails)
{
   ASSERT_TRUE(CopyFileA(ContractAppFile("loadtestdrv.sys").c_str(), image.c_str(), FALSE)) << GetLastError();
   SetPolicy(1);
   ASSERT_TRUE(Load()) << log.Dump();

   EXPECT_TRUE(HostEmitSetOption(&ctx, "enableHallix", "loadtestdrv a b"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Finished saving disk states\n")) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixApiGetDllInfo: Failed load newdev.dll : 126")) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixServerSetOption: Failed to preconfigure loadtestdrv.\n"))
      << log.Dump();
   /* Nothing waits for a reboot: the mark and the store are gone with the plug-in's key. */
   EXPECT_FALSE(ContractKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix"));
}

} // namespace
