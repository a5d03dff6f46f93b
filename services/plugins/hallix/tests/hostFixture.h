/*
 * hostFixture.h --
 *
 *    The service daemon for plug-in tests, on the test host of hallix-sim: a HostContext with a
 *    configuration, an RPC channel to the stand-in hypervisor, which records every message and
 *    answers as told, and the host's service object with the "tcs_prop_thread_pool" property.
 */

#ifndef HALLIX_TESTS_HOST_FIXTURE_H
#define HALLIX_TESTS_HOST_FIXTURE_H

#include <glib-object.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvtools/rpcChannel.h"
#include "kvtools/toolsPlugin.h"

struct Hypervisor;

/* The host's service object, its pointer property "tcs_prop_thread_pool" holding `pool`. */
GObject *TestServiceObjectNew(HostThreadPool *pool);

struct RecordedRpc {
   std::string bytes;   /* exactly the bytes sent, byte count = bytes.size() */
};

/* How the hypervisor answers every message, read at each send. */
struct TestHypervisor {
   enum Answer { REPLY, FAIL };
   std::vector<RecordedRpc> messages;
   Answer answer = REPLY;
   std::string replyText;          /* the reply for REPLY, the error text for FAIL; empty by default */
   bool replyNull = false;         /* FAIL with no error text (an empty replyText is none too) */
};

struct TestHost {
   TestHypervisor hypervisor;
   HostContext ctx;
   GKeyFile *config;

   explicit TestHost(const char *configText = "", HostThreadPool *pool = NULL);
   ~TestHost();
   TestHost(const TestHost &) = delete;
   TestHost &operator=(const TestHost &) = delete;
   /* Replaces the configuration with a new INI text. */
   void SetConfig(const char *configText);

private:
   Hypervisor *peer_;
};

/* Connects every signal registration in `data` to the host's service object. */
void TestHostConnect(TestHost *host, PluginData *data);
/* Frees the registration lists a successful ToolsOnLoad handed over. */
void TestFreeRegistrations(PluginData *data);

#endif /* HALLIX_TESTS_HOST_FIXTURE_H */
