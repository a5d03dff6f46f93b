/*
 * expect.cpp --
 */

#include "expect.h"

#include <string.h>

#include <algorithm>

#include "machineState.h"
#include "textUtil.h"
#include "winsim/winsim.h"

// Judges what a run left behind against written expectations and appends the outcomes to a list of
// CheckResult, with detail lines only for those that failed. CheckExpectations drives it, handing
// the same Expectations and result list to one Check function per kind of expectation. Logs,
// calls, RPC messages, the result and the boot disks come from Observed, but the disk table, the
// machine, the registry and the open counts are asked for during the call, so it has to run while
// that state is still the one to be judged. JSON is compared through JsonMatches, which lets an
// expected object name just the members that matter.
std::string JsonText(JsonNode *node)
{
   if (node == NULL) {
      return "null";
   }
   char *text = json_to_string(node, FALSE);
   std::string out = text;
   g_free(text);
   return out;
}

// Recursive and not symmetric: an expected object needs only its own members to match, while
// arrays must agree in length and order. So {"a":1} matches {"a":1,"b":2}, but [1] does not match
// [1,2]. Keep the argument order when calling it.
bool JsonMatches(JsonNode *expected, JsonNode *actual)
{
   // A missing node and a JSON null count as equal in either direction. This must come before the
   // type test, which would read through a NULL pointer.
   if (expected == NULL || actual == NULL) {
      return expected == actual || (expected != NULL && JSON_NODE_HOLDS_NULL(expected)) ||
             (actual != NULL && JSON_NODE_HOLDS_NULL(actual));
   }
   if (JSON_NODE_TYPE(expected) != JSON_NODE_TYPE(actual)) {
      return false;
   }
   switch (JSON_NODE_TYPE(expected)) {
   case JSON_NODE_OBJECT: {
      JsonObject *e = json_node_get_object(expected);
      JsonObject *a = json_node_get_object(actual);
      // The list is a new container, but the names in it belong to the object, so only the list is
      // freed below.
      GList *members = json_object_get_members(e);
      bool ok = true;
      for (GList *m = members; m != NULL && ok; m = m->next) {
         const char *name = static_cast<const char *>(m->data);
         // The member must be there even when null is expected, because presence is tested before
         // the recursive call could treat missing and null as the same.
         ok = json_object_has_member(a, name) &&
              JsonMatches(json_object_get_member(e, name), json_object_get_member(a, name));
      }
      g_list_free(members);
      return ok;
   }
   case JSON_NODE_ARRAY: {
      JsonArray *e = json_node_get_array(expected);
      JsonArray *a = json_node_get_array(actual);
      // Equal lengths are settled first, so the loop below can use one index for both arrays.
      if (json_array_get_length(e) != json_array_get_length(a)) {
         return false;
      }
      for (guint i = 0; i < json_array_get_length(e); i++) {
         if (!JsonMatches(json_array_get_element(e, i), json_array_get_element(a, i))) {
            return false;
         }
      }
      return true;
   }
   case JSON_NODE_VALUE:
      return json_node_equal(expected, actual) != FALSE;
   case JSON_NODE_NULL:
      return true;
   }
   return false;
}

