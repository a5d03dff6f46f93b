/*
 * scenario.cpp --
 *
 *    Every member is checked for its type and every unknown member is refused, so a typo in
 *    a scenario is an error with its place rather than an expectation silently not checked.
 */

#include "scenario.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include "jsonread/jsonRead.h"
#include "textUtil.h"
#include "winsim/winsim.h"

// Turns a scenario's JSON text into a Scenario, or into one refusal that names its place.
// ScenarioParse runs the steps in a fixed order over one Parser: the chosen variant first rewrites
// expectations in the JSON tree and yields a machine overlay, then the machine is put together and
// its disks counted, then the host settings and the events are read against that disk count and
// the thread pool in force. A step that returns false ends the chain. The source noted for a
// machine member lets ScenarioMachineRefusal point a later refusal back at the text it came from.
JsonPtr JsonAdopt(JsonNode *node)
{
   return JsonPtr(node, [](JsonNode *n) {
      if (n != NULL) {
         json_node_unref(n);
      }
   });
}

namespace {

struct KindName {
   EventKind kind;
   const char *name;
};

// ParseEvent offers these names in table order and uses the chosen index to look the kind up here
// again: "capabilities" gives index 1 and so EventKind::Capabilities. A new kind needs a row here,
// a case in ParseArguments and, if it takes arguments, a case in EventMembers.
const KindName kKinds[] = {
   { EventKind::Load, "load" },
   { EventKind::Capabilities, "capabilities" },
   { EventKind::Reload, "reload" },
   { EventKind::SetOption, "setOption" },
   { EventKind::ServiceControl, "serviceControl" },
   { EventKind::Shutdown, "shutdown" },
   { EventKind::Restart, "restart" },
   { EventKind::Reboot, "reboot" },
   { EventKind::Fault, "fault" },
   { EventKind::Hypervisor, "hypervisor" },
   { EventKind::SetDisk, "setDisk" },
   { EventKind::RunPool, "runPool" },
   { EventKind::PowerLoss, "powerLoss" },
};

struct PoolName {
   PoolOffer offer;
   const char *name;
};

// PoolNames() lists the names in this order and ParsePool takes kPools[index] for the choice, so
// "hold" is index 1 in both. "null" and "absent" are two different offers.
const PoolName kPools[] = {
   { PoolOffer::Run, "run" },       { PoolOffer::Hold, "hold" },     { PoolOffer::Refuse, "refuse" },
   { PoolOffer::Null, "null" },     { PoolOffer::Absent, "absent" },
};

/* The parse position: the reading (places and the first refusal) and what follows the events. */
struct Parser {
   JsonRead read;
   // Stays 0 until ParseMachine has counted the "disks" array. DiskIndex compares against it, so
   // the machine must be parsed before the events.
   guint diskCount = 0;               /* disks the machine has */
   // ParseHost sets it, and a restart or reboot with a "threadPool" of its own changes it for the
   // events after it; one without keeps the pool that was in force. ParseArguments reads it to
   // decide whether "runPool" makes sense.
   PoolOffer pool = PoolOffer::Run;   /* the pool offered at the current load */

   std::string source;                           /* the scenario's name in messages */
   // Shared rather than copied: each machine member taken from the scenario's inline "machine"
   // keeps a pointer to this text, and the pointers outlive the Parser inside the Scenario.
   std::shared_ptr<const std::string> text;      /* and its text */
   // Keyed by the top-level member of the machine, such as "disks". A later writer of the same
   // member overwrites the entry, and a variant's overlay removes it.
   std::map<std::string, MachineSource> machineSources;

