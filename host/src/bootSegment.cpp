/*
 * bootSegment.cpp --
 */

#include "bootSegment.h"

#include "jsonread/jsonRead.h"

#include <glib/gstdio.h>

#include <functional>

namespace {

// Writes a string as base64, since it may hold NUL or bytes that are not UTF-8, which a JSON
// string cannot carry as they are. "ok" becomes "b2s=", and an empty string becomes an empty text,
// so the member is there either way. Reader::Bytes is the inverse.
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

// An empty pointer writes no member at all, and Reader::Node turns the absent member back into an
// empty pointer. The builder takes ownership of the value it is given, so it gets a copy and the
// outcome keeps its own node.
void AddNode(JsonBuilder *b, const char *name, const JsonPtr &node)
{
   if (node) {
      json_builder_set_member_name(b, name);
      json_builder_add_value(b, json_node_copy(node.get()));
   }
}

// Each text is wrapped in an object with the single member "t", because Reader::Texts reads its
// items through Objects, which refuses an item that is not an object.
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

// Writes one event's outcome in the form Reader::Outcome reads; a member added or renamed here
// must change there too. The outcome's event pointer is not written, as it means nothing in
// another process: BootSegmentLoad sets it again from the scenario.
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
      // The kind itself is not stored. Reader::Timeline tells the two apart by the member "rpc",
      // so a log entry must not write one, while an RPC entry writes it even when its bytes are
      // empty.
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

/* The deepest nesting a resume file may have: its own few levels and the disk tables. */
const unsigned kResumeNestingLimit = 64;

/* Reading: every member checked for its kind and range; the first refusal is kept. */
struct Reader {
   // Carries the refusal from the failing check out to BootSegmentLoad, which turns it into a
   // message with its place in the file.
   JsonRead read;

   bool Object(const JsonAt &at, const std::vector<const char *> &known) { return JsonReadObject(&read, at, known); }

   /* A text written as base64: canonical, so that it decodes to what was written. */
   bool Bytes(const JsonAt &at, std::string *out)
   {
      std::string text;
      if (!JsonReadText(&read, at, &text)) {
         return false;
      }
      // GLib's decoder skips characters outside the base64 alphabet instead of failing, so a
      // damaged text would pass unnoticed. Encoding the result again and comparing catches that:
      // "b2s=" comes back the same, but "b2 s=" also decodes to "ok", comes back as "b2s=" and is
      // refused.
      gsize length = 0;
      guchar *data = g_base64_decode(text.c_str(), &length);
      char *again = g_base64_encode(data, length);
      bool canonical = text == again;
      out->assign(reinterpret_cast<const char *>(data), length);
      g_free(data);
      g_free(again);
      return canonical || JsonReadFail(&read, at, "expected base64");
   }

   bool Int(const JsonAt &at, gint64 min, gint64 max, gint64 *out) { return JsonReadInteger(&read, at, min, max, out); }

   bool Flag(const JsonAt &at, bool *out)
   {
      gint64 value = 0;
      bool ok = Int(at, 0, 1, &value);
      *out = value != 0;
      return ok;
   }

   /* Any JSON value, kept as it is; an absent one leaves *out empty. */
   void Node(const JsonAt &at, JsonPtr *out)
   {
      // The node at hand belongs to the parsed tree, which BootSegmentLoad releases before it
      // hands the point over, so a copy is kept.
      if (JsonReadPresent(at)) {
         *out = JsonAdopt(json_node_copy(at.node));
      }
   }

   /* Every item of an array member, each an object. */
   bool Objects(const JsonAt &at, const std::function<bool(const JsonAt &item)> &each)
   {
      // The kind is checked before the callback runs, so a callback may look up members of its
      // item straight away.
      return JsonReadArray(&read, at, [&](const JsonAt &item) {
         return (JSON_NODE_HOLDS_OBJECT(item.node) || JsonReadFail(&read, item, "expected an object")) && each(item);
      });
   }

   bool Texts(const JsonAt &at, std::vector<std::string> *out)
   {
      return Objects(at, [&](const JsonAt &item) {
         // The item is added first and filled in place, so a refused text leaves an unfinished
         // element behind. That does no harm because BootSegmentLoad reads into a local point and
         // drops it on a refusal.
         out->emplace_back();
         return Object(item, { "t" }) && Bytes(JsonReadMember(item, "t"), &out->back());
      });
   }

