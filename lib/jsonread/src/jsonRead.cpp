/*
 * jsonRead.cpp --
 *
 *    The JSON reader: places, member checks, scalars and the nearest-name suggestion.
 */

#include "jsonread/jsonRead.h"

#include <algorithm>
#include <string.h>

// Walks json-glib's tree and turns its nodes into C++ values, keeping each node's place beside it.
// JsonReadMember and JsonReadItem go down a step and extend the place; the typed readers then test
// for absence, type and range, and report through JsonReadFail. A reader writes its output only on
// success, and returning false lets callers stop at the first refusal. Nodes are borrowed, so the
// root must outlive every JsonAt taken from it. Places must be spelled as Container in
// jsonParse.cpp spells them, because JsonReadLocated compares the two strings.
JsonAt JsonReadRoot(JsonNode *root, const std::string &place)
{
   return JsonAt{ root, place };
}

// A parent that is absent or no object gives a NULL node with the full place, so lookups can be
// chained and the final reader reports "missing" at "a.b.c".
JsonAt JsonReadMember(const JsonAt &object, const char *name)
{
   JsonNode *node = NULL;
   if (object.node != NULL && JSON_NODE_HOLDS_OBJECT(object.node)) {
      node = json_object_get_member(json_node_get_object(object.node), name);
   }
   return JsonAt{ node, object.place.empty() ? std::string(name) : object.place + "." + name };
}

JsonAt JsonReadItem(const JsonAt &array, guint index)
{
   JsonNode *node = NULL;
   if (array.node != NULL && JSON_NODE_HOLDS_ARRAY(array.node)) {
      JsonArray *items = json_node_get_array(array.node);
      // An index past the end gives NULL like an absent member, without asking json-glib for an
      // element it does not have.
      if (index < json_array_get_length(items)) {
         node = json_array_get_element(items, index);
      }
   }
   return JsonAt{ node, array.place + "[" + std::to_string(index) + "]" };
}

bool JsonReadPresent(const JsonAt &at)
{
   return at.node != NULL;
}

// A null in the document has a node, so JsonReadPresent is true for it as well; this tells the two
// cases apart.
bool JsonReadIsNull(const JsonAt &at)
{
   return at.node != NULL && JSON_NODE_HOLDS_NULL(at.node);
}

// The place is stored apart from the message so that JsonReadLocated can look it up in the text.
bool JsonReadFail(JsonRead *read, const JsonAt &at, const std::string &what)
{
   if (read->error.empty()) {
      read->error = at.place.empty() ? what : at.place + ": " + what;
      read->place = at.place;
   }
   return false;
}

bool JsonReadFailIn(JsonRead *read, const JsonAt &at, const std::string &message)
{
   if (read->error.empty()) {
      read->error = message;
      read->place = at.place;
      // Makes JsonReadLocated return the message unchanged, without this file's name and position
      // in front.
      read->named = true;
   }
   return false;
}

namespace {

// Folds ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string Folded(const std::string &text)
{
   std::string folded = text;
   std::transform(folded.begin(), folded.end(), folded.begin(),
                  [](unsigned char c) { return (char)g_ascii_tolower(c); });
   return folded;
}

/* Edit distance of two short names, a swap of two neighbours counting as one edit. */
size_t Distance(const std::string &a, const std::string &b)
{
   // d[i][j] is the cost of turning the first i bytes of `a` into the first j of `b`, so the last
   // cell is the answer: "registy" to "registry" costs 1, for one inserted letter.
   std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
   for (size_t i = 0; i <= a.size(); i++) {
      // Against an empty string each byte costs one deletion, or one insertion in the row filled
      // below.
      d[i][0] = i;
   }
   for (size_t j = 0; j <= b.size(); j++) {
      d[0][j] = j;
   }
   for (size_t i = 1; i <= a.size(); i++) {
      for (size_t j = 1; j <= b.size(); j++) {
         // The cheapest of a deletion, an insertion, and a match or replacement.
         d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1) });
         // The last two letters are crossed over, so "nmae" is 1 away from "name" instead of 2.
         // The tests on i and j keep the indexes from going below zero.
         if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
            d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
         }
      }
   }
   return d[a.size()][b.size()];
}

std::string Quoted(const char *text)
{
   return std::string("\"") + text + "\"";
}

/* "\"a\", \"b\" or \"c\"" */
std::string OneOf(const std::vector<const char *> &words, const char *last)
{
   // `last` goes only before the final word: one word stands alone, two give "a" or "b", three
   // give "a", "b" or "c".
   std::string text;
   for (size_t i = 0; i < words.size(); i++) {
      if (i > 0) {
         text += i + 1 == words.size() ? last : ", ";
      }
      text += Quoted(words[i]);
   }
   return text;
}

// The kind of node is tested before its value type, so NULL, null, arrays and objects all give
// false. The type must match exactly: 3.0 is held as a double and is no G_TYPE_INT64.
bool HoldsType(const JsonAt &at, GType type)
{
   return at.node != NULL && JSON_NODE_HOLDS_VALUE(at.node) && json_node_get_value_type(at.node) == type;
}

} // namespace

