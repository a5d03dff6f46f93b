/*
 * scenario.cpp --
 *
 *    Every member is checked for its type and every unknown member is refused, so a typo in
 *    a scenario is an error with its place rather than an expectation silently not checked.
 */

#include "scenario.h"

#include <string.h>

#include <initializer_list>

#include "operations.h"
#include "textUtil.h"
#include "winsim/winsim.h"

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
};

struct PoolName {
   PoolOffer offer;
   const char *name;
};

const PoolName kPools[] = {
   { PoolOffer::Run, "run" },       { PoolOffer::Hold, "hold" },     { PoolOffer::Refuse, "refuse" },
   { PoolOffer::Null, "null" },     { PoolOffer::Absent, "absent" },
};

const char kPoolChoices[] = "expected \"run\", \"hold\", \"refuse\", \"null\" or \"absent\"";

/* The parse position: the place for messages and the first error. */
struct Parser {
   std::string error;
   guint diskCount = 0;               /* disks the machine has */
   PoolOffer pool = PoolOffer::Run;   /* the pool offered at the current load */

   bool Fail(const std::string &place, const std::string &what)
   {
      if (error.empty()) {
         error = place + ": " + what;
      }
      return false;
   }
};

bool IsType(JsonNode *node, GType type)
{
   return node != NULL && JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == type;
}

bool ObjectAt(Parser &p, JsonNode *node, const std::string &place, JsonObject **out)
{
   if (node == NULL || !JSON_NODE_HOLDS_OBJECT(node)) {
      return p.Fail(place, "expected an object");
   }
   *out = json_node_get_object(node);
   return true;
}

bool ArrayAt(Parser &p, JsonNode *node, const std::string &place, JsonArray **out)
{
   if (node == NULL || !JSON_NODE_HOLDS_ARRAY(node)) {
      return p.Fail(place, "expected an array");
   }
   *out = json_node_get_array(node);
   return true;
}

/* Refuses members that are not in `known`. */
bool OnlyMembers(Parser &p, JsonObject *object, const std::string &place, std::initializer_list<const char *> known)
{
   GList *members = json_object_get_members(object);
   bool ok = true;
   for (GList *m = members; m != NULL && ok; m = m->next) {
      const char *name = static_cast<const char *>(m->data);
      bool found = false;
      for (const char *k : known) {
         found = found || g_strcmp0(k, name) == 0;
      }
      if (!found) {
         ok = p.Fail(place, std::string("unknown member '") + name + "'");
      }
   }
   g_list_free(members);
   return ok;
}

std::string Member(const std::string &place, const char *name)
{
   return place.empty() ? name : place + "." + name;
}

std::string Index(const std::string &place, guint i)
{
   return place + "[" + std::to_string(i) + "]";
}

bool GetString(Parser &p, JsonObject *object, const std::string &place, const char *name, bool required,
               std::string *out)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL) {
      return required ? p.Fail(Member(place, name), "missing") : true;
   }
   if (!IsType(node, G_TYPE_STRING)) {
      return p.Fail(Member(place, name), "expected a text");
   }
   *out = json_node_get_string(node);
   return true;
}

bool GetBool(Parser &p, JsonObject *object, const std::string &place, const char *name, bool *out)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL) {
      return true;
   }
   if (!IsType(node, G_TYPE_BOOLEAN)) {
      return p.Fail(Member(place, name), "expected true or false");
   }
   *out = json_node_get_boolean(node) != FALSE;
   return true;
}

bool GetUint(Parser &p, JsonObject *object, const std::string &place, const char *name, bool required, guint *out)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL) {
      return required ? p.Fail(Member(place, name), "missing") : true;
   }
   if (!IsType(node, G_TYPE_INT64) || json_node_get_int(node) < 0 || json_node_get_int(node) > G_MAXUINT32) {
      return p.Fail(Member(place, name), "expected an integer 0-4294967295");
   }
   *out = (guint)json_node_get_int(node);
   return true;
}

bool CheckConfig(Parser &p, const std::string &place, const std::string &text)
{
   GError *gerror = NULL;
   GKeyFile *config = HostParseConfig(text, &gerror);
   if (config == NULL) {
      std::string what = std::string("not a valid configuration: ") + gerror->message;
      g_error_free(gerror);
      return p.Fail(place, what);
   }
   g_key_file_free(config);
   return true;
}