   // Accepts exactly one of GLib's six level bits. A combination such as 20 (4 and 16 together)
   // lies within the integer range but matches no entry and is refused.
   bool Level(const JsonAt &at, GLogLevelFlags *out)
   {
      static const GLogLevelFlags levels[] = { G_LOG_LEVEL_ERROR, G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING,
                                               G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_INFO, G_LOG_LEVEL_DEBUG };
      gint64 value = 0;
      if (!Int(at, 0, G_MAXINT32, &value)) {
         return false;
      }
      for (GLogLevelFlags level : levels) {
         if (value == level) {
            *out = level;
            return true;
         }
      }
      return JsonReadFail(&read, at, "expected a log level (4, 8, 16, 32, 64 or 128)");
   }

   bool Timeline(const JsonAt &item, std::vector<TimelineEntry> *out)
   {
      TimelineEntry entry;
      bool ok;
      // The presence of "rpc" picks the form, and each form then has its own list of known
      // members.
      if (JsonReadPresent(JsonReadMember(item, "rpc"))) {
         entry.kind = TimelineEntry::RPC;
         gint64 kind = 0;
         // The answer's number is limited to EMPTY up to FAIL before it is cast to the enum, so a
         // kind added outside these two bounds would be refused on reading.
         ok = Object(item, { "rpc", "answer", "answerText" }) && Bytes(JsonReadMember(item, "rpc"), &entry.rpc.bytes) &&
              Int(JsonReadMember(item, "answer"), HypervisorAnswer::EMPTY, HypervisorAnswer::FAIL, &kind) &&
              Bytes(JsonReadMember(item, "answerText"), &entry.rpc.answer.text);
         entry.rpc.answer.kind = (HypervisorAnswer::Kind)kind;
      } else {
         ok = Object(item, { "level", "text", "message", "main" }) && Level(JsonReadMember(item, "level"), &entry.log.level) &&
              Bytes(JsonReadMember(item, "text"), &entry.log.text) &&
              Bytes(JsonReadMember(item, "message"), &entry.log.message) &&
              Flag(JsonReadMember(item, "main"), &entry.log.fromMainThread);
      }
      // Pushed even when a check failed; the caller goes by the returned value.
      out->push_back(entry);
      return ok;
   }

   bool Outcome(const JsonAt &at, EventOutcome *outcome)
   {
      gint64 number = 0;
      // The checks are chained with &&, so the first one that fails ends the reading of the
      // members after it in the chain.
      bool ok = Object(at, { "number", "title", "resultText", "result", "disksAtBoot", "disks", "hostLines", "timeline",
                             "calls", "checks" }) &&
                Int(JsonReadMember(at, "number"), 1, G_MAXINT32, &number) &&
                Bytes(JsonReadMember(at, "title"), &outcome->title) &&
                Bytes(JsonReadMember(at, "resultText"), &outcome->resultText) &&
                Texts(JsonReadMember(at, "hostLines"), &outcome->hostLines) &&
                Objects(JsonReadMember(at, "timeline"), [&](const JsonAt &item) { return Timeline(item, &outcome->timeline); }) &&
                Objects(JsonReadMember(at, "calls"), [&](const JsonAt &item) {
                   CallRecord call;
                   bool callOk = Object(item, { "operation", "args", "target" }) &&
                                 Bytes(JsonReadMember(item, "operation"), &call.operation) &&
                                 Bytes(JsonReadMember(item, "args"), &call.args) &&
                                 Bytes(JsonReadMember(item, "target"), &call.target);
                   outcome->calls.push_back(call);
                   return callOk;
                }) &&
                Objects(JsonReadMember(at, "checks"), [&](const JsonAt &item) {
                   CheckResult check;
                   bool checkOk = Object(item, { "place", "ok", "what", "detail" }) &&
                                  Bytes(JsonReadMember(item, "place"), &check.place) &&
                                  Flag(JsonReadMember(item, "ok"), &check.ok) &&
                                  Bytes(JsonReadMember(item, "what"), &check.what) &&
                                  Texts(JsonReadMember(item, "detail"), &check.detail);
                   outcome->checks.push_back(check);
                   return checkOk;
                });
      // The range check above keeps the number within an int. Whether it fits the event's position
      // is checked in BootSegmentLoad.
      outcome->number = (int)number;
      // These three may be absent, as AddNode leaves out empty ones, so they take no part in the
      // result.
      Node(JsonReadMember(at, "result"), &outcome->result);
      Node(JsonReadMember(at, "disksAtBoot"), &outcome->disksAtBoot);
      Node(JsonReadMember(at, "disks"), &outcome->disks);
      return ok;
   }