namespace {

// Builds the place shown for one item of a list, with a zero-based index: the third item of "log"
// becomes place + ".log[2]".
std::string At(const std::string &place, const char *member, guint i)
{
   return place + "." + member + "[" + std::to_string(i) + "]";
}

// Level, thread and text must all agree; anyLevel and ANY switch off the first two tests.
bool LogMatches(const LogExpect &expect, const LogRecord &line)
{
   if (!expect.anyLevel && line.level != expect.level) {
      return false;
   }
   // Both sides are reduced to "is it the main thread". Expecting MAIN for a pool line compares
   // true with false and fails, and expecting the pool for a main line fails the same way.
   if (expect.thread != LogExpect::ANY && (expect.thread == LogExpect::MAIN) != line.fromMainThread) {
      return false;
   }
   return expect.contains ? line.text.find(expect.text) != std::string::npos : line.text == expect.text;
}

// The thread is mentioned only when the expectation restricts it, so a description without one
// means that either thread would do.
std::string DescribeLog(const LogExpect &expect)
{
   std::string level = expect.anyLevel ? "any level" : TextLevelName(expect.level);
   std::string thread = expect.thread == LogExpect::ANY ? "" : expect.thread == LogExpect::MAIN ? " (main)" : " (pool)";
   return level + thread + (expect.contains ? " containing " : " ") + TextQuote(expect.text);
}

// Only pool lines are marked here, so an unmarked line came from the main thread, unlike in
// DescribeLog, where no mark means any thread.
std::string DescribeLine(const LogRecord &line)
{
   return std::string(TextLevelName(line.level)) + (line.fromMainThread ? " " : " (pool) ") + TextQuote(line.text);
}

void ListLines(const std::vector<LogRecord> &logs, CheckResult *r)
{
   r->detail.push_back(logs.empty() ? "no log lines" : "log lines were:");
   for (const LogRecord &line : logs) {
      r->detail.push_back("  " + DescribeLine(line));
   }
}

/* Texts are compared on their first bytes only, so that a long line costs no more than this. */
const size_t kCompared = 1000;

/* The fewest single-byte insertions, deletions and replacements that make `a` into `b`. */
size_t EditDistance(const std::string &a, const std::string &b)
{
   // With both lengths capped, the table takes at most 1000 by 1000 steps. Two texts that differ
   // only after their first 1000 bytes get distance 0, which is good enough for choosing a line to
   // show but not for deciding a match.
   size_t n = std::min(a.size(), kCompared), m = std::min(b.size(), kCompared);
   // One row stands for the whole table: after step i, row[j] is the distance from the first i
   // bytes of `a` to the first j of `b`. It starts as the cost of building b's prefix from
   // nothing, so row[j] is j.
   std::vector<size_t> row(m + 1);
   for (size_t j = 0; j <= m; j++) {
      row[j] = j;
   }
   for (size_t i = 1; i <= n; i++) {
      // Keeps the previous row's value at j - 1, which the loop has already overwritten by the
      // time a replacement needs it.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= m; j++) {
         size_t above = row[j];
         // The three choices are deleting from `a`, inserting from `b`, and keeping or replacing a
         // byte. For "cat" and "cart" three bytes are kept and one is inserted, giving 1.
         row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
         diagonal = above;
      }
   }
   return row[m];
}

/* The length of the longest run of bytes that both texts have. */
size_t LongestCommonPart(const std::string &a, const std::string &b)
{
   size_t n = std::min(a.size(), kCompared), m = std::min(b.size(), kCompared), longest = 0;
   // row[j] is the length of the common run that ends exactly at a[i - 1] and b[j - 1], so a
   // mismatch resets it to 0 and the longest value has to be remembered separately.
   std::vector<size_t> row(m + 1, 0);
   for (size_t i = 1; i <= n; i++) {
      // Goes from right to left so that row[j - 1] still belongs to the previous byte of `a`; left
      // to right, one byte of `a` could be counted several times. "abcd" and "xbcy" give 2, for
      // "bc".
      for (size_t j = m; j >= 1; j--) {
         row[j] = a[i - 1] == b[j - 1] ? row[j - 1] + 1 : 0;
         longest = std::max(longest, row[j]);
      }
   }
   return longest;
}

/*
 * The line of `logs` nearest the expected one, or NULL for no lines: for a whole line the one
 * fewest edits away, for a part the one sharing the longest run with it; on a tie, one of the
 * expected level and thread, then the first.
 */
const LogRecord *NearestLine(const LogExpect &expect, const std::vector<LogRecord> &logs)
{
   const LogRecord *nearest = NULL;
   long best = 0;
   bool bestFits = false;
   for (const LogRecord &line : logs) {
      // The shared length is negated so that a smaller score is better in both modes: a run of 12
      // scores -12 and beats a run of 5 at -5.
      long score = expect.contains ? -(long)LongestCommonPart(expect.text, line.text)
                                   : (long)EditDistance(expect.text, line.text);
      // The same level and thread tests as in LogMatches, but here they only break ties; a closer
      // text wins even at the wrong level.
      bool fits = (expect.anyLevel || line.level == expect.level) &&
                  (expect.thread == LogExpect::ANY || (expect.thread == LogExpect::MAIN) == line.fromMainThread);
      // The first line is taken whatever its score, as `best` means nothing before that. Later an
      // equal score replaces the choice only when it fits and the present one does not, so the
      // earliest line wins otherwise.
      if (nearest == NULL || score < best || (score == best && fits && !bestFits)) {
         nearest = &line;
         best = score;
         bestFits = fits;
      }
   }
   return nearest;
}