/* Runs `each` on every element of an array of objects that have only the known members. */
template <typename Each>
bool EachObject(Parser &p, JsonNode *node, const std::string &place, std::initializer_list<const char *> known,
                Each each)
{
   JsonArray *array = NULL;
   if (!ArrayAt(p, node, place, &array)) {
      return false;
   }
   for (guint i = 0; i < json_array_get_length(array); i++) {
      std::string at = Index(place, i);
      JsonObject *object = NULL;
      if (!ObjectAt(p, json_array_get_element(array, i), at, &object) || !OnlyMembers(p, object, at, known) ||
          !each(object, at)) {
         return false;
      }
   }
   return true;
}

/* What a list of log lines may hold besides "level", "text" and "contains". */
enum class LineForm { Plain, WithThread, WithCount };

bool ParseLine(Parser &p, JsonObject *object, const std::string &at, bool levelRequired, LineForm form,
               LogExpect *expect)
{
   std::string level;
   if (!GetString(p, object, at, "level", levelRequired, &level)) {
      return false;
   }
   expect->anyLevel = !json_object_has_member(object, "level");
   if (!expect->anyLevel && !TextLevelFromName(level.c_str(), &expect->level)) {
      return p.Fail(Member(at, "level"), "expected \"debug\", \"info\", \"message\", \"warning\", "
                                         "\"critical\" or \"error\"");
   }
   bool hasText = json_object_has_member(object, "text");
   bool hasPart = json_object_has_member(object, "contains");
   if (hasText == hasPart) {
      return p.Fail(at, "expected exactly one of \"text\" and \"contains\"");
   }
   expect->contains = hasPart;
   if (!GetString(p, object, at, hasPart ? "contains" : "text", true, &expect->text)) {
      return false;
   }
   std::string thread;
   if (form == LineForm::Plain || !json_object_has_member(object, "thread")) {
      return true;
   }
   if (!GetString(p, object, at, "thread", true, &thread)) {
      return false;
   }
   if (thread == "main" || thread == "pool") {
      expect->thread = thread == "main" ? LogExpect::MAIN : LogExpect::POOL;
      return true;
   }
   return p.Fail(Member(at, "thread"), "expected \"main\" or \"pool\"");
}

bool ParseLogList(Parser &p, JsonNode *node, const std::string &place, bool levelRequired, LineForm form,
                  std::vector<LogExpect> *out)
{
   std::initializer_list<const char *> known = { "level", "text", "contains", "thread" };
   std::initializer_list<const char *> plain = { "level", "text", "contains" };
   return EachObject(p, node, place, form == LineForm::Plain ? plain : known,
                     [&](JsonObject *object, const std::string &at) {
                        LogExpect expect;
                        if (!ParseLine(p, object, at, levelRequired, form, &expect)) {
                           return false;
                        }
                        out->push_back(expect);
                        return true;
                     });
}

bool ParseCountList(Parser &p, JsonNode *node, const std::string &place, std::vector<CountExpect> *out)
{
   return EachObject(p, node, place, { "level", "text", "contains", "thread", "count" },
                     [&](JsonObject *object, const std::string &at) {
                        CountExpect expect;
                        if (!ParseLine(p, object, at, false, LineForm::WithCount, &expect.line) ||
                            !GetUint(p, object, at, "count", true, &expect.count)) {
                           return false;
                        }
                        out->push_back(expect);
                        return true;
                     });
}

bool KnownOperation(Parser &p, const std::string &place, const std::string &operation)
{
   if (OperationKnown(operation)) {
      return true;
   }
   return p.Fail(place, "unknown operation '" + operation + "' (the machine counts no call of that name)");
}

bool ParseCallList(Parser &p, JsonNode *node, const std::string &place, std::vector<CallExpect> *out)
{
   return EachObject(p, node, place, { "operation", "contains" }, [&](JsonObject *object, const std::string &at) {
      CallExpect expect;
      expect.hasContains = json_object_has_member(object, "contains");
      if (!GetString(p, object, at, "operation", true, &expect.operation) ||
          !KnownOperation(p, Member(at, "operation"), expect.operation) ||
          !GetString(p, object, at, "contains", false, &expect.contains)) {
         return false;
      }
      out->push_back(expect);
      return true;
   });
}

