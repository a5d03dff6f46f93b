/*
 * expect.h --
 *
 *    Checks the expectations of a scenario against what happened: the log lines and RPC
 *    messages of an event (or of the whole run), the handler's result, and the machine's disks
 *    and registry as they are now.
 */

#ifndef HOST_EXPECT_H
#define HOST_EXPECT_H

#include <string>
#include <vector>

#include "hypervisor.h"
#include "logCapture.h"
#include "scenario.h"

struct CheckResult {
   std::string place;                 /* "events[2].expect.log[0]" */
   bool ok = false;
   std::string what;                  /* the expectation, readably */
   std::vector<std::string> detail;   /* on failure: what was there instead */
};

/* One platform call as winsim's call log has it. */
struct CallRecord {
   std::string operation;
   std::string args;
   std::string target;
   DWORD failedWith = 0;   /* the code an armed fault failed it with; 0 none */
};

struct Observed {
   std::vector<LogRecord> logs;
   std::vector<CallRecord> calls;
   std::vector<RpcRecord> rpc;
   JsonPtr result;                    /* the handler's result; empty when the event has none */
   JsonPtr bootDisks;                 /* restart, reboot: the disk table before the plug-in loaded */
};

void CheckExpectations(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out);

/* Objects match on the members `expected` gives; arrays element by element; values exactly. */
bool JsonMatches(JsonNode *expected, JsonNode *actual);
/* Compact JSON text of a node ("null" for none). */
std::string JsonText(JsonNode *node);

#endif /* HOST_EXPECT_H */