/* What a failed log expectation shows: the nearest line, and how many there were. */
void ShowNearest(const LogExpect &expect, const std::vector<LogRecord> &logs, CheckResult *r)
{
   // The pointer leads into `logs`, so it is good only while that vector is unchanged; the detail
   // below takes a text of its own.
   const LogRecord *nearest = NearestLine(expect, logs);
   if (nearest == NULL) {
      r->detail.push_back("no log lines");
      return;
   }
   // The number counts the lines passed in, which for an `inOrder` item are just those left after
   // the last match.
   r->detail.push_back("nearest of " + std::to_string(logs.size()) + " log line(s): " + DescribeLine(*nearest));
}

// The size includes a closing NUL if there is one, the same count that RpcMatches compares with an
// expected length.
std::string DescribeRpc(const std::string &bytes)
{
   return TextQuote(bytes) + " (" + std::to_string(bytes.size()) + " bytes)";
}

bool RpcMatches(const RpcExpect &expect, const std::string &bytes)
{
   // One closing NUL is dropped before the texts are compared, but the length is checked against
   // the untouched bytes. A message of "ok" plus NUL matches the text "ok", and an expected length
   // for it must be 3.
   std::string text = bytes;
   if (!text.empty() && text.back() == '\0') {
      text.pop_back();
   }
   return text == expect.text && (!expect.hasLength || expect.length == bytes.size());
}

/*
 * Each wanted item must match one of `seen` (present) or none (absent). A failure lists what
 * was there (present: `list`; absent: each match as `shown` gives it).
 */
template <typename Want, typename Seen, typename Match, typename Describe, typename List, typename Shown>
void CheckEach(const std::string &place, const char *member, const std::vector<Want> &wanted,
               const std::vector<Seen> &seen, bool present, Match match, Describe describe, List list, Shown shown,
               std::vector<CheckResult> *out)
{
   // Matching uses nothing up: two equal wanted items are both met by a single seen one. How often
   // a line occurs is CheckCounts' business.
   for (guint i = 0; i < wanted.size(); i++) {
      CheckResult r;
      r.place = At(place, member, i);
      r.what = describe(wanted[i]);
      // The verdict if nothing matches: a failure for a wanted item, a success for a forbidden
      // one. A match below turns it round.
      r.ok = !present;
      for (const Seen &item : seen) {
         // There is no early exit, so that a forbidden item lists every match and not just the
         // first.
         if (match(wanted[i], item)) {
            r.ok = present;
            if (!present) {
               r.detail.push_back(shown(item));
            }
         }
      }
      // Forbidden items have their details already from the loop; only a missing wanted item needs
      // to show what was there instead.
      if (!r.ok && present) {
         list(wanted[i], &r);
      }
      out->push_back(r);
   }
}

void CheckLogs(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   // The lambda holds `observed` by reference, which is fine because CheckEach calls it before
   // returning and does not keep it.
   auto list = [&](const LogExpect &e, CheckResult *r) { ShowNearest(e, observed.logs, r); };
   auto shown = [](const LogRecord &line) { return "found " + DescribeLine(line); };
   CheckEach(expect.place, "log", expect.logs, observed.logs, true, LogMatches,
             [](const LogExpect &e) { return "log " + DescribeLog(e); }, list, shown, out);
   CheckEach(expect.place, "noLog", expect.noLogs, observed.logs, false, LogMatches,
             [](const LogExpect &e) { return "no log " + DescribeLog(e); }, list, shown, out);
}

