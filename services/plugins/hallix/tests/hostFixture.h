/*
 * hostFixture.h --
 *
 *    A small stand-in for the service daemon for plug-in tests: a HostContext with a
 *    configuration, an RPC channel whose peer records every message and answers as told, and
 *    a service object carrying the "tcs_prop_thread_pool" property.
 */

#ifndef HALLIX_TESTS_HOST_FIXTURE_H
#define HALLIX_TESTS_HOST_FIXTURE_H

#include <glib-object.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvtools/rpcChannel.h"
#include "kvtools/toolsPlugin.h"

/* A GObject with the pointer property "tcs_prop_thread_pool". */
GObject *TestServiceObjectNew(HostThreadPool *pool);

struct RecordedRpc {
   std::string bytes;   /* exactly the bytes sent, byte count = bytes.size() */
};

struct TestHypervisor {
   enum Answer { REPLY, FAIL };
   std::vector<RecordedRpc> messages;
   Answer answer = REPLY;
   std::string replyText;          /* the reply for REPLY; empty by default */
   bool replyNull = false;         /* FAIL with no error text */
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
};

/* Connects every signal registration in `data` to the host's service object. */
void TestHostConnect(TestHost *host, PluginData *data);
/* Frees the registration lists a successful ToolsOnLoad handed over. */
void TestFreeRegistrations(PluginData *data);

#endif /* HALLIX_TESTS_HOST_FIXTURE_H */