   // Callers hand the result on as their own, as in `return p.Fail(...)`, so a refusal travels up
   // through the && chains to ScenarioParse.
   bool Fail(const JsonAt &at, const std::string &what) { return JsonReadFail(&read, at, what); }
   bool FailIn(const JsonAt &at, const std::string &message) { return JsonReadFailIn(&read, at, message); }
};

/* An optional text member; a required one refuses "missing". */
bool GetText(Parser &p, const JsonAt &object, const char *name, bool required, std::string *out)
{
   JsonAt at = JsonReadMember(object, name);
   return required ? JsonReadText(&p.read, at, out) : JsonReadOptionalText(&p.read, at, out);
}

bool GetBool(Parser &p, const JsonAt &object, const char *name, bool *out)
{
   return JsonReadOptionalBool(&p.read, JsonReadMember(object, name), out);
}

// The range given to the reader is that of guint, so the cast back from gint64 cannot cut off an
// accepted value. `value` starts as *out, so a default the caller put there goes in before an
// optional member is read.
bool GetUint(Parser &p, const JsonAt &object, const char *name, bool required, guint *out)
{
   JsonAt at = JsonReadMember(object, name);
   gint64 value = *out;
   bool ok = required ? JsonReadInteger(&p.read, at, 0, G_MAXUINT32, &value)
                      : JsonReadOptionalInteger(&p.read, at, 0, G_MAXUINT32, &value);
   *out = (guint)value;
   return ok;
}

// Tells an absent member from one that holds the default value: "offline": false and no "offline"
// at all leave the same bool behind, and just this test keeps them apart.
bool Has(const JsonAt &object, const char *name)
{
   return JsonReadPresent(JsonReadMember(object, name));
}

// Parses the text as a trial and throws the key file away. The caller keeps the text itself; the
// gain is that a bad configuration is refused here, at its place in the scenario, and not in the
// middle of a run.
bool CheckConfig(Parser &p, const JsonAt &at, const std::string &text)
{
   GError *gerror = NULL;
   GKeyFile *config = HostParseConfig(text, &gerror);
   if (config == NULL) {
      std::string what = std::string("not a valid configuration: ") + gerror->message;
      g_error_free(gerror);
      return p.Fail(at, what);
   }
   g_key_file_free(config);
   return true;
}

/* Runs `each` on every element of an array of objects that have only the known members. */
bool EachObject(Parser &p, const JsonAt &array, const std::vector<const char *> &known,
                const std::function<bool(const JsonAt &item)> &each)
{
   // The check for unknown members comes before `each`, so a callback can rely on its item being
   // an object with no member outside `known`.
   return JsonReadArray(&p.read, array, [&](const JsonAt &item) {
      return JsonReadObject(&p.read, item, known) && each(item);
   });
}

/* A name of the machine's call log. Refuses an unknown one with the nearest known names. */
bool CheckOperation(Parser &p, const JsonAt &at, const std::string &operation)
{
   if (winsim_operation_known(operation.c_str())) {
      return true;
   }
   std::string what = "unknown operation '" + operation + "'";
   char *near = winsim_operation_suggest(operation.c_str());
   if (near != NULL) {
      // The suggestion arrives as one string with " or " between the names. Two names A and B in
      // it come out as: did you mean "A" or "B"? The split array and the string are separate
      // allocations, and each is freed on its own.
      gchar **names = g_strsplit(near, " or ", -1);
      what += "; did you mean ";
      for (guint i = 0; names[i] != NULL; i++) {
         what += std::string(i == 0 ? "" : " or ") + "\"" + names[i] + "\"";
      }
      what += "?";
      g_strfreev(names);
   } else {
      what += " (the machine counts no call of that name)";
   }
   g_free(near);
   return p.Fail(at, what);
}

const std::vector<const char *> kLevels = { "debug", "info", "message", "warning", "critical", "error" };

/* What a list of log lines may hold besides "level", "text" and "contains". */
enum class LineForm { Plain, WithThread, WithCount };

// Fills one expected line. `form` says whether "thread" is looked at: with Plain it is skipped,
// since ParseLogList does not list it among the known members there either.
bool ParseLine(Parser &p, const JsonAt &at, bool levelRequired, LineForm form, LogExpect *expect)
{
   JsonAt level = JsonReadMember(at, "level");
   size_t index = 0;
   // A line without "level" matches at any level. Where the level is required, the absent member
   // still goes to JsonReadChoice below, so the refusal carries the place of "level".
   expect->anyLevel = !JsonReadPresent(level);
   // The chosen index stands for a name in kLevels, and TextLevelFromName turns that name into the
   // log level. When the level is absent and not required, neither call runs and expect->level
   // keeps its default.
   if ((JsonReadPresent(level) || levelRequired) &&
       (!JsonReadChoice(&p.read, level, kLevels, &index) || !TextLevelFromName(kLevels[index], &expect->level))) {
      return false;
   }
   bool hasText = Has(at, "text");
   bool hasPart = Has(at, "contains");
   // Equal flags mean both members or neither. "text" asks for the whole line and "contains" for a
   // part of it, so with both there would be two answers to how the line is compared.
   if (hasText == hasPart) {
      return p.Fail(at, "expected exactly one of \"text\" and \"contains\"");
   }
   expect->contains = hasPart;
   if (!GetText(p, at, hasPart ? "contains" : "text", true, &expect->text)) {
      return false;
   }
   JsonAt thread = JsonReadMember(at, "thread");
   if (form == LineForm::Plain || !JsonReadPresent(thread)) {
      return true;
   }
   if (!JsonReadChoice(&p.read, thread, { "main", "pool" }, &index)) {
      return false;
   }
   // The index follows the order of the choices above: 0 is "main", 1 is "pool". Without a
   // "thread" member the function has returned already and the default of LogExpect stands.
   expect->thread = index == 0 ? LogExpect::MAIN : LogExpect::POOL;
   return true;
}

bool ParseLogList(Parser &p, const JsonAt &list, bool levelRequired, LineForm form, std::vector<LogExpect> *out)
{
   std::vector<const char *> known = { "level", "text", "contains", "thread" };
   std::vector<const char *> plain = { "level", "text", "contains" };
   return EachObject(p, list, form == LineForm::Plain ? plain : known, [&](const JsonAt &at) {
      LogExpect expect;
      if (!ParseLine(p, at, levelRequired, form, &expect)) {
         return false;
      }
      out->push_back(expect);
      return true;
   });
}

bool ParseCountList(Parser &p, const JsonAt &list, std::vector<CountExpect> *out)
{
   return EachObject(p, list, { "level", "text", "contains", "thread", "count" }, [&](const JsonAt &at) {
      CountExpect expect;
      // "count" is required here, and 0 is in range: a count of 0 says that the line must not
      // appear.
      if (!ParseLine(p, at, false, LineForm::WithCount, &expect.line) || !GetUint(p, at, "count", true, &expect.count)) {
         return false;
      }
      out->push_back(expect);
      return true;
   });
}

// Serves both "calls" and "noCalls". The operation's name is checked against the machine's known
// names, because a misspelt one under "noCalls" would otherwise hold in every run.
bool ParseCallList(Parser &p, const JsonAt &list, std::vector<CallExpect> *out)
{
   return EachObject(p, list, { "operation", "contains" }, [&](const JsonAt &at) {
      CallExpect expect;
      // Kept beside the text because an absent "contains" and an empty one both leave
      // expect.contains empty.
      expect.hasContains = Has(at, "contains");
      if (!GetText(p, at, "operation", true, &expect.operation) ||
          !CheckOperation(p, JsonReadMember(at, "operation"), expect.operation) ||
          !GetText(p, at, "contains", false, &expect.contains)) {
         return false;
      }
      out->push_back(expect);
      return true;
   });
}

bool ParseRpcList(Parser &p, const JsonAt &list, std::vector<RpcExpect> *out)
{
   return EachObject(p, list, { "text", "length" }, [&](const JsonAt &at) {
      RpcExpect expect;
      guint length = 0;
      if (!GetText(p, at, "text", true, &expect.text) || !GetUint(p, at, "length", false, &length)) {
         return false;
      }
      // A length of 0 is a real expectation, so its presence is noted apart from the number, which
      // is 0 for an absent member too.
      expect.hasLength = Has(at, "length");
      expect.length = length;
      out->push_back(expect);
      return true;
   });
}

// Checks the shape: known members and an "index" that is a number in range. The other members'
// values are not looked at here, and the index is not held against p.diskCount. ParseExpect keeps
// the list as JSON once this returns true.
bool ParseDiskList(Parser &p, const JsonAt &list)
{
   return EachObject(p, list,
                     { "index", "offline", "readOnly", "offlineReason", "busType", "address", "parentBus",
                       "parentAddress", "path", "instanceId", "adapter", "present" },
                     [&](const JsonAt &at) {
                        guint index = 0;
                        return GetUint(p, at, "index", true, &index);
                     });
}

// Checks one entry of "registry" without storing it; ParseExpect copies the whole list as JSON
// afterwards. Of a value just "name" is read here, and each element of "absent" must be a text.
bool ParseRegistryKey(Parser &p, const JsonAt &at)
{
   std::string key;
   // A key is expected to exist unless the entry says "exists": false.
   bool exists = true;
   if (!GetText(p, at, "key", true, &key) || !GetBool(p, at, "exists", &exists)) {
      return false;
   }
   JsonAt values = JsonReadMember(at, "values");
   if (JsonReadPresent(values) && !EachObject(p, values, { "name", "type", "data", "hex" }, [&](const JsonAt &value) {
          std::string name;
          return GetText(p, value, "name", true, &name);
       })) {
      return false;
   }
   JsonAt absent = JsonReadMember(at, "absent");
   if (JsonReadPresent(absent) && !JsonReadArray(&p.read, absent, [&](const JsonAt &item) {
          std::string name;
          return JsonReadText(&p.read, item, &name);
       })) {
      return false;
   }
   // {"key": K, "exists": false, "values": [...]} contradicts itself, and so does one with
   // "absent": a key that is not there can hold neither a value to compare nor one to miss.
   if (!exists && (JsonReadPresent(values) || JsonReadPresent(absent))) {
      return p.Fail(at, "a key expected absent has no values to check");
   }
   return true;
}

/* `hasBoot`: the event starts the machine, so "bootDisks" means something beside it. */
bool ParseExpect(Parser &p, const JsonAt &at, bool hasBoot, Expectations *out)
{
   // Set before the early return, so that expectations left out altogether still know where they
   // would have stood.
   out->place = at.place;
   if (!JsonReadPresent(at)) {
      return true;
   }
   if (!JsonReadObject(&p.read, at,
                       { "log", "noLog", "inOrder", "exactly", "count", "calls", "noCalls", "rpc", "result", "disks",
                         "bootDisks", "machine", "registry", "open" })) {
      return false;
   }
   struct LogList {
      const char *name;
      bool levelRequired;
      std::vector<LogExpect> *list;
   };
   // The four lists share one form and differ in whether a level is required: just "log" demands
   // it. The pointers lead into *out, so ParseLogList appends to the right member directly.
   for (const LogList &l : { LogList{ "log", true, &out->logs }, LogList{ "noLog", false, &out->noLogs },
                             LogList{ "inOrder", false, &out->inOrder }, LogList{ "exactly", false, &out->exactly } }) {
      JsonAt member = JsonReadMember(at, l.name);
      if (JsonReadPresent(member) && !ParseLogList(p, member, l.levelRequired, LineForm::WithThread, l.list)) {
         return false;
      }
   }
   // An empty "exactly" list is still an expectation, namely that no line appears, while a missing
   // one expects nothing. The vector is empty in both cases, hence the flag; hasRpc and hasOpen
   // serve the same purpose.
   out->hasExactly = Has(at, "exactly");
   JsonAt member = JsonReadMember(at, "count");
   if (JsonReadPresent(member) && !ParseCountList(p, member, &out->counts)) {
      return false;
   }
   member = JsonReadMember(at, "calls");
   if (JsonReadPresent(member) && !ParseCallList(p, member, &out->calls)) {
      return false;
   }
   member = JsonReadMember(at, "noCalls");
   if (JsonReadPresent(member) && !ParseCallList(p, member, &out->noCalls)) {
      return false;
   }
   member = JsonReadMember(at, "rpc");
   out->hasRpc = JsonReadPresent(member);
   if (out->hasRpc && !ParseRpcList(p, member, &out->rpc)) {
      return false;
   }
   member = JsonReadMember(at, "result");
   if (JsonReadPresent(member)) {
      // The parsed tree is released at the end of ScenarioParse. json_node_copy gives a node of
      // our own that holds a reference to any object or array inside, so what is kept here
      // outlives the tree.
      out->result = JsonAdopt(json_node_copy(member.node));
   }
   member = JsonReadMember(at, "disks");
   if (JsonReadPresent(member)) {
      if (!ParseDiskList(p, member)) {
         return false;
      }
      out->disks = JsonAdopt(json_node_copy(member.node));
   }
   member = JsonReadMember(at, "bootDisks");
   if (JsonReadPresent(member)) {
      // Refused rather than ignored: ParseEvent passes hasBoot for restart and reboot alone, and
      // the scenario's closing "expect" gets false, so elsewhere nothing would ever be compared
      // with the list.
      if (!hasBoot) {
         return p.Fail(member, "only a restart or a reboot has disks at boot");
      }
      if (!ParseDiskList(p, member)) {
         return false;
      }
      out->bootDisks = JsonAdopt(json_node_copy(member.node));
   }
   member = JsonReadMember(at, "machine");
   if (JsonReadPresent(member)) {
      // Its members are not checked at this point; they go on as JSON. That it is an object is the
      // one thing settled here.
      if (!JSON_NODE_HOLDS_OBJECT(member.node)) {
         return p.Fail(member, "expected an object");
      }
      out->machine = JsonAdopt(json_node_copy(member.node));
   }
   member = JsonReadMember(at, "registry");
   if (JsonReadPresent(member)) {
      if (!EachObject(p, member, { "key", "exists", "values", "absent" },
                      [&](const JsonAt &key) { return ParseRegistryKey(p, key); })) {
         return false;
      }
      out->registry = JsonAdopt(json_node_copy(member.node));
   }
   guint open = 0;
   out->hasOpen = Has(at, "open");
   if (!GetUint(p, at, "open", false, &open)) {
      return false;
   }
   out->open = (int)open;
   return true;
}

bool ParseAnswer(Parser &p, const JsonAt &at, HypervisorAnswer *answer)
{
   // Parallel to the choices "empty", "reply", "fail" below: the index of the chosen name picks
   // the kind, so "fail" (2) gives FAIL. Both lists must change together.
   static const HypervisorAnswer::Kind kinds[] = { HypervisorAnswer::EMPTY, HypervisorAnswer::REPLY,
                                                   HypervisorAnswer::FAIL };
   size_t index = 0;
   if (!JsonReadChoice(&p.read, JsonReadMember(at, "answer"), { "empty", "reply", "fail" }, &index) ||
       !GetText(p, at, "text", false, &answer->text)) {
      return false;
   }
   answer->kind = kinds[index];
   // The test is on the text's content, so "text": "" beside "answer": "empty" passes. A reply or
   // a failure may come with a text or without one.
   if (answer->kind == HypervisorAnswer::EMPTY && !answer->text.empty()) {
      return p.Fail(JsonReadMember(at, "text"), "an empty answer has no text");
   }
   return true;
}

std::vector<const char *> PoolNames()
{
   std::vector<const char *> names;
   for (const PoolName &entry : kPools) {
      names.push_back(entry.name);
   }
   return names;
}

/* An optional "threadPool" member; it becomes the pool of the loads that follow. */
bool ParsePool(Parser &p, const JsonAt &object, bool *has, PoolOffer *offer)
{
   JsonAt at = JsonReadMember(object, "threadPool");
   size_t index = 0;
   *has = JsonReadPresent(at);
   if (!*has) {
      return true;
   }
   if (!JsonReadChoice(&p.read, at, PoolNames(), &index)) {
      return false;
   }
   *offer = kPools[index].offer;
   p.pool = *offer;
   return true;
}

// Indices count from 0: a machine with 2 disks takes 0 and 1, and index 2 is refused with "no disk
// 2: the machine has 2".
bool DiskIndex(Parser &p, const JsonAt &at, guint index)
{
   if (index < p.diskCount) {
      return true;
   }
   return p.Fail(at, "no disk " + std::to_string(index) + ": the machine has " + std::to_string(p.diskCount));
}

/* "disk:N" for a disk of the machine, or a key path below HKEY_LOCAL_MACHINE. */
bool CheckTarget(Parser &p, const JsonAt &at, const std::string &target)
{
   if (g_str_has_prefix(target.c_str(), "disk:")) {
      const char *digits = target.c_str() + 5;
      char *end = NULL;
      guint64 index = g_ascii_strtoull(digits, &end, 10);
      // g_ascii_strtoull skips leading blanks and takes a sign, so the first character must be a
      // digit itself. *end catches a tail, as in "disk:1x". A number too large for 64 bits comes
      // back as G_MAXUINT64 and fails the range test, which also makes the cast to guint below
      // exact.
      if (!g_ascii_isdigit(*digits) || *end != '\0' || index > G_MAXUINT32) {
         return p.Fail(at, "expected \"disk:N\" with N a disk index");
      }
      return DiskIndex(p, at, (guint)index);
   }
   // The test for an empty text must stay first, since back() on an empty string is undefined. The
   // rest refuses a backslash at either end, a doubled one inside, and a path that names its root
   // key, in upper or lower case.
   if (target.empty() || target[0] == '\\' || target.back() == '\\' || target.find("\\\\") != std::string::npos ||
       g_ascii_strncasecmp(target.c_str(), "HKEY_", 5) == 0 || g_ascii_strncasecmp(target.c_str(), "HKLM", 4) == 0) {
      return p.Fail(at, "expected \"disk:N\" or a key path relative to HKEY_LOCAL_MACHINE, such as "
                        "\"SOFTWARE\\Korvane, Inc.\"");
   }
   return true;
}

// Which of the two attributes to touch is noted apart from their values: {"index": 0, "offline":
// false} brings disk 0 online and leaves readOnly alone.
bool ParseSetDisk(Parser &p, const JsonAt &at, Event *event)
{
   event->setsOffline = Has(at, "offline");
   event->setsReadOnly = Has(at, "readOnly");
   if (!GetUint(p, at, "index", true, &event->disk) || !DiskIndex(p, JsonReadMember(at, "index"), event->disk) ||
       !GetBool(p, at, "offline", &event->offline) || !GetBool(p, at, "readOnly", &event->readOnly)) {
      return false;
   }
   if (!event->setsOffline && !event->setsReadOnly) {
      return p.Fail(at, "expected \"offline\", \"readOnly\" or both");
   }
   return true;
}

// A fault comes in three forms, tried in this order: "clear" takes back and stands alone; "call"
// picks a call by its number in the whole run; otherwise "operation" is required and "nth" and
// "target" narrow it down. Each form refuses the members that would have no effect in it.
bool ParseFault(Parser &p, const JsonAt &at, Event *event)
{
   if (!GetBool(p, at, "clear", &event->clear)) {
      return false;
   }
   // "clear": false counts as if it were not there: the check of the other forms goes on, and an
   // operation is then required.
   if (event->clear) {
      for (const char *name : { "operation", "nth", "code", "persistent", "target", "call" }) {
         if (Has(at, name)) {
            return p.Fail(JsonReadMember(at, name), "a fault with \"clear\" takes no other arguments");
         }
      }
      return true;
   }
   if (Has(at, "call")) {
      /* The kth call of the whole run, when it is the operation given (any without one). */
      for (const char *name : { "nth", "persistent", "target" }) {
         if (Has(at, name)) {
            return p.Fail(JsonReadMember(at, name), "a fault on a call of the run takes only \"code\" and \"operation\"");
         }
      }
      JsonAt operation = JsonReadMember(at, "operation");
      if (!GetUint(p, at, "call", true, &event->call) || !GetUint(p, at, "code", true, &event->code) ||
          !GetText(p, at, "operation", false, &event->operation) ||
          (Has(at, "operation") && !CheckOperation(p, operation, event->operation))) {
         return false;
      }
      // These two codes would let the chosen call go through, and the event would then test
      // nothing. The test belongs to the "call" form; the "operation" form below has none like it.
      if (event->code == 0 || event->code == WINSIM_FAULT_LAST_ERROR_KEPT) {
         return p.Fail(JsonReadMember(at, "code"), "expected a code that fails the call");
      }
      return event->call >= 1 ? true : p.Fail(JsonReadMember(at, "call"), "expected 1 or more");
   }
   JsonAt operation = JsonReadMember(at, "operation");
   if (!GetText(p, at, "operation", true, &event->operation) || !GetUint(p, at, "nth", false, &event->nth) ||
       !GetUint(p, at, "code", true, &event->code) || !GetBool(p, at, "persistent", &event->persistent)) {
      return false;
   }
   if (event->operation.empty()) {
      return p.Fail(operation, "expected an operation name");
   }
   // The target is held against the machine's disks, so "disk:3" on a machine with 2 disks is
   // refused while the scenario is read and not left as a fault that can never strike.
   if (!CheckOperation(p, operation, event->operation) || !GetText(p, at, "target", false, &event->target) ||
       (Has(at, "target") && !CheckTarget(p, JsonReadMember(at, "target"), event->target))) {
      return false;
   }
   // Calls are counted from 1, so nth 0 would name no call.
   return event->nth >= 1 ? true : p.Fail(JsonReadMember(at, "nth"), "expected 1 or more");
}

/* The members of each event kind besides "event", "note" and "expect". */
std::vector<const char *> EventMembers(EventKind kind)
{
   std::vector<const char *> members = { "event", "note", "expect" };
   std::vector<const char *> more;
   switch (kind) {
   case EventKind::Restart:
   case EventKind::Reboot:
      more = { "threadPool" };
      break;
   case EventKind::SetDisk:
      more = { "index", "offline", "readOnly" };
      break;
   case EventKind::Capabilities:
      more = { "set" };
      break;
   case EventKind::Reload:
      more = { "config" };
      break;
   case EventKind::SetOption:
      more = { "name", "value" };
      break;
   case EventKind::ServiceControl:
      more = { "code", "eventType" };
      break;
   case EventKind::Fault:
      more = { "operation", "nth", "code", "persistent", "target", "clear", "call" };
      break;
   case EventKind::PowerLoss:
      more = { "call" };
      break;
   case EventKind::Hypervisor:
      more = { "answer", "text" };
      break;
   default:
      break;
   }
   members.insert(members.end(), more.begin(), more.end());
   return members;
}

/* The arguments of one event kind; `loaded` follows the plug-in through the list. */
bool ParseArguments(Parser &p, const JsonAt &at, Event *event, bool *loaded)
{
   if (!JsonReadObject(&p.read, at, EventMembers(event->kind))) {
      return false;
   }
   switch (event->kind) {
   case EventKind::Load:
      if (*loaded) {
         return p.Fail(at, "the plug-in is loaded already (restart and reboot load it again)");
      }
      *loaded = true;
      return true;
   case EventKind::Shutdown:
      return true;
   case EventKind::Restart:
   case EventKind::Reboot:
      *loaded = true;
      return ParsePool(p, at, &event->hasPool, &event->pool);
   case EventKind::RunPool:
      // Judged by the pool in force at this point of the list, not by the one the host began with,
      // so the events must be parsed in their order.
      if (p.pool != PoolOffer::Hold) {
         return p.Fail(at, "only a pool that holds its tasks (\"threadPool\": \"hold\") is told to run them");
      }
      return true;
   case EventKind::SetDisk:
      return ParseSetDisk(p, at, event);
   case EventKind::Capabilities:
      return GetBool(p, at, "set", &event->set);
   case EventKind::Reload:
      return GetText(p, at, "config", true, &event->config) &&
             CheckConfig(p, JsonReadMember(at, "config"), event->config);
   case EventKind::SetOption:
      return GetText(p, at, "name", true, &event->name) && GetText(p, at, "value", true, &event->value);
   case EventKind::ServiceControl:
      return GetUint(p, at, "code", true, &event->code) && GetUint(p, at, "eventType", false, &event->eventType);
   case EventKind::Fault:
      return ParseFault(p, at, event);
   case EventKind::Hypervisor:
      return ParseAnswer(p, at, &event->answer);
   case EventKind::PowerLoss:
      if (!GetUint(p, at, "call", true, &event->call)) {
         return false;
      }
      return event->call >= 1 ? true : p.Fail(JsonReadMember(at, "call"), "expected 1 or more");
   }
   // Reached by a kind that has no case above. It records no refusal, so a new kind must get its
   // own case.
   return false;
}

bool ParseEvent(Parser &p, const JsonAt &at, Event *event, bool *loaded)
{
   std::vector<const char *> kinds;
   for (const KindName &k : kKinds) {
      kinds.push_back(k.name);
   }
   size_t index = 0;
   // Tested before "event" is read, so that an element such as 5 is refused as not being an object
   // instead of for a member it cannot have.
   if (JsonReadPresent(at) && !JSON_NODE_HOLDS_OBJECT(at.node)) {
      return p.Fail(at, "expected an object");
   }
   if (!JsonReadChoice(&p.read, JsonReadMember(at, "event"), kinds, &index)) {
      return false;
   }
   event->kind = kKinds[index].kind;
   event->place = at.place;
   // The arguments come before the expectations, so when both are wrong the refusal is about the
   // arguments. "bootDisks" is allowed for the two kinds named below, which start the machine
   // again.
   return GetText(p, at, "note", false, &event->note) && ParseArguments(p, at, event, loaded) &&
          ParseExpect(p, JsonReadMember(at, "expect"),
                      event->kind == EventKind::Restart || event->kind == EventKind::Reboot, &event->expect);
}

bool ParseHost(Parser &p, const JsonAt &at, HostSettings *host)
{
   // Without a "host" nothing is touched: the settings keep their defaults and p.pool stays at
   // Run.
   if (!JsonReadPresent(at)) {
      return true;
   }
   if (!JsonReadObject(&p.read, at, { "container", "inVirtualMachine", "config", "threadPool" }) ||
       !GetText(p, at, "container", false, &host->containerName) ||
       !GetBool(p, at, "inVirtualMachine", &host->inVirtualMachine) ||
       !GetText(p, at, "config", false, &host->configText) ||
       !CheckConfig(p, JsonReadMember(at, "config"), host->configText)) {
      return false;
   }
   bool hasPool = false;
   // Set before ParsePool, which leaves the offer alone when "threadPool" is absent. The
   // assignment to p.pool further down then brings both to the same value in either case.
   host->pool = PoolOffer::Run;
   if (!ParsePool(p, at, &hasPool, &host->pool)) {
      return false;
   }
   p.pool = host->pool;
   return true;
}

/* A machine's "registryFiles" that are relative, taken from `folder`: the run reads them elsewhere. */
void RegistryFilesFrom(JsonObject *machine, const std::string &folder)
{
   JsonNode *files = json_object_get_member(machine, "registryFiles");
   if (files == NULL || !JSON_NODE_HOLDS_ARRAY(files)) {
      return;
   }
   JsonArray *list = json_node_get_array(files);
   for (guint i = 0; i < json_array_get_length(list); i++) {
      JsonNode *item = json_array_get_element(list, i);
      if (JSON_NODE_HOLDS_VALUE(item) && json_node_get_value_type(item) == G_TYPE_STRING &&
          !g_path_is_absolute(json_node_get_string(item))) {
         char *path = g_build_filename(folder.c_str(), json_node_get_string(item), NULL);
         json_node_set_string(item, path);
         g_free(path);
      }
   }
}

/* The machine file named by "machineFile", as an object node. */
bool ReadMachineFile(Parser &p, const JsonAt &root, const std::string &baseDir, JsonPtr *out)
{
   std::string name;
   JsonAt at = JsonReadMember(root, "machineFile");
   if (!JsonReadText(&p.read, at, &name)) {
      return false;
   }
   // A relative name counts from the scenario's own folder, not from the working directory, so a
   // scenario can be run from anywhere.
   char *path = g_path_is_absolute(name.c_str()) ? g_strdup(name.c_str())
                                                 : g_build_filename(baseDir.c_str(), name.c_str(), NULL);
   char *contents = NULL;
   gsize length = 0;
   GError *gerror = NULL;
   bool ok = g_file_get_contents(path, &contents, &length, &gerror) != FALSE;
   char *folder = g_path_get_dirname(path);
   std::string machineFolder = folder;
   std::string file = path;
   g_free(folder);
   g_free(path);
   if (!ok) {
      std::string what = gerror->message;
      g_error_free(gerror);
      return p.Fail(at, what);
   }
   /* A refusal of the machine file's text names that file alone. */
   std::string refusal;
   // The machine file is parsed with a nesting limit and a name of its own, so the refusal carries
   // a position in that file. FailIn takes it as a finished message, where Fail would describe a
   // place in the scenario.
   JsonNode *top = JsonReadParse(contents, length, file, WINSIM_MACHINE_FILE_NESTING_LIMIT, &refusal);
   if (top == NULL) {
      g_free(contents);
      return p.FailIn(at, refusal);
   }
   ok = JSON_NODE_HOLDS_OBJECT(top);
   if (ok) {
      *out = JsonAdopt(top);
      // The text is copied before `contents` is freed, and the entries below share it. Their empty
      // place says that the member sits at the top of its file, so "disks[1]" is found there under
      // just that path.
      auto fileText = std::make_shared<const std::string>(contents, length);
      GList *members = json_object_get_members(json_node_get_object(top));
      for (GList *m = members; m != NULL; m = m->next) {
         p.machineSources[static_cast<const char *>(m->data)] = MachineSource{ file, fileText, "" };
      }
      g_list_free(members);
      RegistryFilesFrom(json_node_get_object(out->get()), machineFolder);
   } else {
      json_node_unref(top);
   }
   g_free(contents);
   return ok || p.FailIn(at, file + ": expected a machine file (an object)");
}

/* Members of `overlay` into `target`: an object into an object member by member, anything else replaces. */
void MergeInto(JsonObject *target, JsonObject *overlay)
{
   GList *members = json_object_get_members(overlay);
   for (GList *m = members; m != NULL; m = m->next) {
      const char *name = static_cast<const char *>(m->data);
      JsonNode *over = json_object_get_member(overlay, name);
      JsonNode *have = json_object_get_member(target, name);
      if (have != NULL && JSON_NODE_HOLDS_OBJECT(have) && JSON_NODE_HOLDS_OBJECT(over)) {
         // A new object is built instead of changing `have`: json_node_copy adds a reference and
         // does not copy the object inside, so writing into it would also change the tree it was
         // taken from. json_object_set_object_member takes over the reference to `merged`.
         JsonObject *merged = json_object_new();
         MergeInto(merged, json_node_get_object(have));
         MergeInto(merged, json_node_get_object(over));
         json_object_set_object_member(target, name, merged);
      } else {
         json_object_set_member(target, name, json_node_copy(over));
      }
   }
   g_list_free(members);
}

/*
 * The machine text: the file, the inline object, or the file with the inline members replacing
 * its own; then a variant's `overlay` merged in.
 */
bool ParseMachine(Parser &p, const JsonAt &root, const std::string &baseDir, JsonObject *overlay, std::string *text)
{
   JsonAt machine = JsonReadMember(root, "machine");
   if (JsonReadPresent(machine) && !JSON_NODE_HOLDS_OBJECT(machine.node)) {
      return p.Fail(machine, "expected an object");
   }
   JsonPtr whole;
   if (Has(root, "machineFile")) {
      if (!ReadMachineFile(p, root, baseDir, &whole)) {
         return false;
      }
   } else {
      JsonObject *empty = json_object_new();
      whole = JsonAdopt(json_node_init_object(json_node_alloc(), empty));
      json_object_unref(empty);   /* the node holds its own reference */
   }
   // Inline members replace those of the machine file whole, one level deep: "storage" here drops
   // the file's "storage" with all it held. A variant's overlay, merged in further down, goes
   // deeper and keeps what it does not name.
   if (JsonReadPresent(machine)) {
      JsonObject *inlineMachine = json_node_get_object(machine.node);
      JsonObject *target = json_node_get_object(whole.get());
      GList *members = json_object_get_members(inlineMachine);
      for (GList *m = members; m != NULL; m = m->next) {
         const char *name = static_cast<const char *>(m->data);
         json_object_set_member(target, name, json_node_copy(json_object_get_member(inlineMachine, name)));
         p.machineSources[name] = MachineSource{ p.source, p.text, "machine" };
      }
      g_list_free(members);
   }
   if (overlay != NULL) {
      MergeInto(json_node_get_object(whole.get()), overlay);
      GList *members = json_object_get_members(overlay);
      for (GList *m = members; m != NULL; m = m->next) {
         // A merged member may come partly from the file and partly from the variant, so no single
         // text shows it. With the entry gone, ScenarioMachineRefusal names the scenario and the
         // path without a position.
         p.machineSources.erase(static_cast<const char *>(m->data));
      }
      g_list_free(members);
   }
   /* What is relative still came from the scenario itself. */
   RegistryFilesFrom(json_node_get_object(whole.get()), baseDir);
   JsonNode *disks = json_object_get_member(json_node_get_object(whole.get()), "disks");
   // Counted after the merge, so that a variant which brings its own disks also sets the range for
   // the events. Without a "disks" array the count is 0, and DiskIndex then refuses any index.
   p.diskCount = disks != NULL && JSON_NODE_HOLDS_ARRAY(disks) ? json_array_get_length(json_node_get_array(disks)) : 0;
   char *json = json_to_string(whole.get(), FALSE);
   *text = json;
   g_free(json);
   return true;
}

/* What the Wine run cannot give: the names a "requires" list may hold, and why. */
struct Requirement {
   const char *name;
   const char *reason;
};

const Requirement kRequirements[] = {
   { "winsim-faults", "a fault on a call that Wine answers itself (registry, services, files, modules, clock), "
                      "which winsim.dll cannot fail" },
   { "winsim-calls", "expectations on calls that Wine answers itself, which winsim.dll does not log" },
   { "windows-version", "a Windows that Wine cannot report (it reports 10.0, 6.3, 6.2, 6.1 SP1, 6.0 SP2 and 5.2 SP2)" },
   { "registry-files", "a registry laid out from .reg or hive files (registryFiles), which the Win32 back end "
                       "does not read" },
};

/* A list of requirement names from the table, each once, added to *out. */
bool ParseRequires(Parser &p, const JsonAt &at, std::vector<std::string> *out)
{
   if (!JsonReadPresent(at)) {
      return true;
   }
   // Gathered apart from *out so that the search for a repeated name sees this list alone, and not
   // names that were in *out before.
   std::vector<std::string> names;
   bool ok = JsonReadArray(&p.read, at, [&](const JsonAt &item) {
      std::string name;
      if (!JsonReadText(&p.read, item, &name)) {
         return false;
      }
      if (ScenarioRequirementReason(name) == NULL) {
         std::vector<const char *> known;
         std::string list;
         for (const Requirement &r : kRequirements) {
            known.push_back(r.name);
            list += std::string(list.empty() ? "" : ", ") + r.name;
         }
         std::vector<std::string> near = JsonReadNearest(name, known);
         return p.Fail(item, "unknown requirement '" + name + "'" +
                                (near.empty() ? " (known: " + list + ")" : "; did you mean \"" + near[0] + "\"?"));
      }
      for (const std::string &have : names) {
         if (have == name) {
            return p.Fail(item, "'" + name + "' a second time");
         }
      }
      names.push_back(name);
      return true;
   });
   out->insert(out->end(), names.begin(), names.end());
   return ok;
}

/* The machine settings a variant may name without a "machine" of its own. */
struct NamedSetting {
   const char *name;
   const char *machine;    /* JSON merged into the machine */
};

const NamedSetting kSettings[] = {
   { "setAttributesRefused", R"({"storage": {"setAttributesOffline": "refused"}})" },
   { "onlineReasonZero", R"({"storage": {"onlineOfflineReason": 0})" },
   { "serviceAtReboot", R"({"installer": {"preConfigureService": "atReboot"}})" },
   { "imagePathText", R"({"serviceManager": {"imagePathType": "REG_SZ"}})" },
   { "clusteredOnlineAllowed", R"({"storage": {"clusteredOnline": "allowed"}})" },
   { "lateSasDisks", R"({"storage": {"lateSasArrivalMs": 9000}})" },
};

// Exact match, case included. The result points into the static table and needs no freeing; NULL
// means that the name is no setting.
const NamedSetting *FindSetting(const std::string &name)
{
   for (const NamedSetting &setting : kSettings) {
      if (name == setting.name) {
         return &setting;
      }
   }
   return NULL;
}

/* One variant as written: a setting's name, or {"name", "machine", "expect", "events"}. */
struct VariantText {
   std::string name;
   JsonPtr machine;                 /* an object node */
   // This and `events` are borrowed from the scenario's tree, without a reference of their own, so
   // a VariantText must not outlive it. `machine` does hold its own reference, because the overlay
   // is used after the VariantText is gone.
   JsonObject *expect = NULL;
   JsonArray *events = NULL;        /* [{"index", "expect"}] */
   std::vector<std::string> requirements;
};

// The result is an empty pointer when the text does not parse; the reason is not kept.
JsonPtr ParseJsonObject(const char *text)
{
   JsonParser *parser = json_parser_new();
   JsonPtr node;
   if (json_parser_load_from_data(parser, text, -1, NULL)) {
      node = JsonAdopt(json_node_copy(json_parser_get_root(parser)));
   }
   g_object_unref(parser);
   return node;
}

// Checks one variant and notes what it changes, without applying it. The name is settled first,
// because it decides whether a missing "machine" can be filled from kSettings.
bool ParseVariant(Parser &p, const JsonAt &at, guint eventCount, VariantText *out)
{
   bool isObject = JsonReadPresent(at) && JSON_NODE_HOLDS_OBJECT(at.node);
   bool isText = JsonReadPresent(at) && JSON_NODE_HOLDS_VALUE(at.node) &&
                 json_node_get_value_type(at.node) == G_TYPE_STRING;
   std::string description;
   if (!isObject && !isText) {
      return p.Fail(at, "expected a setting's name or an object");
   }
   if (isText) {
      out->name = json_node_get_string(at.node);
   } else if (!JsonReadObject(&p.read, at, { "name", "description", "machine", "expect", "events", "requires" }) ||
              !GetText(p, at, "name", true, &out->name) || !GetText(p, at, "description", false, &description) ||
              !ParseRequires(p, JsonReadMember(at, "requires"), &out->requirements)) {
      return false;
   }
   bool named = true;
   // ASCII letters, digits and '_' alone: ScenarioLoadFile joins the name to the scenario's with a
   // '.', so a dot in it would blur where the variant begins.
   for (char c : out->name) {
      named = named && (g_ascii_isalnum(c) || c == '_');
   }
   if (out->name.empty() || !named) {
      return p.Fail(isObject ? JsonReadMember(at, "name") : at, "expected a name of letters, digits and '_'");
   }
   JsonAt machine = JsonReadMember(at, "machine");
   // A "machine" of its own wins even if the name is also that of a setting; the setting's JSON is
   // then not used. With neither there is nothing to change on the machine, and the variant is
   // refused with the nearest setting as a hint.
   if (JsonReadPresent(machine)) {
      if (!JSON_NODE_HOLDS_OBJECT(machine.node)) {
         return p.Fail(machine, "expected an object");
      }
      out->machine = JsonAdopt(json_node_copy(machine.node));
   } else if (FindSetting(out->name) != NULL) {
      out->machine = ParseJsonObject(FindSetting(out->name)->machine);
   } else {
      std::vector<const char *> known;
      std::string list;
      for (const NamedSetting &setting : kSettings) {
         known.push_back(setting.name);
         list += std::string(list.empty() ? "" : ", ") + setting.name;
      }
      std::vector<std::string> near = JsonReadNearest(out->name, known);
      return p.Fail(at, "'" + out->name + "' is no setting of the machine" +
                           (near.empty() ? " (" + list + "); give it a \"machine\""
                                         : "; did you mean \"" + near[0] + "\"?"));
   }
   JsonAt expect = JsonReadMember(at, "expect");
   if (JsonReadPresent(expect)) {
      if (!JSON_NODE_HOLDS_OBJECT(expect.node)) {
         return p.Fail(expect, "expected an object");
      }
      out->expect = json_node_get_object(expect.node);
   }
   JsonAt events = JsonReadMember(at, "events");
   if (!JsonReadPresent(events)) {
      return true;
   }
   if (!JsonReadArray(&p.read, events, [&](const JsonAt &item) {
          guint index = 0;
          JsonAt itemExpect = JsonReadMember(item, "expect");
          if (!JsonReadObject(&p.read, item, { "index", "expect" }) || !GetUint(p, item, "index", true, &index)) {
             return false;
          }
          // ParseVariants passes this object straight to ReplaceMembers, so its presence and type
          // must be settled here.
          if (!JsonReadPresent(itemExpect) || !JSON_NODE_HOLDS_OBJECT(itemExpect.node)) {
             return p.Fail(itemExpect, JsonReadPresent(itemExpect) ? "expected an object" : "missing");
          }
          // The index counts the scenario's events from 0, so with 4 events index 4 is refused.
          // ParseVariants relies on this when it fetches the element from the array.
          if (index >= eventCount) {
             return p.Fail(JsonReadMember(item, "index"), "no event " + std::to_string(index) +
                                                              ": the scenario has " + std::to_string(eventCount));
          }
          return true;
       })) {
      return false;
   }
   out->events = json_node_get_array(events.node);
   return true;
}

/* Members of `overlay` replace those of the object member `name` of `target` (made when absent). */
void ReplaceMembers(JsonObject *target, const char *name, JsonObject *overlay)
{
   JsonNode *have = json_object_get_member(target, name);
   JsonObject *merged = json_object_new();
   if (have != NULL && JSON_NODE_HOLDS_OBJECT(have)) {
      GList *members = json_object_get_members(json_node_get_object(have));
      for (GList *m = members; m != NULL; m = m->next) {
         const char *member = static_cast<const char *>(m->data);
         json_object_set_member(merged, member, json_node_copy(json_object_get_member(json_node_get_object(have), member)));
      }
      g_list_free(members);
   }
   GList *members = json_object_get_members(overlay);
   for (GList *m = members; m != NULL; m = m->next) {
      const char *member = static_cast<const char *>(m->data);
      json_object_set_member(merged, member, json_node_copy(json_object_get_member(overlay, member)));
   }
   g_list_free(members);
   json_object_set_object_member(target, name, merged);
}

/*
 * Checks every variant; with `wanted` (not "") applies that one to `root`: its expectations
 * replace the scenario's, member by member, and *machine is its machine overlay.
 */
bool ParseVariants(Parser &p, const JsonAt &root, const std::string &wanted, std::vector<std::string> *names,
                   JsonPtr *machine, std::vector<std::string> *requirements)
{
   JsonAt variants = JsonReadMember(root, "variants");
   JsonAt events = JsonReadMember(root, "events");
   guint eventCount = JsonReadPresent(events) && JSON_NODE_HOLDS_ARRAY(events.node)
                         ? json_array_get_length(json_node_get_array(events.node))
                         : 0;
   // Without a wanted variant there is nothing to find. ParseVariant refuses empty names, so ""
   // cannot match a variant by accident in the comparison below.
   bool found = wanted.empty();
   if (JsonReadPresent(variants) && !JsonReadArray(&p.read, variants, [&](const JsonAt &at) {
          VariantText variant;
          if (!ParseVariant(p, at, eventCount, &variant)) {
             return false;
          }
          for (const std::string &name : *names) {
             if (name == variant.name) {
                return p.Fail(at, "a second variant '" + name + "'");
             }
          }
          names->push_back(variant.name);
          if (variant.name != wanted) {
             return true;
          }
          found = true;
          *machine = variant.machine;
          for (const std::string &name : variant.requirements) {
             // The scenario's own requirements are in the list already, so a name that both ask
             // for is added once.
             if (std::find(requirements->begin(), requirements->end(), name) == requirements->end()) {
                requirements->push_back(name);
             }
          }
          if (variant.expect != NULL) {
             ReplaceMembers(json_node_get_object(root.node), "expect", variant.expect);
          }
          for (guint k = 0; variant.events != NULL && k < json_array_get_length(variant.events); k++) {
             JsonObject *item = json_array_get_object_element(variant.events, k);
             guint index = (guint)json_object_get_int_member(item, "index");
             JsonNode *event = json_array_get_element(json_node_get_array(events.node), index);
             // An element that is no object is passed over without a word here; ParseEvent refuses
             // it afterwards with its place.
             if (JSON_NODE_HOLDS_OBJECT(event)) {
                ReplaceMembers(json_node_get_object(event), "expect", json_object_get_object_member(item, "expect"));
             }
          }
          return true;
       })) {
      return false;
   }
   if (found) {
      return true;
   }
   std::vector<const char *> known;
   for (const std::string &name : *names) {
      known.push_back(name.c_str());
   }
   std::vector<std::string> near = JsonReadNearest(wanted, known);
   // `names` holds the variants read above, which serve as suggestions here; with no close one the
   // message ends after the wanted name.
   return p.Fail(variants, "no variant '" + wanted + "'" + (near.empty() ? "" : "; did you mean \"" + near[0] + "\"?"));
}

#ifdef HALLIX_SIM_WINE
/*
 * Wine names the Windows folder C:\windows (GetWindowsDirectory, GetSystemDirectory), where
 * winsim, as many a Windows, says C:\Windows: expected lines take Wine's spelling.
 */
void WineSpelling(std::vector<LogExpect> *lines)
{
   const std::string windows = "C:\\Windows\\";
   for (LogExpect &line : *lines) {
      // Both spellings have the same length and differ in the case of one letter, so positions
      // stay right while replacing. The search is case-sensitive and does not find its own
      // replacement again: "C:\Windows\System32" becomes "C:\windows\System32".
      for (size_t at = line.text.find(windows); at != std::string::npos; at = line.text.find(windows, at + 1)) {
         line.text.replace(at, windows.size(), "C:\\windows\\");
      }
   }
}

void WineSpelling(Expectations *expect)
{
   for (std::vector<LogExpect> *lines : { &expect->logs, &expect->noLogs, &expect->inOrder, &expect->exactly }) {
      WineSpelling(lines);
   }
   for (CountExpect &count : expect->counts) {
      // The line of a count sits inside a CountExpect and not in a list of lines, so it goes
      // through a list of one and back.
      std::vector<LogExpect> one = { count.line };
      WineSpelling(&one);
      count.line = one[0];
   }
}

/*
 * Under Wine only winsim.dll's own calls are logged (the management interface, the device
 * tree, the driver installer): an expectation on any other call would hold or fail whatever the
 * plug-in did, so it needs "winsim-calls". Returns the first such call of the expectations, or "".
 */
std::string WineUnloggedCall(const Expectations &expect)
{
   for (const std::vector<CallExpect> *calls : { &expect.calls, &expect.noCalls }) {
      for (const CallExpect &call : *calls) {
         const std::string &op = call.operation;
         // compare(0, 3, ...) tests the prefix and copes with shorter names. "MI_" and "CM_" calls
         // and DiInstallDriverW pass; the first other name ends the search and is reported with
         // the place of its expectations.
         if (op.compare(0, 3, "MI_") != 0 && op.compare(0, 3, "CM_") != 0 && op != "DiInstallDriverW") {
            return expect.place + ": a call of " + op;
         }
      }
   }
   return "";
}
#endif

} // namespace