   bool Point(const JsonAt &root, ResumePoint *point)
   {
      gint64 pool = 0;
      bool ok = Object(root, { "scenario", "pool", "config", "disksBefore", "events" }) &&
                Bytes(JsonReadMember(root, "scenario"), &point->scenarioName) &&
                Int(JsonReadMember(root, "pool"), (gint64)PoolOffer::Run, (gint64)PoolOffer::Absent, &pool) &&
                Bytes(JsonReadMember(root, "config"), &point->configText) &&
                Objects(JsonReadMember(root, "events"), [&](const JsonAt &item) {
                   // Outcome fills the new last element in place; the pointer stays good because
                   // nothing is added to this vector during the call.
                   point->events.emplace_back();
                   return Outcome(item, &point->events.back());
                });
      point->pool = (PoolOffer)pool;
      Node(JsonReadMember(root, "disksBefore"), &point->disksBefore);
      return ok;
   }
};

} // namespace

// Writes the point as compact JSON for BootSegmentLoad to read after the reboot. On failure it
// returns false and sets *error; on success *error is left alone.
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
   JsonNode *root = json_builder_get_root(b);
   char *text = json_to_string(root, FALSE);
   GError *gerror = NULL;
   // GLib writes a temporary file and renames it over the target, so a failed write does not leave
   // a half-written resume file. The length -1 means the text ends at its NUL.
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

// Reads the file into a local point and checks it against the scenario; *point is assigned only
// after the last check, so a failure leaves it as it was. The loaded events point into
// scenario.events, so the scenario must outlive the point and its event list must not change
// meanwhile.
bool BootSegmentLoad(const std::string &path, const Scenario &scenario, ResumePoint *point, std::string *error)
{
   gchar *text = NULL;
   gsize length = 0;
   GError *gerror = NULL;
   if (!g_file_get_contents(path.c_str(), &text, &length, &gerror)) {
      *error = "cannot read the resume file " + path + ": " + gerror->message;
      g_error_free(gerror);
      return false;
   }
   std::string refusal;
   JsonNode *root = JsonReadParse(text, length, path, kResumeNestingLimit, &refusal);
   Reader r;
   ResumePoint read;
   bool ok = root != NULL && r.Point(JsonReadRoot(root, ""), &read);
   // A file that parsed but was refused by the Reader gets its message here, while the text needed
   // to locate the place is still held.
   if (root != NULL && !ok) {
      refusal = JsonReadLocated(text, length, path, r.read);
   }
   g_free(text);
   if (root != NULL) {
      json_node_unref(root);
   }
   if (!ok) {
      *error = "cannot read the resume file: " + refusal;
      return false;
   }
   if (read.scenarioName != scenario.name) {
      *error = "the resume file " + path + " is of the scenario '" + read.scenarioName + "', not '" + scenario.name + "'";
      return false;
   }
   // Pairs each outcome with the scenario's event at the same position and requires the numbers to
   // run 1, 2, 3 without gaps. With outcomes numbered 1 and 3, the second has i = 1 and must be 2,
   // so the file is refused.
   for (size_t i = 0; i < read.events.size(); i++) {
      read.events[i].event = i < scenario.events.size() ? &scenario.events[i] : NULL;
      if (read.events[i].event == NULL || read.events[i].number != (int)i + 1) {
         *error = "the resume file " + path + " holds more events than the scenario has";
         return false;
      }
   }
   // The empty test must come first, since back() needs an element. The event pointer can be
   // followed because the loop above has refused any that is NULL.
   if (read.events.empty() || read.events.back().event->kind != EventKind::Reboot) {
      *error = "the resume file " + path + " does not end at a reboot";
      return false;
   }
   *point = read;
   return true;
}
