/*
 * bootSegment.cpp --
 */

#include "bootSegment.h"

#include <glib/gstdio.h>

namespace {

// BootSegmentSave writes a ResumePoint as one JSON object, and BootSegmentLoad reads it back and
// checks it against the scenario before handing it over. The Add functions write the named members
// and Reader mirrors them, so a member's name or shape has to change on both sides together. Text
// travels as base64, which keeps bytes that are not valid UTF-8, and embedded NULs, intact in
// JSON. Reader gathers problems in one flag that Load tests once after reading, and the caller's
// point is replaced only when every check has passed.
void AddBytes(JsonBuilder *b, const char *name, const std::string &bytes)
{
   char *text = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
   json_builder_set_member_name(b, name);
   json_builder_add_string_value(b, text);
   g_free(text);
}

void AddInt(JsonBuilder *b, const char *name, gint64 value)
{
   json_builder_set_member_name(b, name);
   json_builder_add_int_value(b, value);
}

// An empty node is left out altogether, and Reader::Node turns the missing member back into an
// empty pointer. The copy is needed because the builder takes ownership of the node it is given.
void AddNode(JsonBuilder *b, const char *name, const JsonPtr &node)
{
   if (node) {
      json_builder_set_member_name(b, name);
      json_builder_add_value(b, json_node_copy(node.get()));
   }
}

// Each text is wrapped in an object with the member "t", because Reader::Objects accepts only
// arrays whose elements are objects.
void AddTexts(JsonBuilder *b, const char *name, const std::vector<std::string> &texts)
{
   json_builder_set_member_name(b, name);
   json_builder_begin_array(b);
   for (const std::string &text : texts) {
      json_builder_begin_object(b);
      AddBytes(b, "t", text);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
}

// Writes one unnamed object, so the caller must have an array open. The link to the scenario's
// event is not stored; loading restores it from the position in the array.
void AddOutcome(JsonBuilder *b, const EventOutcome &outcome)
{
   json_builder_begin_object(b);
   AddInt(b, "number", outcome.number);
   AddBytes(b, "title", outcome.title);
   AddBytes(b, "resultText", outcome.resultText);
   AddNode(b, "result", outcome.result);
   AddNode(b, "disksAtBoot", outcome.disksAtBoot);
   AddNode(b, "disks", outcome.disks);
   AddTexts(b, "hostLines", outcome.hostLines);
   json_builder_set_member_name(b, "timeline");
   json_builder_begin_array(b);
   for (const TimelineEntry &entry : outcome.timeline) {
      json_builder_begin_object(b);
      // The kind is not written as such. The reader recognises an RPC entry by its "rpc" member,
      // so a log entry must not gain a member of that name.
      if (entry.kind == TimelineEntry::LOG) {
         AddInt(b, "level", entry.log.level);
         AddBytes(b, "text", entry.log.text);
         AddBytes(b, "message", entry.log.message);
         AddInt(b, "main", entry.log.fromMainThread ? 1 : 0);
      } else {
         AddBytes(b, "rpc", entry.rpc.bytes);
         AddInt(b, "answer", entry.rpc.answer.kind);
         AddBytes(b, "answerText", entry.rpc.answer.text);
      }
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_set_member_name(b, "calls");
   json_builder_begin_array(b);
   for (const CallRecord &call : outcome.calls) {
      json_builder_begin_object(b);
      AddBytes(b, "operation", call.operation);
      AddBytes(b, "args", call.args);
      AddBytes(b, "target", call.target);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_set_member_name(b, "checks");
   json_builder_begin_array(b);
   for (const CheckResult &check : outcome.checks) {
      json_builder_begin_object(b);
      AddBytes(b, "place", check.place);
      AddInt(b, "ok", check.ok ? 1 : 0);
      AddBytes(b, "what", check.what);
      AddTexts(b, "detail", check.detail);
      json_builder_end_object(b);
   }
   json_builder_end_array(b);
   json_builder_end_object(b);
}

/* Reading: the first member of the wrong kind marks the file bad. */
struct Reader {
   // Once false it stays false for the whole file. Later reads go on with blank values, which do
   // no harm because the result is then dropped.
   bool ok = true;

   // Accepts a NULL object and treats it as lacking every member, so a file whose root is not an
   // object fails through the same flag.
   JsonNode *Member(JsonObject *object, const char *name)
   {
      JsonNode *node = object != NULL ? json_object_get_member(object, name) : NULL;
      ok = ok && node != NULL;
      return node;
   }

   // The type is tested before the string is fetched, so a number or an array fails the file. The
   // decoded length is used instead of a terminator: "QQBC" gives the three bytes 'A', 0, 'B'.
   std::string Bytes(JsonObject *object, const char *name)
   {
      JsonNode *node = Member(object, name);
      if (node == NULL || json_node_get_value_type(node) != G_TYPE_STRING) {
         ok = false;
         return "";
      }
      gsize length = 0;
      guchar *data = g_base64_decode(json_node_get_string(node), &length);
      std::string bytes(reinterpret_cast<const char *>(data), length);
      g_free(data);
      return bytes;
   }

   // Only JSON integers pass; a value written as 1.0 is parsed as a double and fails the file.
   gint64 Int(JsonObject *object, const char *name)
   {
      JsonNode *node = Member(object, name);
      if (node == NULL || json_node_get_value_type(node) != G_TYPE_INT64) {
         ok = false;
         return 0;
      }
      return json_node_get_int(node);
   }

   // Unlike the other readers, a missing member does not clear the flag, since AddNode omits empty
   // nodes. The copy lets the node outlive the parser's tree.
   JsonPtr Node(JsonObject *object, const char *name)
   {
      JsonNode *node = object != NULL ? json_object_get_member(object, name) : NULL;
      return node != NULL ? JsonAdopt(json_node_copy(node)) : JsonPtr();
   }

   /* Calls `each` with every object of the array member `name`. */
   template <typename Each> void Objects(JsonObject *object, const char *name, Each each)
   {
      JsonNode *node = Member(object, name);
      if (node == NULL || !JSON_NODE_HOLDS_ARRAY(node)) {
         ok = false;
         return;
      }
      JsonArray *array = json_node_get_array(node);
      // The flag is part of the loop condition, so a callback that meets a bad member stops the
      // walk. An empty array is fine, whereas a missing one has already failed the file.
      for (guint i = 0; ok && i < json_array_get_length(array); i++) {
         JsonNode *item = json_array_get_element(array, i);
         if (!JSON_NODE_HOLDS_OBJECT(item)) {
            ok = false;
            return;
         }
         each(json_node_get_object(item));
      }
   }

   std::vector<std::string> Texts(JsonObject *object, const char *name)
   {
      std::vector<std::string> texts;
      Objects(object, name, [&](JsonObject *item) { texts.push_back(Bytes(item, "t")); });
      return texts;
   }

   // Reads what AddOutcome wrote. The event pointer is not filled in here, because the scenario is
   // not known at this level; BootSegmentLoad sets it later.
   EventOutcome Outcome(JsonObject *object)
   {
      EventOutcome outcome;
      outcome.number = (int)Int(object, "number");
      outcome.title = Bytes(object, "title");
      outcome.resultText = Bytes(object, "resultText");
      outcome.result = Node(object, "result");
      outcome.disksAtBoot = Node(object, "disksAtBoot");
      outcome.disks = Node(object, "disks");
      outcome.hostLines = Texts(object, "hostLines");
      Objects(object, "timeline", [&](JsonObject *item) {
         TimelineEntry entry;
         if (json_object_has_member(item, "rpc")) {
            entry.kind = TimelineEntry::RPC;
            entry.rpc.bytes = Bytes(item, "rpc");
            gint64 kind = Int(item, "answer");
            // The range is tested on the integer before the cast, with EMPTY and FAIL as its ends.
            // A kind added outside these two would be written but refused on reading.
            ok = ok && kind >= HypervisorAnswer::EMPTY && kind <= HypervisorAnswer::FAIL;
            entry.rpc.answer.kind = (HypervisorAnswer::Kind)kind;
            entry.rpc.answer.text = Bytes(item, "answerText");
         } else {
            entry.log.level = (GLogLevelFlags)Int(item, "level");
            entry.log.text = Bytes(item, "text");
            entry.log.message = Bytes(item, "message");
            entry.log.fromMainThread = Int(item, "main") != 0;
         }
         outcome.timeline.push_back(entry);
      });
      Objects(object, "calls", [&](JsonObject *item) {
         CallRecord call;
         call.operation = Bytes(item, "operation");
         call.args = Bytes(item, "args");
         call.target = Bytes(item, "target");
         outcome.calls.push_back(call);
      });
      Objects(object, "checks", [&](JsonObject *item) {
         CheckResult check;
         check.place = Bytes(item, "place");
         // Flags are stored as 1 or 0, and any non-zero integer reads as true.
         check.ok = Int(item, "ok") != 0;
         check.what = Bytes(item, "what");
         check.detail = Texts(item, "detail");
         outcome.checks.push_back(check);
      });
      return outcome;
   }
};

} // namespace

// On failure this returns false and sets the error text; on success the error is left untouched.
// Enum values are stored as plain integers, so renumbering an enum changes what existing files
// mean.
bool BootSegmentSave(const std::string &path, const ResumePoint &point, std::string *error)
{
   JsonBuilder *b = json_builder_new();
   json_builder_begin_object(b);
   AddBytes(b, "scenario", point.scenarioName);
   AddInt(b, "pool", (gint64)point.pool);
   AddBytes(b, "config", point.configText);
   AddNode(b, "disksBefore", point.disksBefore);
   json_builder_set_member_name(b, "events");
   json_builder_begin_array(b);
   for (const EventOutcome &outcome : point.events) {
      AddOutcome(b, outcome);
   }
   json_builder_end_array(b);
   json_builder_end_object(b);
   // The root comes back as a reference of its own, so it is released separately from the builder.
   JsonNode *root = json_builder_get_root(b);
   char *text = json_to_string(root, FALSE);
   GError *gerror = NULL;
   // A length of -1 means the text is measured up to its terminator. GLib writes a temporary file
   // and renames it, so a failed write does not leave a half-written file under this path.
   bool ok = g_file_set_contents(path.c_str(), text, -1, &gerror);
   if (!ok) {
      *error = std::string("cannot write the resume file: ") + gerror->message;
      g_error_free(gerror);
   }
   g_free(text);
   json_node_unref(root);
   g_object_unref(b);
   return ok;
}

// Checks run from form to content: valid JSON, members of the right kind, the same scenario,
// matching events, and a reboot at the end. The loaded point keeps pointers into the scenario's
// events, so the scenario must outlive it and its event list must not be reallocated.
bool BootSegmentLoad(const std::string &path, const Scenario &scenario, ResumePoint *point, std::string *error)
{
   JsonParser *parser = json_parser_new();
   GError *gerror = NULL;
   if (!json_parser_load_from_file(parser, path.c_str(), &gerror)) {
      *error = "cannot read the resume file " + path + ": " + gerror->message;
      g_error_free(gerror);
      g_object_unref(parser);
      return false;
   }
   JsonNode *root = json_parser_get_root(parser);
   // A root that is not an object becomes NULL here, which the reads below turn into a cleared
   // flag.
   JsonObject *object = root != NULL && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
   Reader r;
   ResumePoint read;
   read.scenarioName = r.Bytes(object, "scenario");
   gint64 pool = r.Int(object, "pool");
   r.ok = r.ok && pool >= (gint64)PoolOffer::Run && pool <= (gint64)PoolOffer::Absent;
   read.pool = (PoolOffer)pool;
   read.configText = r.Bytes(object, "config");
   read.disksBefore = r.Node(object, "disksBefore");
   r.Objects(object, "events", [&](JsonObject *item) { read.events.push_back(r.Outcome(item)); });
   // The parser can go now, because strings were decoded into their own storage and nodes were
   // copied.
   g_object_unref(parser);
   // This test has to come before the ones below, which would otherwise judge blank values left by
   // failed reads.
   if (!r.ok) {
      *error = "the resume file " + path + " is not one this program wrote";
      return false;
   }
   if (read.scenarioName != scenario.name) {
      *error = "the resume file " + path + " is of the scenario '" + read.scenarioName + "', not '" + scenario.name + "'";
      return false;
   }
   for (size_t i = 0; i < read.events.size(); i++) {
      // Event i is tied to the scenario's event i and must carry the number i + 1. With three
      // scenario events, a fourth in the file has i = 3, gets NULL and is refused; so is a second
      // event numbered 3.
      read.events[i].event = i < scenario.events.size() ? &scenario.events[i] : NULL;
      if (read.events[i].event == NULL || read.events[i].number != (int)i + 1) {
         *error = "the resume file " + path + " holds more events than the scenario has";
         return false;
      }
   }
   // The emptiness test must come first, as back() on an empty vector is undefined. The event
   // pointer is known to be set, because the loop above returned on any NULL.
   if (read.events.empty() || read.events.back().event->kind != EventKind::Reboot) {
      *error = "the resume file " + path + " does not end at a reboot";
      return false;
   }
   *point = read;
   return true;
}