bool ParseRpcList(Parser &p, JsonNode *node, const std::string &place, std::vector<RpcExpect> *out)
{
   return EachObject(p, node, place, { "text", "length" }, [&](JsonObject *object, const std::string &at) {
      RpcExpect expect;
      guint length = 0;
      if (!GetString(p, object, at, "text", true, &expect.text) ||
          !GetUint(p, object, at, "length", false, &length)) {
         return false;
      }
      expect.hasLength = json_object_has_member(object, "length");
      expect.length = length;
      out->push_back(expect);
      return true;
   });
}

bool ParseDiskList(Parser &p, JsonNode *node, const std::string &place)
{
   return EachObject(p, node, place,
                     { "index", "offline", "readOnly", "offlineReason", "busType", "address", "parentBus",
                       "parentAddress", "path", "instanceId", "adapter", "present" },
                     [&](JsonObject *object, const std::string &at) {
                        guint index = 0;
                        return GetUint(p, object, at, "index", true, &index);
                     });
}

bool ParseRegistryKey(Parser &p, JsonObject *object, const std::string &at)
{
   std::string key;
   bool exists = true;
   if (!GetString(p, object, at, "key", true, &key) || !GetBool(p, object, at, "exists", &exists)) {
      return false;
   }
   JsonNode *values = json_object_get_member(object, "values");
   if (values != NULL &&
       !EachObject(p, values, Member(at, "values"), { "name", "type", "data", "hex" },
                   [&](JsonObject *value, const std::string &vat) {
                      std::string name;
                      return GetString(p, value, vat, "name", true, &name);
                   })) {
      return false;
   }
   JsonNode *absent = json_object_get_member(object, "absent");
   JsonArray *list = NULL;
   if (absent != NULL) {
      if (!ArrayAt(p, absent, Member(at, "absent"), &list)) {
         return false;
      }
      for (guint v = 0; v < json_array_get_length(list); v++) {
         if (!IsType(json_array_get_element(list, v), G_TYPE_STRING)) {
            return p.Fail(Index(Member(at, "absent"), v), "expected a value name");
         }
      }
   }
   if (!exists && (values != NULL || absent != NULL)) {
      return p.Fail(at, "a key expected absent has no values to check");
   }
   return true;
}

bool ParseRegistryList(Parser &p, JsonNode *node, const std::string &place)
{
   return EachObject(p, node, place, { "key", "exists", "values", "absent" },
                     [&](JsonObject *object, const std::string &at) { return ParseRegistryKey(p, object, at); });
}