/* The lines of `inOrder` as a subsequence of the log, and the lines of `exactly` as the whole log. */
void CheckOrder(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   // Index of the first log line not yet taken by an earlier item. With lines A, B, C, D and the
   // items B, X, D: B is found at 1 and next becomes 2, X runs to the end and puts next back to 2,
   // and D is still found at 3.
   size_t next = 0;
   for (guint i = 0; i < expect.inOrder.size(); i++) {
      CheckResult r;
      r.place = At(expect.place, "inOrder", i);
      r.what = "log " + DescribeLog(expect.inOrder[i]) + (i == 0 ? "" : " after the line before it");
      size_t from = next;
      while (next < observed.logs.size() && !LogMatches(expect.inOrder[i], observed.logs[next])) {
         next++;
      }
      r.ok = next < observed.logs.size();
      if (r.ok) {
         // Steps past the matched line, so two equal items in a row need two such lines.
         next++;
      } else {
         // Only the lines that were searched are offered as nearest; an earlier line could look
         // like a perfect match though it came too soon. The rest is empty when the item before
         // took the last line.
         std::vector<LogRecord> rest(observed.logs.begin() + std::min(from, observed.logs.size()), observed.logs.end());
         r.detail.push_back("not found among the lines after the one matched before");
         ShowNearest(expect.inOrder[i], rest, &r);
         next = from;   /* the items after it are looked for where this one would have been */
      }
      out->push_back(r);
   }
   // A flag of its own tells "not asked" from an empty list, which demands that nothing was
   // logged.
   if (!expect.hasExactly) {
      return;
   }
   CheckResult r;
   r.place = expect.place + ".exactly";
   r.what = std::to_string(expect.exactly.size()) + " log line(s), these and no others";
   // The sizes are compared first, so the loop, which also stops at the first mismatch, never
   // reads beyond either list.
   r.ok = expect.exactly.size() == observed.logs.size();
   for (size_t i = 0; r.ok && i < expect.exactly.size(); i++) {
      r.ok = LogMatches(expect.exactly[i], observed.logs[i]);
   }
   if (!r.ok) {
      r.detail.push_back("expected:");
      for (const LogExpect &line : expect.exactly) {
         r.detail.push_back("  " + DescribeLog(line));
      }
      ListLines(observed.logs, &r);
   }
   out->push_back(r);
}

void CheckCounts(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   // The count is exact, not a minimum: wanting 2 and seeing 3 fails, and a count of 0 forbids the
   // line.
   for (guint i = 0; i < expect.counts.size(); i++) {
      const CountExpect &want = expect.counts[i];
      CheckResult r;
      r.place = At(expect.place, "count", i);
      r.what = std::to_string(want.count) + " x log " + DescribeLog(want.line);
      guint seen = 0;
      for (const LogRecord &line : observed.logs) {
         seen += LogMatches(want.line, line) ? 1 : 0;
      }
      r.ok = seen == want.count;
      if (!r.ok) {
         r.detail.push_back(std::to_string(seen) + " such line(s)");
         // With some matches the wrong number says enough; with none, the nearest line helps to
         // spot a misspelt text or a wrong level.
         if (seen == 0) {
            ShowNearest(want.line, observed.logs, &r);
         }
      }
      out->push_back(r);
   }
}

// The operation name must be equal, case included; the arguments are searched as one text, and
// only when the expectation asks for it.
bool CallMatches(const CallExpect &expect, const CallRecord &call)
{
   return call.operation == expect.operation &&
          (!expect.hasContains || call.args.find(expect.contains) != std::string::npos);
}

std::string DescribeCall(const CallExpect &expect)
{
   return expect.operation + (expect.hasContains ? " with arguments containing " + TextQuote(expect.contains) : "");
}

/* The calls of the operation, for a detail. */
void ListCalls(const std::string &operation, const std::vector<CallRecord> &calls, CheckResult *r)
{
   // Remembers where this list begins, because the heading depends on whether any call is found
   // and so is inserted afterwards, in front of the calls. Details already in `r` stay before it.
   size_t before = r->detail.size();
   for (const CallRecord &call : calls) {
      if (call.operation == operation) {
         r->detail.push_back("  " + call.operation + "(" + call.args + ")");
      }
   }
   r->detail.insert(r->detail.begin() + before, r->detail.size() == before ? "no call of " + operation : "calls were:");
}

void CheckCalls(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   // Lists the calls of the operation whatever their arguments, so a call that failed only on its
   // arguments shows up.
   auto list = [&](const CallExpect &e, CheckResult *r) { ListCalls(e.operation, observed.calls, r); };
   auto shown = [](const CallRecord &call) { return "called " + call.operation + "(" + call.args + ")"; };
   CheckEach(expect.place, "calls", expect.calls, observed.calls, true, CallMatches,
             [](const CallExpect &e) { return "a call of " + DescribeCall(e); }, list, shown, out);
   CheckEach(expect.place, "noCalls", expect.noCalls, observed.calls, false, CallMatches,
             [](const CallExpect &e) { return "no call of " + DescribeCall(e); }, list, shown, out);
}