std::vector<std::string> JsonReadNearest(const std::string &name, const std::vector<const char *> &known)
{
   std::string folded = Folded(name);
   // At least one edit is allowed, even for names under three bytes; "registy" has 7 bytes and may
   // be 7 / 3 = 2 away.
   size_t limit = std::max<size_t>(1, name.size() / 3);
   std::vector<std::pair<size_t, std::string>> near;
   for (const char *candidate : known) {
      size_t distance = Distance(folded, Folded(candidate));
      if (distance <= limit) {
         near.emplace_back(distance, candidate);
      }
   }
   // Being stable, the sort leaves equally near names in the order of `known`, which decides the
   // one suggested first.
   std::stable_sort(near.begin(), near.end(),
                    [](const std::pair<size_t, std::string> &a, const std::pair<size_t, std::string> &b) {
                       return a.first < b.first;
                    });
   std::vector<std::string> names;
   for (const auto &entry : near) {
      names.push_back(entry.second);
   }
   return names;
}

bool JsonReadObject(JsonRead *read, const JsonAt &at, const std::vector<const char *> &known)
{
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   if (!JSON_NODE_HOLDS_OBJECT(at.node)) {
      return JsonReadFail(read, at, "expected an object");
   }
   // The list is the caller's to free but the names in it belong to the object, hence g_list_free
   // without freeing the data.
   GList *members = json_object_get_members(json_node_get_object(at.node));
   bool ok = true;
   for (GList *m = members; m != NULL && ok; m = m->next) {
      const char *name = (const char *)m->data;
      bool found = false;
      for (const char *k : known) {
         found = found || strcmp(k, name) == 0;
      }
      if (found) {
         continue;
      }
      std::vector<std::string> near = JsonReadNearest(name, known);
      std::string what = "unknown member";
      if (!near.empty()) {
         what += "; did you mean \"" + near[0] + "\"?";
      } else if (known.empty()) {
         what += " (this object takes none)";
      } else {
         what += " (known: ";
         for (size_t i = 0; i < known.size(); i++) {
            what += (i > 0 ? ", " : "") + std::string(known[i]);
         }
         what += ")";
      }
      // The refusal carries the member's own place rather than the object's, so the located
      // message points at its value. The false ends the loop, and the list is still freed.
      ok = JsonReadFail(read, JsonAt{ json_object_get_member(json_node_get_object(at.node), name),
                                      at.place.empty() ? std::string(name) : at.place + "." + name },
                        what);
   }
   g_list_free(members);
   return ok;
}

bool JsonReadArray(JsonRead *read, const JsonAt &at, const std::function<bool(const JsonAt &item)> &each)
{
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   if (!JSON_NODE_HOLDS_ARRAY(at.node)) {
      return JsonReadFail(read, at, "expected an array");
   }
   guint length = json_array_get_length(json_node_get_array(at.node));
   for (guint i = 0; i < length; i++) {
      // Nothing is recorded here when `each` returns false, so the callback must record its own
      // refusal.
      if (!each(JsonReadItem(at, i))) {
         return false;
      }
   }
   return true;
}

bool JsonReadText(JsonRead *read, const JsonAt &at, std::string *out)
{
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   if (!HoldsType(at, G_TYPE_STRING)) {
      return JsonReadFail(read, at, "expected a text");
   }
   *out = json_node_get_string(at.node);
   return true;
}

bool JsonReadBool(JsonRead *read, const JsonAt &at, bool *out)
{
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   if (!HoldsType(at, G_TYPE_BOOLEAN)) {
      return JsonReadFail(read, at, "expected true or false");
   }
   *out = json_node_get_boolean(at.node) != FALSE;
   return true;
}

bool JsonReadInteger(JsonRead *read, const JsonAt &at, gint64 min, gint64 max, gint64 *out)
{
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   // The type is tested first, so the number is read only from an integer node. Both bounds are
   // allowed values.
   if (!HoldsType(at, G_TYPE_INT64) || json_node_get_int(at.node) < min || json_node_get_int(at.node) > max) {
      return JsonReadFail(read, at, "expected an integer " + std::to_string(min) + "-" + std::to_string(max));
   }
   *out = json_node_get_int(at.node);
   return true;
}

// Only an absent member is skipped. One written as null has a node and is refused as a wrong type.
bool JsonReadOptionalText(JsonRead *read, const JsonAt &at, std::string *out)
{
   return at.node == NULL || JsonReadText(read, at, out);
}

bool JsonReadOptionalBool(JsonRead *read, const JsonAt &at, bool *out)
{
   return at.node == NULL || JsonReadBool(read, at, out);
}

bool JsonReadOptionalInteger(JsonRead *read, const JsonAt &at, gint64 min, gint64 max, gint64 *out)
{
   return at.node == NULL || JsonReadInteger(read, at, min, max, out);
}

// Matching is exact while the suggestion ignores case: with "auto" among the words, "Auto" is
// refused but answered with "auto" as what was meant.
bool JsonReadChoice(JsonRead *read, const JsonAt &at, const std::vector<const char *> &words, size_t *index)
{
   std::string text;
   bool isText = HoldsType(at, G_TYPE_STRING);
   if (isText) {
      text = json_node_get_string(at.node);
      for (size_t i = 0; i < words.size(); i++) {
         if (text == words[i]) {
            *index = i;
            return true;
         }
      }
   }
   // Can wait until here because HoldsType is false for a NULL node, so nothing above reads it.
   if (at.node == NULL) {
      return JsonReadFail(read, at, "missing");
   }
   std::string what = "expected " + OneOf(words, " or ");
   // Only a text can be near one of the words; for a number or an object the list of words has to
   // do.
   if (isText) {
      std::vector<std::string> near = JsonReadNearest(text, words);
      if (!near.empty()) {
         what += "; did you mean \"" + near[0] + "\"?";
      }
   }
   return JsonReadFail(read, at, what);
}