/* `hasBoot`: the event starts the machine, so "bootDisks" means something beside it. */
bool ParseExpect(Parser &p, JsonNode *node, const std::string &place, bool hasBoot, Expectations *out)
{
   out->place = place;
   if (node == NULL) {
      return true;
   }
   JsonObject *object = NULL;
   if (!ObjectAt(p, node, place, &object) ||
       !OnlyMembers(p, object, place,
                    { "log", "noLog", "inOrder", "exactly", "count", "calls", "noCalls", "rpc", "result", "disks",
                      "bootDisks", "machine", "registry", "open" })) {
      return false;
   }
   JsonNode *member = NULL;
   if ((member = json_object_get_member(object, "log")) != NULL &&
       !ParseLogList(p, member, Member(place, "log"), true, LineForm::WithThread, &out->logs)) {
      return false;
   }
   if ((member = json_object_get_member(object, "noLog")) != NULL &&
       !ParseLogList(p, member, Member(place, "noLog"), false, LineForm::WithThread, &out->noLogs)) {
      return false;
   }
   if ((member = json_object_get_member(object, "inOrder")) != NULL &&
       !ParseLogList(p, member, Member(place, "inOrder"), false, LineForm::WithThread, &out->inOrder)) {
      return false;
   }
   out->hasExactly = json_object_has_member(object, "exactly");
   if ((member = json_object_get_member(object, "exactly")) != NULL &&
       !ParseLogList(p, member, Member(place, "exactly"), false, LineForm::WithThread, &out->exactly)) {
      return false;
   }
   if ((member = json_object_get_member(object, "count")) != NULL &&
       !ParseCountList(p, member, Member(place, "count"), &out->counts)) {
      return false;
   }
   if ((member = json_object_get_member(object, "calls")) != NULL &&
       !ParseCallList(p, member, Member(place, "calls"), &out->calls)) {
      return false;
   }
   if ((member = json_object_get_member(object, "noCalls")) != NULL &&
       !ParseCallList(p, member, Member(place, "noCalls"), &out->noCalls)) {
      return false;
   }
   if ((member = json_object_get_member(object, "rpc")) != NULL) {
      out->hasRpc = true;
      if (!ParseRpcList(p, member, Member(place, "rpc"), &out->rpc)) {
         return false;
      }
   }
   if ((member = json_object_get_member(object, "result")) != NULL) {
      out->result = JsonAdopt(json_node_copy(member));
   }
   if ((member = json_object_get_member(object, "disks")) != NULL) {
      if (!ParseDiskList(p, member, Member(place, "disks"))) {
         return false;
      }
      out->disks = JsonAdopt(json_node_copy(member));
   }
   if ((member = json_object_get_member(object, "bootDisks")) != NULL) {
      if (!hasBoot) {
         return p.Fail(Member(place, "bootDisks"), "only a restart or a reboot has disks at boot");
      }
      if (!ParseDiskList(p, member, Member(place, "bootDisks"))) {
         return false;
      }
      out->bootDisks = JsonAdopt(json_node_copy(member));
   }
   if ((member = json_object_get_member(object, "machine")) != NULL) {
      JsonObject *machine = NULL;
      if (!ObjectAt(p, member, Member(place, "machine"), &machine)) {
         return false;
      }
      out->machine = JsonAdopt(json_node_copy(member));
   }
   if ((member = json_object_get_member(object, "registry")) != NULL) {
      if (!ParseRegistryList(p, member, Member(place, "registry"))) {
         return false;
      }
      out->registry = JsonAdopt(json_node_copy(member));
   }
   guint open = 0;
   out->hasOpen = json_object_has_member(object, "open");
   if (!GetUint(p, object, place, "open", false, &open)) {
      return false;
   }
   out->open = (int)open;
   return true;
}

bool ParseAnswer(Parser &p, JsonObject *object, const std::string &place, HypervisorAnswer *answer)
{
   std::string kind;
   if (!GetString(p, object, place, "answer", true, &kind) ||
       !GetString(p, object, place, "text", false, &answer->text)) {
      return false;
   }
   if (kind == "empty") {
      answer->kind = HypervisorAnswer::EMPTY;
   } else if (kind == "reply") {
      answer->kind = HypervisorAnswer::REPLY;
   } else if (kind == "fail") {
      answer->kind = HypervisorAnswer::FAIL;
   } else {
      return p.Fail(Member(place, "answer"), "expected \"empty\", \"reply\" or \"fail\"");
   }
   if (answer->kind == HypervisorAnswer::EMPTY && !answer->text.empty()) {
      return p.Fail(Member(place, "text"), "an empty answer has no text");
   }
   return true;
}

bool PoolFromName(const std::string &name, PoolOffer *offer)
{
   for (const PoolName &entry : kPools) {
      if (name == entry.name) {
         *offer = entry.offer;
         return true;
      }
   }
   return false;
}

/* An optional "threadPool" member; it becomes the pool of the loads that follow. */
bool ParsePool(Parser &p, JsonObject *object, const std::string &place, bool *has, PoolOffer *offer)
{
   std::string name;
   *has = json_object_has_member(object, "threadPool");
   if (!*has) {
      return true;
   }
   if (!GetString(p, object, place, "threadPool", true, &name)) {
      return false;
   }
   if (!PoolFromName(name, offer)) {
      return p.Fail(Member(place, "threadPool"), kPoolChoices);
   }
   p.pool = *offer;
   return true;
}

bool DiskIndex(Parser &p, const std::string &place, guint index)
{
   if (index < p.diskCount) {
      return true;
   }
   return p.Fail(place, "no disk " + std::to_string(index) + ": the machine has " + std::to_string(p.diskCount));
}

