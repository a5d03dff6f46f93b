/*
 * scenario.h --
 *
 *    A scenario: the machine, the host's settings, the host events in order, and what is
 *    expected beside each event and after the last. Parsed and checked as a whole before any
 *    of it runs, so a malformed scenario changes nothing.
 *
 *    {
 *      "name": "text", "description": "text",
 *      "machine": { machine file } | "machineFile": "path relative to the scenario",
 *                                   (with both, members of "machine" replace the file's)
 *      "host": { "container": "kvsvc", "inVirtualMachine": true, "config": "INI text",
 *                "threadPool": "run" | "refuse" | "null" | "absent" },
 *      "events": [ { "event": KIND, ...arguments..., "note": "text", "expect": EXPECT } ],
 *      "expect": EXPECT                         (after the last event and the final unload)
 *    }
 *    KIND and its arguments:
 *      "load"; "shutdown"; "restart" (unload, save the machine, load it, load the plug-in);
 *      "reboot" (as restart, with the machine's reboot before the plug-in loads);
 *      "capabilities" {"set": true}; "reload" {"config": "INI text"};
 *      "setOption" {"name", "value"}; "serviceControl" {"code", "eventType": 0};
 *      "fault" {"operation", "nth": 1, "code", "persistent": false} or {"clear": true};
 *      "hypervisor" {"answer": "empty" | "reply" | "fail", "text": ""} (the next answer).
 *    EXPECT (every member optional):
 *      "log":   [ {"level": "info", "text": "exact line"} | {"level", "contains": "part"} ]
 *      "noLog": the same form (level optional): none of these may appear
 *      "rpc":   [ {"text": "...", "length": N} ]  the messages sent, all of them, in order;
 *               the text is the bytes without a final NUL, the length the byte count
 *      "result": the handler's result (JSON; objects match on the members given)
 *      "disks": [ {"index": 0, "offline": true, ...} ]   disk table rows, members given
 *      "bootDisks": the same, for the disks at boot: after a restart's or reboot's machine start,
 *               before the plug-in loaded (only beside a restart or a reboot)
 *      "machine": { member: JSON }   members of the machine file as it would be saved now
 *               ("driverStore", "pendingPackages", "services", ...); an empty list also
 *               matches a member the file leaves out
 *      "registry": [ {"key": "...", "exists": false} |
 *                    {"key": "...", "values": [{"name", "type", "data" | "hex"}],
 *                     "absent": ["value name"]} ]
 *      "open": 0   what winsim counts as open
 *    Log and RPC expectations beside an event concern that event; the final ones the run.
 */

#ifndef HOST_SCENARIO_H
#define HOST_SCENARIO_H

#include <json-glib/json-glib.h>

#include <memory>
#include <string>
#include <vector>

#include "hypervisor.h"
#include "pluginHost.h"

typedef std::shared_ptr<JsonNode> JsonPtr;
/* Takes over one reference of the node (NULL stays empty). */
JsonPtr JsonAdopt(JsonNode *node);

struct LogExpect {
   bool anyLevel = false;
   GLogLevelFlags level = G_LOG_LEVEL_INFO;
   std::string text;
   bool contains = false;   /* text is a part of the line, not the whole line */
};

struct RpcExpect {
   std::string text;
   bool hasLength = false;
   size_t length = 0;
};

struct Expectations {
   std::string place;                /* "events[2].expect", "expect" */
   std::vector<LogExpect> logs;
   std::vector<LogExpect> noLogs;
   bool hasRpc = false;
   std::vector<RpcExpect> rpc;
   JsonPtr result;
   JsonPtr disks;
   JsonPtr bootDisks;
   JsonPtr machine;
   JsonPtr registry;
   bool hasOpen = false;
   int open = 0;
};

enum class EventKind {
   Load, Capabilities, Reload, SetOption, ServiceControl, Shutdown, Restart, Reboot, Fault, Hypervisor,
};

struct Event {
   EventKind kind = EventKind::Load;
   std::string place;          /* "events[2]" */
   std::string note;
   bool set = true;            /* capabilities */
   std::string config;         /* reload */
   std::string name, value;    /* setOption */
   guint code = 0;             /* serviceControl; fault */
   guint eventType = 0;        /* serviceControl */
   std::string operation;      /* fault */
   guint nth = 1;
   bool persistent = false;
   bool clear = false;
   HypervisorAnswer answer;    /* hypervisor */
   Expectations expect;
};

struct Scenario {
   std::string name;
   std::string description;
   std::string machineText;    /* the machine file, JSON */
   HostSettings host;
   std::vector<Event> events;
   Expectations expect;
};

/* The name of an event kind as written in a scenario. */
const char *ScenarioKindName(EventKind kind);

/*
 * Parses a scenario. `source` names it in messages; `baseDir` resolves "machineFile". On
 * failure returns FALSE and *error holds "source: place: what is wrong".
 */
gboolean ScenarioParse(const std::string &text, const std::string &source, const std::string &baseDir,
                       Scenario *scenario, std::string *error);
gboolean ScenarioLoadFile(const std::string &path, Scenario *scenario, std::string *error);

#endif /* HOST_SCENARIO_H */
