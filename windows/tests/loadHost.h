/*
 * loadHost.h --
 *
 *    The service's side of a PE load test: hallix.dll opened with GModule, ToolsOnLoad called
 *    with a host context, the test host's service object and an RPC channel whose peer records
 *    each message and answers it with an empty reply.
 */

#ifndef LOAD_HOST_H
#define LOAD_HOST_H

#include "contract.h"

#include <gmodule.h>

#include <string>
#include <vector>

#include "kvtools/kvtools.h"
#include "kvtools/toolsPlugin.h"
#include "logCapture.h"
#include "serviceObject.h"

namespace {

const char kPolicyKey[] = "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix";

/* The hypervisor's side of the channel: every message, each answered with an empty reply. */
gboolean RecordMessage(gpointer peerData, const char *data, size_t length, char **reply)
{
   static_cast<std::vector<std::string> *>(peerData)->push_back(std::string(data, strnlen(data, length)));
   *reply = g_strdup("");
   return TRUE;
}

class PluginLoad : public ::testing::Test {
protected:
   void SetUp() override
   {
      Open(NULL);
   }

   /* The module and the host's side; with a thread pool when `pool` is given. */
   void Open(HostThreadPool *pool)
   {
      module = g_module_open(ContractAppFile("hallix.dll").c_str(), G_MODULE_BIND_LOCAL);
      ASSERT_NE(nullptr, module) << g_module_error();
      gpointer symbol = NULL;
      ASSERT_TRUE(g_module_symbol(module, "ToolsOnLoad", &symbol)) << g_module_error();
      onLoad = reinterpret_cast<ToolsPluginOnLoad>(symbol);

      config = g_key_file_new();
      service = HostServiceObjectNew(pool != NULL, pool);
      channel = RpcChannel_Create(RecordMessage, &messages);
      ctx.containerName = KVTOOLS_DAEMON_NAME;
      ctx.inVirtualMachine = 1;
      ctx.rpcChannel = channel;
      ctx.config = config;
      ctx.serviceObject = service;
   }

   void TearDown() override
   {
      if (data != NULL) {
         HostEmitShutdown(&ctx);
         HostFreeRegistrations(data);
      }
      if (channel != NULL) {
         RpcChannel_Destroy(channel);
      }
      if (service != NULL) {
         g_object_unref(service);
      }
      if (config != NULL) {
         g_key_file_free(config);
      }
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, kPolicyKey);
      /* The plug-in keeps its state until the process ends, as in the service: no g_module_close. */
   }

   /* ToolsOnLoad; when it accepts, the plug-in's handlers are connected to the service object. */
   bool Load()
   {
      data = onLoad(&ctx);
      if (data != NULL) {
         HostConnectRegistrations(service, data, &connection);
      }
      return data != NULL;
   }

   static void SetPolicy(DWORD enabled)
   {
      HKEY key = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPolicyKey, 0, NULL, 0, KEY_SET_VALUE, NULL,
                                               &key, NULL));
      EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Enabled", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE *>(&enabled), sizeof enabled));
      RegCloseKey(key);
   }

   /* The one capability entry of a tcs_capabilities emission. */
   static CapabilityEntry OnlyCapability(GArray *caps)
   {
      CapabilityEntry entry = {};
      EXPECT_NE(nullptr, caps);
      if (caps != NULL) {
         EXPECT_EQ(1u, caps->len);
         if (caps->len == 1) {
            entry = g_array_index(caps, CapabilityEntry, 0);
         }
         g_array_free(caps, TRUE);
      }
      return entry;
   }

   GModule *module = NULL;
   ToolsPluginOnLoad onLoad = NULL;
   GKeyFile *config = NULL;
   GObject *service = NULL;
   RpcChannel *channel = NULL;
   std::vector<std::string> messages;
   HostContext ctx = {};
   PluginData *data = NULL;
   HostConnection connection;
   LogCapture log;
};

/* Where the driver service loadtestdrv's image lies. */
std::string LoadTestImagePath(void)
{
   char windows[MAX_PATH] = "";
   GetWindowsDirectoryA(windows, sizeof windows);
   return std::string(windows) + "\\system32\\drivers\\loadtestdrv.sys";
}

/*
 * The driver service loadtestdrv, its image in the system's drivers folder a copy of
 * `imageFile` (beside the host), and the shipped driver loadtestdrv.sys beside the host as its
 * install path. The image's path in *image.
 */
void PlaceLoadTestDriver(const char *imageFile, std::string *image)
{
   *image = LoadTestImagePath();
   ASSERT_TRUE(CopyFileA(ContractAppFile(imageFile).c_str(), image->c_str(), FALSE)) << GetLastError();
   ContractDeleteService("loadtestdrv");       /* left by an earlier run that failed */
   ASSERT_TRUE(ContractCreateDriverService("loadtestdrv", "\\SystemRoot\\System32\\drivers\\loadtestdrv.sys"));
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane, Inc.\\Korvane Drivers", 0,
                                            NULL, 0, KEY_SET_VALUE, NULL, &key, NULL));
   std::string shipped = ContractAppFile("loadtestdrv.sys");
   EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "loadtestdrv.installPath", 0, REG_SZ,
                                           reinterpret_cast<const BYTE *>(shipped.c_str()), (DWORD)shipped.size() + 1));
   RegCloseKey(key);
}

/* Undoes PlaceLoadTestDriver, and what the plug-in kept under the maker's key. */
void RemoveLoadTestDriver(const std::string &image)
{
   ContractDeleteService("loadtestdrv");
   RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane, Inc.");
   DeleteFileA(image.c_str());
}

} // namespace

#endif /* LOAD_HOST_H */