/* "disk:N" for a disk of the machine, or a key path below HKEY_LOCAL_MACHINE. */
bool CheckTarget(Parser &p, const std::string &place, const std::string &target)
{
   if (g_str_has_prefix(target.c_str(), "disk:")) {
      const char *digits = target.c_str() + 5;
      char *end = NULL;
      guint64 index = g_ascii_strtoull(digits, &end, 10);
      if (!g_ascii_isdigit(*digits) || *end != '\0' || index > G_MAXUINT32) {
         return p.Fail(place, "expected \"disk:N\" with N a disk index");
      }
      return DiskIndex(p, place, (guint)index);
   }
   if (target.empty() || target[0] == '\\' || target.back() == '\\' || target.find("\\\\") != std::string::npos ||
       g_ascii_strncasecmp(target.c_str(), "HKEY_", 5) == 0 || g_ascii_strncasecmp(target.c_str(), "HKLM", 4) == 0) {
      return p.Fail(place, "expected \"disk:N\" or a key path relative to HKEY_LOCAL_MACHINE, such as "
                           "\"SOFTWARE\\Korvane, Inc.\"");
   }
   return true;
}

bool ParseSetDisk(Parser &p, JsonObject *object, const std::string &place, Event *event)
{
   event->setsOffline = json_object_has_member(object, "offline");
   event->setsReadOnly = json_object_has_member(object, "readOnly");
   if (!GetUint(p, object, place, "index", true, &event->disk) || !DiskIndex(p, Member(place, "index"), event->disk) ||
       !GetBool(p, object, place, "offline", &event->offline) ||
       !GetBool(p, object, place, "readOnly", &event->readOnly)) {
      return false;
   }
   if (!event->setsOffline && !event->setsReadOnly) {
      return p.Fail(place, "expected \"offline\", \"readOnly\" or both");
   }
   return true;
}

/* The arguments of one event kind; `loaded` follows the plug-in through the list. */
bool ParseArguments(Parser &p, JsonObject *object, const std::string &place, Event *event, bool *loaded)
{
   switch (event->kind) {
   case EventKind::Load:
      if (*loaded) {
         return p.Fail(place, "the plug-in is loaded already (restart and reboot load it again)");
      }
      *loaded = true;
      return OnlyMembers(p, object, place, { "event", "note", "expect" });
   case EventKind::Shutdown:
      return OnlyMembers(p, object, place, { "event", "note", "expect" });
   case EventKind::Restart:
   case EventKind::Reboot:
      *loaded = true;
      return OnlyMembers(p, object, place, { "event", "note", "expect", "threadPool" }) &&
             ParsePool(p, object, place, &event->hasPool, &event->pool);
   case EventKind::RunPool:
      if (p.pool != PoolOffer::Hold) {
         return p.Fail(place, "only a pool that holds its tasks (\"threadPool\": \"hold\") is told to run them");
      }
      return OnlyMembers(p, object, place, { "event", "note", "expect" });
   case EventKind::SetDisk:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "index", "offline", "readOnly" }) &&
             ParseSetDisk(p, object, place, event);
   case EventKind::Capabilities:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "set" }) &&
             GetBool(p, object, place, "set", &event->set);
   case EventKind::Reload:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "config" }) &&
             GetString(p, object, place, "config", true, &event->config) &&
             CheckConfig(p, Member(place, "config"), event->config);
   case EventKind::SetOption:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "name", "value" }) &&
             GetString(p, object, place, "name", true, &event->name) &&
             GetString(p, object, place, "value", true, &event->value);
   case EventKind::ServiceControl:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "code", "eventType" }) &&
             GetUint(p, object, place, "code", true, &event->code) &&
             GetUint(p, object, place, "eventType", false, &event->eventType);
   case EventKind::Fault:
      if (!OnlyMembers(p, object, place, { "event", "note", "expect", "operation", "nth", "code", "persistent",
                                           "target", "clear" }) ||
          !GetBool(p, object, place, "clear", &event->clear)) {
         return false;
      }
      if (event->clear) {
         for (const char *name : { "operation", "nth", "code", "persistent", "target" }) {
            if (json_object_has_member(object, name)) {
               return p.Fail(Member(place, name), "a fault with \"clear\" takes no other arguments");
            }
         }
         return true;
      }
      if (!GetString(p, object, place, "operation", true, &event->operation) ||
          !GetUint(p, object, place, "nth", false, &event->nth) ||
          !GetUint(p, object, place, "code", true, &event->code) ||
          !GetBool(p, object, place, "persistent", &event->persistent)) {
         return false;
      }
      if (event->operation.empty()) {
         return p.Fail(Member(place, "operation"), "expected an operation name");
      }
      if (!KnownOperation(p, Member(place, "operation"), event->operation) ||
          !GetString(p, object, place, "target", false, &event->target) ||
          (json_object_has_member(object, "target") && !CheckTarget(p, Member(place, "target"), event->target))) {
         return false;
      }
      return event->nth >= 1 ? true : p.Fail(Member(place, "nth"), "expected 1 or more");
   case EventKind::Hypervisor:
      return OnlyMembers(p, object, place, { "event", "note", "expect", "answer", "text" }) &&
             ParseAnswer(p, object, place, &event->answer);
   }
   return false;
}