void CheckRpc(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   // As with `exactly`, an empty list with the flag set demands that no message was sent.
   if (!expect.hasRpc) {
      return;
   }
   CheckResult r;
   r.place = expect.place + ".rpc";
   r.what = std::to_string(expect.rpc.size()) + " RPC message(s)";
   // Messages are compared pairwise in the order sent, so a missing, extra or swapped one fails
   // the whole check, which gives a single result for the list.
   r.ok = expect.rpc.size() == observed.rpc.size();
   for (size_t i = 0; r.ok && i < expect.rpc.size(); i++) {
      r.ok = RpcMatches(expect.rpc[i], observed.rpc[i].bytes);
   }
   if (!r.ok) {
      r.detail.push_back("expected:");
      for (const RpcExpect &e : expect.rpc) {
         std::string line = "  " + TextQuote(e.text);
         if (e.hasLength) {
            line += " (" + std::to_string(e.length) + " bytes)";
         }
         r.detail.push_back(line);
      }
      r.detail.push_back("sent:");
      for (const RpcRecord &m : observed.rpc) {
         r.detail.push_back("  " + DescribeRpc(m.bytes));
      }
   }
   out->push_back(r);
}

void CheckResultValue(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   if (!expect.result) {
      return;
   }
   CheckResult r;
   r.place = expect.place + ".result";
   r.what = "result " + JsonText(expect.result.get());
   // No observed result at all fails even when null is expected, because it is tested before
   // JsonMatches would let the two pass as equal. The detail reads "null" in that case too.
   r.ok = observed.result && JsonMatches(expect.result.get(), observed.result.get());
   if (!r.ok) {
      r.detail.push_back("result was " + JsonText(observed.result.get()));
   }
   out->push_back(r);
}

/* Each wanted row against the row of the same index in `table`. */
void CheckDisks(const std::string &place, const char *member, JsonNode *wantedRows, JsonNode *table,
                std::vector<CheckResult> *out)
{
   // A missing table, or one that is no array, leaves `rows` NULL: the wanted disks then fail as
   // not found instead of stopping the check.
   JsonArray *rows = table != NULL && JSON_NODE_HOLDS_ARRAY(table) ? json_node_get_array(table) : NULL;
   JsonArray *wanted = json_node_get_array(wantedRows);
   for (guint i = 0; i < json_array_get_length(wanted); i++) {
      JsonNode *want = json_array_get_element(wanted, i);
      // Rows are paired by their "index" member and not by position, so the order of either table
      // does not matter. If two rows had the same index, the later one would be used.
      gint64 index = json_object_get_int_member(json_node_get_object(want), "index");
      JsonNode *row = NULL;
      for (guint k = 0; rows != NULL && k < json_array_get_length(rows); k++) {
         JsonObject *candidate = json_array_get_object_element(rows, k);
         if (json_object_get_int_member(candidate, "index") == index) {
            row = json_array_get_element(rows, k);
         }
      }
      CheckResult r;
      r.place = At(place, member, i);
      r.what = "disk " + JsonText(want);
      // Only the members written in the wanted row are compared, and disks that no wanted row
      // names are not reported.
      r.ok = row != NULL && JsonMatches(want, row);
      if (!r.ok) {
         r.detail.push_back(row == NULL ? "no disk " + std::to_string(index) : "disk was " + JsonText(row));
      }
      out->push_back(r);
   }
}

void CheckMachine(const Expectations &expect, std::vector<CheckResult> *out)
{
   if (!expect.machine) {
      return;
   }
   // Held until the end of the function, as the `have` nodes below belong to it.
   JsonPtr machine = MachineSaved();
   JsonObject *wanted = json_node_get_object(expect.machine.get());
   GList *members = json_object_get_members(wanted);
   // One result for each member the expectation names; other parts of the machine are not looked
   // at.
   for (GList *m = members; m != NULL; m = m->next) {
      const char *name = static_cast<const char *>(m->data);
      JsonNode *want = json_object_get_member(wanted, name);
      JsonNode *have = json_object_get_member(json_node_get_object(machine.get()), name);
      CheckResult r;
      r.place = expect.place + ".machine." + name;
      r.what = std::string(name) + " " + JsonText(want);
      /* The machine file leaves out what is empty. */
      r.ok = have != NULL ? JsonMatches(want, have)
                          : (JSON_NODE_HOLDS_ARRAY(want) && json_array_get_length(json_node_get_array(want)) == 0);
      if (!r.ok) {
         r.detail.push_back(have == NULL ? "the machine has none" : "it was " + JsonText(have));
      }
      out->push_back(r);
   }
   g_list_free(members);
}