// NULL for a name outside the table; ParseRequires uses that as its test for an unknown
// requirement.
const char *ScenarioRequirementReason(const std::string &requirement)
{
   for (const Requirement &r : kRequirements) {
      if (requirement == r.name) {
         return r.reason;
      }
   }
   return NULL;
}

// "?" and not NULL for an unlisted value, so the result can go into a std::string or a message
// without a check.
const char *ScenarioPoolName(PoolOffer offer)
{
   for (const PoolName &entry : kPools) {
      if (entry.offer == offer) {
         return entry.name;
      }
   }
   return "?";
}

const char *ScenarioKindName(EventKind kind)
{
   for (const KindName &k : kKinds) {
      if (k.kind == kind) {
         return k.name;
      }
   }
   return "?";
}

gboolean ScenarioParse(const std::string &text, const std::string &source, const std::string &baseDir,
                       Scenario *scenario, std::string *error, const std::string &variant)
{
   Parser p;
   JsonNode *top = JsonReadParse(text.data(), text.size(), source, kScenarioNestingLimit, error);
   if (top == NULL) {
      return FALSE;
   }
   p.source = source;
   p.text = std::make_shared<const std::string>(text);
   Scenario parsed;
   JsonAt root = JsonReadRoot(top, "");
   // Taken before ParseVariants rewrites the tree and still good afterwards: the events change
   // inside, but the array itself stays. The closing "expect" is looked up after that step
   // instead, since a variant may replace its node.
   JsonAt events = JsonReadMember(root, "events");
   JsonPtr overlay;
   bool loaded = false;
   guint i = 0;
   // The order matters: a variant gives the overlay for ParseMachine and rewrites expectations,
   // the machine gives the disk count, the host gives the pool, and the events need all of these.
   // && stops at the first refusal, so later steps never work on half-read data.
   bool ok = JsonReadObject(&p.read, root,
                            { "name", "description", "machine", "machineFile", "host", "events", "expect", "variants",
                              "requires" }) &&
             GetText(p, root, "name", false, &parsed.name) &&
             GetText(p, root, "description", false, &parsed.description) &&
             ParseRequires(p, JsonReadMember(root, "requires"), &parsed.requirements) &&
             ParseVariants(p, root, variant, &parsed.variants, &overlay, &parsed.requirements) &&
             ParseMachine(p, root, baseDir, overlay ? json_node_get_object(overlay.get()) : NULL,
                          &parsed.machineText) &&
             ParseHost(p, JsonReadMember(root, "host"), &parsed.host) &&
             JsonReadArray(&p.read, events, [&](const JsonAt &at) {
                Event event;
                bool eventOk = ParseEvent(p, at, &event, &loaded);
                parsed.events.push_back(event);
                i++;
                return eventOk;
             }) &&
             ParseExpect(p, JsonReadMember(root, "expect"), false, &parsed.expect);
   // Nothing may use `root`, `events` or a node borrowed from them after this. What `parsed` and
   // `overlay` keep of the tree they hold through references of their own, and the refusal lives
   // in p.read.
   json_node_unref(top);
   if (!ok) {
      *error = JsonReadLocated(text.data(), text.size(), source, p.read);
      return FALSE;
   }
   parsed.variant = variant;
   parsed.machineSources = p.machineSources;
   parsed.source = source;
#ifdef HALLIX_SIM_WINE
   WineSpelling(&parsed.expect);
   std::string unlogged = WineUnloggedCall(parsed.expect);
   // The scenario's closing expectations were tested first, then the events in order; the first
   // unlogged call found is the one reported. The spelling is still changed in the remaining
   // events, because that happens before the test.
   for (Event &event : parsed.events) {
      WineSpelling(&event.expect);
      if (unlogged.empty()) {
         unlogged = WineUnloggedCall(event.expect);
      }
   }
   if (!unlogged.empty() &&
       std::find(parsed.requirements.begin(), parsed.requirements.end(), "winsim-calls") == parsed.requirements.end()) {
      *error = source + ": " + unlogged + " is not logged under Wine; the scenario must require \"winsim-calls\"";
      return FALSE;
   }
#endif
   *scenario = parsed;
   return TRUE;
}