bool ParseEvent(Parser &p, JsonNode *node, const std::string &place, Event *event, bool *loaded)
{
   JsonObject *object = NULL;
   std::string kind;
   if (!ObjectAt(p, node, place, &object) || !GetString(p, object, place, "event", true, &kind)) {
      return false;
   }
   bool known = false;
   for (const KindName &k : kKinds) {
      if (kind == k.name) {
         event->kind = k.kind;
         known = true;
      }
   }
   if (!known) {
      return p.Fail(Member(place, "event"), "unknown event '" + kind + "'");
   }
   event->place = place;
   return GetString(p, object, place, "note", false, &event->note) &&
          ParseArguments(p, object, place, event, loaded) &&
          ParseExpect(p, json_object_get_member(object, "expect"), Member(place, "expect"),
                      event->kind == EventKind::Restart || event->kind == EventKind::Reboot, &event->expect);
}

bool ParseHost(Parser &p, JsonNode *node, HostSettings *host)
{
   if (node == NULL) {
      return true;
   }
   JsonObject *object = NULL;
   std::string pool = "run";
   if (!ObjectAt(p, node, "host", &object) ||
       !OnlyMembers(p, object, "host", { "container", "inVirtualMachine", "config", "threadPool" }) ||
       !GetString(p, object, "host", "container", false, &host->containerName) ||
       !GetBool(p, object, "host", "inVirtualMachine", &host->inVirtualMachine) ||
       !GetString(p, object, "host", "config", false, &host->configText) ||
       !CheckConfig(p, "host.config", host->configText) ||
       !GetString(p, object, "host", "threadPool", false, &pool)) {
      return false;
   }
   if (!PoolFromName(pool, &host->pool)) {
      return p.Fail("host.threadPool", kPoolChoices);
   }
   p.pool = host->pool;
   return true;
}