/* Key paths compare as Windows does, without regard to case. */
bool SameName(const char *a, const char *b)
{
   // Also used for the names of values. Folding makes new strings, which are freed here.
   char *fa = g_utf8_casefold(a, -1);
   char *fb = g_utf8_casefold(b, -1);
   bool same = g_strcmp0(fa, fb) == 0;
   g_free(fa);
   g_free(fb);
   return same;
}

/*
 * The key's entry, or NULL. *exists is also true for a key the machine file leaves out because
 * it holds nothing but subkeys.
 */
JsonObject *FindKey(JsonNode *registry, const std::string &key, bool *exists)
{
   JsonArray *keys = json_node_get_array(registry);
   // The closing backslash keeps a longer sibling from counting as a subkey: for A\B the prefix is
   // A\B\, which A\B\C begins with and A\BC does not.
   std::string prefix = key + "\\";
   *exists = false;
   for (guint i = 0; i < json_array_get_length(keys); i++) {
      JsonObject *entry = json_array_get_object_element(keys, i);
      const char *path = json_object_get_string_member(entry, "key");
      if (SameName(path, key.c_str())) {
         *exists = true;
         return entry;
      }
      // A path that begins with the prefix proves the key exists as a parent. The search goes on
      // all the same, since the key's own entry may come later and holds its values.
      if (strlen(path) > prefix.size()) {
         std::string head(path, prefix.size());
         *exists = *exists || SameName(head.c_str(), prefix.c_str());
      }
   }
   // With *exists true this means a key without an entry of its own, which FindValue then treats
   // as having no values.
   return NULL;
}

JsonNode *FindValue(JsonObject *key, const char *name)
{
   // A NULL key and a key without "values" both end as no value found, so callers need not tell
   // them apart.
   JsonArray *values = key != NULL && json_object_has_member(key, "values")
                          ? json_object_get_array_member(key, "values")
                          : NULL;
   for (guint i = 0; values != NULL && i < json_array_get_length(values); i++) {
      JsonObject *value = json_array_get_object_element(values, i);
      if (SameName(json_object_get_string_member(value, "name"), name)) {
         return json_array_get_element(values, i);
      }
   }
   return NULL;
}