// `place` is a path inside the machine as it was put together, which no text holds as such; this
// finds the text that its top-level member came from.
std::string ScenarioMachineRefusal(const Scenario &scenario, const char *place, const char *what)
{
   if (place == NULL) {
      return what;   /* it names its own file */
   }
   // Cuts the path at its first '.' or '[': "disks[1].path" gives "disks". An empty place gives an
   // empty member, which has no entry, so the message then goes without a position.
   std::string member(place, strcspn(place, ".["));
   auto source = scenario.machineSources.find(member);
   if (source == scenario.machineSources.end()) {
      return scenario.source + ": machine: " + (*place != '\0' ? std::string(place) + ": " : "") + what;
   }
   JsonRead read;
   // For a member from the scenario's inline machine the path becomes "machine.disks[1].path"; for
   // one from a machine file it stays "disks[1].path", as that object is the top of its file.
   read.place = source->second.place.empty() ? place : source->second.place + "." + place;
   read.error = read.place + ": " + what;
   return JsonReadLocated(source->second.text->data(), source->second.text->size(), source->second.file, read);
}

gboolean ScenarioLoadFile(const std::string &path, Scenario *scenario, std::string *error,
                          const std::string &variant)
{
   char *contents = NULL;
   gsize length = 0;
   GError *gerror = NULL;
   if (!g_file_get_contents(path.c_str(), &contents, &length, &gerror)) {
      *error = gerror->message;
      g_error_free(gerror);
      return FALSE;
   }
   char *dir = g_path_get_dirname(path.c_str());
   char *base = g_path_get_basename(path.c_str());
   // The file's path serves as the source name in messages and its folder as the base for relative
   // names in the scenario. Passing the length keeps the text whole even with a zero byte in it.
   gboolean ok = ScenarioParse(std::string(contents, length), path, dir, scenario, error, variant);
   if (ok && scenario->name.empty()) {
      // The last dot counts: "a.b.json" gives "a.b", and a file without a dot gives its whole
      // name. A "name" in the scenario goes before this.
      char *dot = strrchr(base, '.');
      scenario->name = dot != NULL ? std::string(base, dot - base) : std::string(base);
   }
   // Comes after the fallback to the file's name, so both kinds of name get it: "boot.json" with
   // the variant "lateSasDisks" becomes "boot.lateSasDisks".
   if (ok && !variant.empty()) {
      scenario->name += "." + variant;
   }
   g_free(base);
   g_free(dir);
   g_free(contents);
   return ok;
}
