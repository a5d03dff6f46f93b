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
 *                "threadPool": "run" | "hold" | "refuse" | "null" | "absent" },
 *      "events": [ { "event": KIND, ...arguments..., "note": "text", "expect": EXPECT } ],
 *      "expect": EXPECT,                        (after the last event and the final unload)
 *      "requires": [ "NAME" ],                  (what a run needs beyond Wine: see below)
 *      "variants": [ "settingName" |
 *                    { "name", "description", "machine": { members merged into the machine },
 *                      "requires": [ "NAME" ] (added to the scenario's),
 *                      "expect": EXPECT members that replace the top-level ones,
 *                      "events": [ {"index": N, "expect": EXPECT members replacing events[N]'s} ] } ]
 *    }
 *    A variant is the same scenario run under another answer of the machine. "machine" merges
 *    object into object, member by member; any other value replaces. A plain name, or a
 *    variant without "machine", is one of the host's settings (setAttributesRefused,
 *    onlineReasonZero, serviceAtReboot, imagePathText, clusteredOnlineAllowed, lateSasDisks).
 *    KIND and its arguments:
 *      "load"; "shutdown"; "restart" (unload, save the machine, load it, load the plug-in);
 *      "reboot" (as restart, with the machine's reboot before the plug-in loads); both take
 *               "threadPool" (the pool the new load is offered; the host's otherwise);
 *      "capabilities" {"set": true}; "reload" {"config": "INI text"};
 *      "setOption" {"name", "value"}; "serviceControl" {"code", "eventType": 0};
 *      "fault" {"operation", "nth": 1, "code", "persistent": false, "target"} or {"clear": true}
 *               or {"call": K, "code"} (the Kth call of the whole run fails, once);
 *               target: a key path relative to HKEY_LOCAL_MACHINE, or "disk:N";
 *      "powerLoss" {"call": K} (the power goes when the Kth call of the run has completed; at the
 *               end of that event the machine boots from what it kept, as a reboot);
 *      "hypervisor" {"answer": "empty" | "reply" | "fail", "text": ""} (the next answer);
 *      "setDisk" {"index", "offline", "readOnly"} (an administrator's change; one or both);
 *      "runPool" (a "hold" pool runs the tasks it holds, and the host waits for them).
 *    EXPECT (every member optional):
 *      "log":   [ {"level": "info", "text": "exact line"} | {"level", "contains": "part"} ]
 *      "noLog": the same form (level optional): none of these may appear
 *      "inOrder": the same form (level optional): lines that appear in this order
 *      "exactly": the same form (level optional): every line, in order, and no other
 *      "count": [ {"text" | "contains", "level", "count": N} ]  lines that match, N of them
 *               (a line of these five may also name "thread": "main" | "pool")
 *      "calls": [ {"operation": "DiInstallDriverW", "contains": "flags=0x22"} ]  each matches
 *               a platform call made (and "contains" a part of its argument text)
 *      "noCalls": the same form: no call matches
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
 *    Log, call and RPC expectations beside an event concern that event; the final ones the run.
 *    "requires" names what the run needs of winsim that the Wine run cannot give, from a fixed
 *    table (ScenarioRequirementReason); hallix-sim on winsim plays the scenario all the same,
 *    the Wine run skips it with the reason.
 */

#ifndef HOST_SCENARIO_H
#define HOST_SCENARIO_H

#include <json-glib/json-glib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hypervisor.h"
#include "pluginHost.h"
#include "winsim/winsim.h"

typedef std::shared_ptr<JsonNode> JsonPtr;
/* Takes over one reference of the node (NULL stays empty). */
JsonPtr JsonAdopt(JsonNode *node);

struct LogExpect {
   bool anyLevel = false;
   GLogLevelFlags level = G_LOG_LEVEL_INFO;
   std::string text;
   bool contains = false;   /* text is a part of the line, not the whole line */
   enum Thread { ANY, MAIN, POOL } thread = ANY;
};

struct CountExpect {
   LogExpect line;
   guint count = 0;
};

struct CallExpect {
   std::string operation;
   bool hasContains = false;
   std::string contains;     /* a part of the call's argument text */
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
   std::vector<LogExpect> inOrder;
   bool hasExactly = false;
   std::vector<LogExpect> exactly;
   std::vector<CountExpect> counts;
   std::vector<CallExpect> calls;
   std::vector<CallExpect> noCalls;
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
   Load, Capabilities, Reload, SetOption, ServiceControl, Shutdown, Restart, Reboot, Fault, Hypervisor, SetDisk,
   RunPool, PowerLoss,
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
   std::string target;         /* fault: "" for every call of the operation */
   guint nth = 1;
   guint call = 0;             /* fault, powerLoss: the kth call of the whole run; 0 none */
   bool persistent = false;
   bool clear = false;
   bool hasPool = false;       /* restart, reboot: the pool offered to the new load */
   PoolOffer pool = PoolOffer::Run;
   guint disk = 0;             /* setDisk */
   bool setsOffline = false, offline = false;
   bool setsReadOnly = false, readOnly = false;
   HypervisorAnswer answer;    /* hypervisor */
   Expectations expect;
};

/* Where a top-level member of the machine was written: the text, its name, the member's place in it. */
struct MachineSource {
   std::string file;
   std::shared_ptr<const std::string> text;
   std::string place;          /* "machine" in the scenario, "" in a machine file */
};

struct Scenario {
   std::string name;
   std::string description;
   std::string machineText;    /* the machine file, JSON */
   std::map<std::string, MachineSource> machineSources;   /* by member; none for what a variant changed */
   std::string source;         /* its name in messages */
   HostSettings host;
   std::vector<Event> events;
   Expectations expect;
   std::vector<std::string> variants;   /* the names of the variants it declares */
   std::string variant;                 /* the one applied; "" none */
   std::vector<std::string> requirements;   /* "requires": the scenario's, then the variant's */
};

/* Why the Wine run cannot play a scenario that names `requirement`; NULL for no such name. */
const char *ScenarioRequirementReason(const std::string &requirement);

/* The name of an event kind as written in a scenario. */
const char *ScenarioKindName(EventKind kind);
/* The name of a pool offer as written in a scenario ("run", "hold", ...). */
const char *ScenarioPoolName(PoolOffer offer);

/* How deep arrays and objects may nest in a scenario: a machine file's depth, one level down. */
const unsigned kScenarioNestingLimit = WINSIM_MACHINE_FILE_NESTING_LIMIT + 1;

/*
 * Parses a scenario. `source` names it in messages; `baseDir` resolves "machineFile". On
 * failure returns FALSE and *error holds "source: place: what is wrong".
 */
gboolean ScenarioParse(const std::string &text, const std::string &source, const std::string &baseDir,
                       Scenario *scenario, std::string *error, const std::string &variant = "");
/*
 * A refusal of the scenario's machine by winsim (winsim_load_machine_json_parts) as the file
 * that holds the refused value gives it: "FILE:LINE:COLUMN: place: what"; "SCENARIO: machine:
 * place: what" for what a variant changed; without a place, `what` names its own file already.
 */
std::string ScenarioMachineRefusal(const Scenario &scenario, const char *place, const char *what);

/* With a variant its name is added to the scenario's: "name.variant". */
gboolean ScenarioLoadFile(const std::string &path, Scenario *scenario, std::string *error,
                          const std::string &variant = "");

#endif /* HOST_SCENARIO_H */