void CheckRegistryKey(const std::string &place, JsonObject *want, JsonNode *registry, std::vector<CheckResult> *out)
{
   std::string key = json_object_get_string_member(want, "key");
   // Leaving out "exists" means that the key is wanted.
   bool wantExists = !json_object_has_member(want, "exists") || json_object_get_boolean_member(want, "exists");
   bool exists = false;
   JsonObject *entry = FindKey(registry, key, &exists);

   CheckResult r;
   r.place = place;
   r.what = "key " + TextQuote(key) + (wantExists ? " exists" : " absent");
   r.ok = exists == wantExists;
   if (!r.ok) {
      r.detail.push_back(exists ? "the key exists" : "there is no such key");
   }
   out->push_back(r);
   // Values are judged only for a key that is both wanted and there, so a missing key gives one
   // failure and not another for each of its values.
   if (!wantExists || !exists) {
      return;
   }

   JsonArray *values = json_object_has_member(want, "values") ? json_object_get_array_member(want, "values") : NULL;
   for (guint i = 0; values != NULL && i < json_array_get_length(values); i++) {
      JsonNode *value = json_array_get_element(values, i);
      const char *name = json_object_get_string_member(json_node_get_object(value), "name");
      JsonNode *found = FindValue(entry, name);
      CheckResult v;
      v.place = place + ".values[" + std::to_string(i) + "]";
      v.what = "value " + JsonText(value);
      /* Names match without regard to case, so compare the rest only. A copied node shares
         its object, so the rest is a new object: the expectation stays as written. */
      JsonObject *restObject = json_object_new();
      GList *members = json_object_get_members(json_node_get_object(value));
      for (GList *m = members; m != NULL; m = m->next) {
         const char *member = static_cast<const char *>(m->data);
         if (strcmp(member, "name") != 0) {
            // The new object takes over the node it is given, hence the copy; the original still
            // belongs to the expectation.
            json_object_set_member(restObject, member,
                                   json_node_copy(json_object_get_member(json_node_get_object(value), member)));
         }
      }
      g_list_free(members);
      JsonNode *rest = json_node_init_object(json_node_alloc(), restObject);
      // The node holds a reference of its own to the object, so this gives up only the one from
      // creation; freeing `rest` below releases the object with its copied members.
      json_object_unref(restObject);
      // A wanted value that gives nothing but its name leaves an empty object, which matches any
      // value found, so this then tests only that the value is there.
      v.ok = found != NULL && JsonMatches(rest, found);
      json_node_unref(rest);
      if (!v.ok) {
         v.detail.push_back(found == NULL ? "no such value" : "value was " + JsonText(found));
      }
      out->push_back(v);
   }
   // Names that must not be among the key's values. For a key that only has subkeys, `entry` is
   // NULL and these pass.
   JsonArray *absent = json_object_has_member(want, "absent") ? json_object_get_array_member(want, "absent") : NULL;
   for (guint i = 0; absent != NULL && i < json_array_get_length(absent); i++) {
      const char *name = json_array_get_string_element(absent, i);
      JsonNode *found = FindValue(entry, name);
      CheckResult a;
      a.place = place + ".absent[" + std::to_string(i) + "]";
      a.what = "no value " + TextQuote(name);
      a.ok = found == NULL;
      if (!a.ok) {
         a.detail.push_back("value is " + JsonText(found));
      }
      out->push_back(a);
   }
}

void CheckRegistry(const Expectations &expect, std::vector<CheckResult> *out)
{
   if (!expect.registry) {
      return;
   }
   // Fetched once, so that the keys are all judged against the same registry.
   JsonPtr registry = MachineRegistry();
   JsonArray *wanted = json_node_get_array(expect.registry.get());
   for (guint i = 0; i < json_array_get_length(wanted); i++) {
      CheckRegistryKey(At(expect.place, "registry", i), json_array_get_object_element(wanted, i), registry.get(),
                       out);
   }
}

void CheckOpen(const Expectations &expect, std::vector<CheckResult> *out)
{
   if (!expect.hasOpen) {
      return;
   }
   CheckResult r;
   r.place = expect.place + ".open";
   r.what = std::to_string(expect.open) + " open";
   // Only the total decides; the counts by kind serve the failure text, where they show which sort
   // of handle is left over or missing.
   WinsimOpenCounts c = winsim_open_counts();
   int total = winsim_open_total();
   r.ok = total == expect.open;
   if (!r.ok) {
      char *text = g_strdup_printf("open: %d (registry keys %d, service handles %d, modules %d, MI applications "
                                   "%d, sessions %d, operations %d, instances %d)",
                                   total, c.registryKeys, c.serviceHandles, c.modules, c.miApplications,
                                   c.miSessions, c.miOperations, c.miInstances);
      r.detail.push_back(text);
      g_free(text);
   }
   out->push_back(r);
}

} // namespace

// The order of the calls is the order of the results in `out`. Nothing stops at a failure, so one
// call reports every mismatch it finds.
void CheckExpectations(const Expectations &expect, const Observed &observed, std::vector<CheckResult> *out)
{
   CheckLogs(expect, observed, out);
   CheckOrder(expect, observed, out);
   CheckCounts(expect, observed, out);
   CheckCalls(expect, observed, out);
   CheckRpc(expect, observed, out);
   CheckResultValue(expect, observed, out);
   // The table is asked for only when disks are expected, and it is the one of this moment.
   if (expect.disks) {
      JsonPtr table = MachineDiskTable();
      CheckDisks(expect.place, "disks", expect.disks.get(), table.get(), out);
   }
   // Compared with the table kept in Observed and not with the current one, so later changes to
   // the disks do not affect this check.
   if (expect.bootDisks) {
      CheckDisks(expect.place, "bootDisks", expect.bootDisks.get(), observed.bootDisks.get(), out);
   }
   CheckMachine(expect, out);
   CheckRegistry(expect, out);
   CheckOpen(expect, out);
}