/* The machine file named by "machineFile", as an object node. */
bool ReadMachineFile(Parser &p, JsonObject *root, const std::string &baseDir, JsonPtr *out)
{
   std::string name;
   if (!GetString(p, root, "", "machineFile", true, &name)) {
      return false;
   }
   char *path = g_path_is_absolute(name.c_str()) ? g_strdup(name.c_str())
                                                 : g_build_filename(baseDir.c_str(), name.c_str(), NULL);
   char *contents = NULL;
   gsize length = 0;
   GError *gerror = NULL;
   bool ok = g_file_get_contents(path, &contents, &length, &gerror) != FALSE;
   g_free(path);
   if (!ok) {
      std::string what = gerror->message;
      g_error_free(gerror);
      return p.Fail("machineFile", what);
   }
   char *nesting = NULL;
   if (!winsim_json_check_nesting(contents, length, WINSIM_MACHINE_FILE_NESTING_LIMIT, &nesting)) {
      std::string what = name + ": " + nesting;
      g_free(nesting);
      g_free(contents);
      return p.Fail("machineFile", what);
   }
   JsonParser *parser = json_parser_new();
   ok = json_parser_load_from_data(parser, contents, (gssize)length, &gerror) != FALSE;
   g_free(contents);
   if (!ok) {
      std::string what = name + ":" + gerror->message;
      g_error_free(gerror);
      g_object_unref(parser);
      return p.Fail("machineFile", what);
   }
   JsonNode *top = json_parser_get_root(parser);
   ok = top != NULL && JSON_NODE_HOLDS_OBJECT(top);
   if (ok) {
      *out = JsonAdopt(json_node_copy(top));
   }
   g_object_unref(parser);
   return ok ? true : p.Fail("machineFile", "expected a machine file (an object)");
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
bool ParseMachine(Parser &p, JsonObject *root, const std::string &baseDir, JsonObject *overlay, std::string *text)
{
   JsonNode *machine = json_object_get_member(root, "machine");
   JsonObject *inlineMachine = NULL;
   if (machine != NULL && !ObjectAt(p, machine, "machine", &inlineMachine)) {
      return false;
   }
   JsonPtr whole;
   if (json_object_has_member(root, "machineFile")) {
      if (!ReadMachineFile(p, root, baseDir, &whole)) {
         return false;
      }
   } else {
      whole = JsonAdopt(json_node_init_object(json_node_alloc(), json_object_new()));
   }
   if (inlineMachine != NULL) {
      JsonObject *target = json_node_get_object(whole.get());
      GList *members = json_object_get_members(inlineMachine);
      for (GList *m = members; m != NULL; m = m->next) {
         const char *name = static_cast<const char *>(m->data);
         json_object_set_member(target, name, json_node_copy(json_object_get_member(inlineMachine, name)));
      }
      g_list_free(members);
   }
   if (overlay != NULL) {
      MergeInto(json_node_get_object(whole.get()), overlay);
   }
   JsonNode *disks = json_object_get_member(json_node_get_object(whole.get()), "disks");
   p.diskCount = disks != NULL && JSON_NODE_HOLDS_ARRAY(disks) ? json_array_get_length(json_node_get_array(disks)) : 0;
   char *json = json_to_string(whole.get(), FALSE);
   *text = json;
   g_free(json);
   return true;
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
   JsonObject *expect = NULL;
   JsonArray *events = NULL;        /* [{"index", "expect"}] */
};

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

bool ParseVariant(Parser &p, JsonNode *node, const std::string &place, guint eventCount, VariantText *out)
{
   JsonObject *object = NULL;
   if (IsType(node, G_TYPE_STRING)) {
      out->name = json_node_get_string(node);
   } else if (!ObjectAt(p, node, place, &object) ||
              !OnlyMembers(p, object, place, { "name", "description", "machine", "expect", "events" }) ||
              !GetString(p, object, place, "name", true, &out->name)) {
      return false;
   }
   bool named = true;
   for (char c : out->name) {
      named = named && (g_ascii_isalnum(c) || c == '_');
   }
   if (out->name.empty() || !named) {
      return p.Fail(object != NULL ? Member(place, "name") : place, "expected a name of letters, digits and '_'");
   }
   JsonNode *machine = object != NULL ? json_object_get_member(object, "machine") : NULL;
   JsonObject *machineObject = NULL;
   if (machine != NULL) {
      if (!ObjectAt(p, machine, Member(place, "machine"), &machineObject)) {
         return false;
      }
      out->machine = JsonAdopt(json_node_copy(machine));
   } else if (FindSetting(out->name) != NULL) {
      out->machine = ParseJsonObject(FindSetting(out->name)->machine);
   } else {
      std::string known;
      for (const NamedSetting &setting : kSettings) {
         known += std::string(known.empty() ? "" : ", ") + setting.name;
      }
      return p.Fail(place, "'" + out->name + "' is no setting of the machine (" + known + "); give it a \"machine\"");
   }
   JsonNode *expect = object != NULL ? json_object_get_member(object, "expect") : NULL;
   if (expect != NULL && !ObjectAt(p, expect, Member(place, "expect"), &out->expect)) {
      return false;
   }
   JsonNode *events = object != NULL ? json_object_get_member(object, "events") : NULL;
   if (events == NULL) {
      return true;
   }
   if (!ArrayAt(p, events, Member(place, "events"), &out->events)) {
      return false;
   }
   for (guint i = 0; i < json_array_get_length(out->events); i++) {
      std::string at = Index(Member(place, "events"), i);
      JsonObject *item = NULL;
      JsonObject *itemExpect = NULL;
      guint index = 0;
      if (!ObjectAt(p, json_array_get_element(out->events, i), at, &item) ||
          !OnlyMembers(p, item, at, { "index", "expect" }) || !GetUint(p, item, at, "index", true, &index) ||
          !ObjectAt(p, json_object_get_member(item, "expect"), Member(at, "expect"), &itemExpect)) {
         return false;
      }
      if (index >= eventCount) {
         return p.Fail(Member(at, "index"), "no event " + std::to_string(index) + ": the scenario has " +
                                               std::to_string(eventCount));
      }
   }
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
bool ParseVariants(Parser &p, JsonObject *root, const std::string &wanted, std::vector<std::string> *names,
                   JsonPtr *machine)
{
   JsonNode *node = json_object_get_member(root, "variants");
   JsonNode *eventsNode = json_object_get_member(root, "events");
   guint eventCount = eventsNode != NULL && JSON_NODE_HOLDS_ARRAY(eventsNode)
                         ? json_array_get_length(json_node_get_array(eventsNode))
                         : 0;
   JsonArray *variants = NULL;
   if (node != NULL && !ArrayAt(p, node, "variants", &variants)) {
      return false;
   }
   bool found = wanted.empty();
   for (guint i = 0; variants != NULL && i < json_array_get_length(variants); i++) {
      VariantText variant;
      std::string place = Index("variants", i);
      if (!ParseVariant(p, json_array_get_element(variants, i), place, eventCount, &variant)) {
         return false;
      }
      for (const std::string &name : *names) {
         if (name == variant.name) {
            return p.Fail(place, "a second variant '" + name + "'");
         }
      }
      names->push_back(variant.name);
      if (variant.name != wanted) {
         continue;
      }
      found = true;
      *machine = variant.machine;
      if (variant.expect != NULL) {
         ReplaceMembers(root, "expect", variant.expect);
      }
      for (guint k = 0; variant.events != NULL && k < json_array_get_length(variant.events); k++) {
         JsonObject *item = json_array_get_object_element(variant.events, k);
         guint index = (guint)json_object_get_int_member(item, "index");
         JsonNode *event = json_array_get_element(json_node_get_array(eventsNode), index);
         if (JSON_NODE_HOLDS_OBJECT(event)) {
            ReplaceMembers(json_node_get_object(event), "expect", json_object_get_object_member(item, "expect"));
         }
      }
   }
   return found ? true : p.Fail("variants", "no variant '" + wanted + "'");
}

} // namespace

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
   char *nesting = NULL;
   if (!winsim_json_check_nesting(text.c_str(), text.size(), kScenarioNestingLimit, &nesting)) {
      *error = source + ": " + nesting;
      g_free(nesting);
      return FALSE;
   }
   JsonParser *parser = json_parser_new();
   GError *gerror = NULL;
   if (!json_parser_load_from_data(parser, text.c_str(), (gssize)text.size(), &gerror)) {
      *error = source + ":" + gerror->message;   /* json-glib's message starts with line:column */
      g_error_free(gerror);
      g_object_unref(parser);
      return FALSE;
   }
   Scenario parsed;
   JsonObject *root = NULL;
   JsonArray *events = NULL;
   JsonPtr overlay;
   bool ok = ObjectAt(p, json_parser_get_root(parser), "(top level)", &root) &&
             OnlyMembers(p, root, "(top level)",
                         { "name", "description", "machine", "machineFile", "host", "events", "expect", "variants" }) &&
             GetString(p, root, "", "name", false, &parsed.name) &&
             GetString(p, root, "", "description", false, &parsed.description) &&
             ParseVariants(p, root, variant, &parsed.variants, &overlay) &&
             ParseMachine(p, root, baseDir, overlay ? json_node_get_object(overlay.get()) : NULL,
                          &parsed.machineText) &&
             ParseHost(p, json_object_get_member(root, "host"), &parsed.host) &&
             ArrayAt(p, json_object_get_member(root, "events"), "events", &events);
   bool loaded = false;
   for (guint i = 0; ok && i < json_array_get_length(events); i++) {
      Event event;
      ok = ParseEvent(p, json_array_get_element(events, i), Index("events", i), &event, &loaded);
      parsed.events.push_back(event);
   }
   ok = ok && ParseExpect(p, json_object_get_member(root, "expect"), "expect", false, &parsed.expect);
   g_object_unref(parser);
   if (!ok) {
      *error = source + ": " + p.error;
      return FALSE;
   }
   parsed.variant = variant;
   *scenario = parsed;
   return TRUE;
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
   gboolean ok = ScenarioParse(std::string(contents, length), path, dir, scenario, error, variant);
   if (ok && scenario->name.empty()) {
      char *dot = strrchr(base, '.');
      scenario->name = dot != NULL ? std::string(base, dot - base) : std::string(base);
   }
   if (ok && !variant.empty()) {
      scenario->name += "." + variant;
   }
   g_free(base);
   g_free(dir);
   g_free(contents);
   return ok;
}
