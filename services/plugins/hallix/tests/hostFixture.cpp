/*
 * hostFixture.cpp --
 *
 *    The test host's pieces behind the plug-in tests' API.
 */

#include "hostFixture.h"

#include "hypervisor.h"
#include "serviceObject.h"

// Builds the plug-in tests' host from the simulator's parts. TestHost opens an RPC channel to a
// hypervisor peer whose two callbacks record each message in the public TestHypervisor and take
// the answer from it, so a test steers and inspects the traffic through plain fields.
GObject *
TestServiceObjectNew(HostThreadPool *pool)
{
   return HostServiceObjectNew(TRUE, pool);
}

static HypervisorAnswer
TestStandingAnswer(void *data)
{
   const TestHypervisor *hv = static_cast<const TestHypervisor *>(data);
   HypervisorAnswer answer;
   if (hv->answer == TestHypervisor::FAIL) {
      answer.kind = HypervisorAnswer::FAIL;
      answer.text = hv->replyNull ? "" : hv->replyText;
   } else {
      answer.kind = HypervisorAnswer::REPLY;
      answer.text = hv->replyText;
   }
   return answer;
}

static void
TestRecordRpc(const RpcRecord &record, void *data)
{
   static_cast<TestHypervisor *>(data)->messages.push_back(RecordedRpc{ record.bytes });
}

TestHost::TestHost(const char *configText, HostThreadPool *pool)
{
   // SetConfig frees the current key file before making a new one, so an empty one must exist
   // first.
   config = g_key_file_new();
   SetConfig(configText);
   // The peer keeps the address of the hypervisor member, so a TestHost must not be copied or
   // moved.
   peer_ = HypervisorNew(TestRecordRpc, &hypervisor);
   HypervisorSetStandingAnswer(peer_, TestStandingAnswer, &hypervisor);
   ctx.containerName = KVTOOLS_DAEMON_NAME;
   ctx.inVirtualMachine = 1;
   ctx.rpcChannel = HypervisorOpenChannel(peer_);
   ctx.config = config;
   ctx.serviceObject = TestServiceObjectNew(pool);
}

TestHost::~TestHost()
{
   g_object_unref(ctx.serviceObject);
   RpcChannel_Destroy(ctx.rpcChannel);
   // The peer goes after the channel that was opened on it.
   HypervisorFree(peer_);
   g_key_file_free(config);
}

void
TestHost::SetConfig(const char *configText)
{
   g_key_file_free(config);
   config = g_key_file_new();
   g_key_file_load_from_data(config, configText, (gsize)-1, G_KEY_FILE_NONE, NULL);
   ctx.config = config;
}

void
TestHostConnect(TestHost *host, PluginData *data)
{
   HostConnection connection;
   HostConnectRegistrations(host->ctx.serviceObject, data, &connection);
}

void
TestFreeRegistrations(PluginData *data)
{
   HostFreeRegistrations(data);
}
