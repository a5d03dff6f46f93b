/*
 * jsonReadTest.cpp --
 *
 *    The reader's places, member checks, scalars and suggestions, as a table: each case reads
 *    one document and gives the refusal it expects ("" for none).
 */

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jsonread/jsonRead.h"

namespace {

// Feeds small JSON documents to the reader and compares both the returned bool and the recorded
// refusal with what a table row expects. A row pairs a document with a function: ReadMachine,
// which reads a nested layout, or a lambda aimed at one rule. JsonReadTable runs once per row,
// with a fresh parser and a fresh JsonRead, so rows do not affect each other. The second table
// checks JsonReadNearest directly and needs no document.
struct ReadCase {
   // Becomes part of the test's name, so gtest needs it unique within the table and made of
   // letters, digits or underscores.
   const char *name;
   // Must be valid JSON even in a row that expects a refusal, since a parse error fails the test
   // before the reader runs.
   const char *document;
   std::function<bool(JsonRead *, const JsonAt &)> read;
   const char *error;     /* "" when the reading succeeds */
};

/* A machine-like top level: an "os" object and a "registry" array of keys with values. */
bool ReadMachine(JsonRead *r, const JsonAt &root)
{
   // Member names are checked before any value is read, so a misspelled name is reported itself
   // rather than passing as an absent optional member.
   if (!JsonReadObject(r, root, { "os", "registry" })) {
      return false;
   }
   JsonAt os = JsonReadMember(root, "os");
   gint64 major = 0;
   // `os` may be absent, but once it is there `major` is required. The object check has to come
   // first: for "os": [] the member lookup would find nothing and report os.major as missing
   // instead of os as the wrong type.
   if (JsonReadPresent(os) &&
       (!JsonReadObject(r, os, { "major" }) || !JsonReadInteger(r, JsonReadMember(os, "major"), 0, 255, &major))) {
      return false;
   }
   JsonAt registry = JsonReadMember(root, "registry");
   // An absent registry succeeds at once; a present one must be an array.
   return !JsonReadPresent(registry) || JsonReadArray(r, registry, [&](const JsonAt &key) {
      // The values read are dropped, as only acceptance or the refusal is compared.
      std::string path;
      // The order decides which refusal is seen: in a registry item `key` is read before `values`,
      // and both are required.
      return JsonReadObject(r, key, { "key", "values" }) && JsonReadText(r, JsonReadMember(key, "key"), &path) &&
             JsonReadArray(r, JsonReadMember(key, "values"), [&](const JsonAt &value) {
                size_t type = 0;
                // `name` is allowed but not read, so it may be left out; `type` is required.
                return JsonReadObject(r, value, { "name", "type" }) &&
                       JsonReadChoice(r, JsonReadMember(value, "type"), { "REG_SZ", "REG_DWORD" }, &type);
             });
   });
}

// The suggestions follow from the limit of a third of the name. "registy" has 7 letters and may be
// 2 edits off; "registry" is 1 away, so it is suggested. "flavour" may also be 2 off, but "major"
// is farther, so the known members are listed instead.
const ReadCase kCases[] = {
   { "WellFormed", R"({"os": {"major": 10}, "registry": [{"key": "A", "values": [{"type": "REG_SZ"}]}]})",
     ReadMachine, "" },
   { "EmptyObject", "{}", ReadMachine, "" },
   { "TopLevelTypoSuggested", R"({"registy": []})", ReadMachine,
     "registy: unknown member; did you mean \"registry\"?" },
   { "TypoInNestedObject", R"({"os": {"majr": 10}})", ReadMachine,
     "os.majr: unknown member; did you mean \"major\"?" },
   { "FarNameListsKnown", R"({"os": {"flavour": 1}})", ReadMachine, "os.flavour: unknown member (known: major)" },
   { "CaseOnlyDifferenceSuggested", R"({"OS": {}})", ReadMachine, "OS: unknown member; did you mean \"os\"?" },
   { "IntegerOutOfRange", R"({"os": {"major": 256}})", ReadMachine, "os.major: expected an integer 0-255" },
   { "IntegerGivenAsText", R"({"os": {"major": "10"}})", ReadMachine, "os.major: expected an integer 0-255" },
   { "IntegerGivenAsFraction", R"({"os": {"major": 1.5}})", ReadMachine, "os.major: expected an integer 0-255" },
   { "MissingRequired", R"({"os": {}})", ReadMachine, "os.major: missing" },
   { "ObjectExpected", R"({"os": []})", ReadMachine, "os: expected an object" },
   { "ArrayExpected", R"({"registry": {}})", ReadMachine, "registry: expected an array" },
   { "ItemPlaceNamed", R"({"registry": [{"key": "A", "values": []}, {"key": 7, "values": []}]})", ReadMachine,
     "registry[1].key: expected a text" },
   { "DeepPlaceNamed", R"({"registry": [{"key": "A", "values": [{"type": "REG_SZ"}, {"type": "REG_DWROD"}]}]})",
     ReadMachine, "registry[0].values[1].type: expected \"REG_SZ\" or \"REG_DWORD\"; did you mean \"REG_DWORD\"?" },
   { "ChoiceNotText", R"({"registry": [{"key": "A", "values": [{"type": 4}]}]})", ReadMachine,
     "registry[0].values[0].type: expected \"REG_SZ\" or \"REG_DWORD\"" },
   { "FirstRefusalKept", R"({"registry": [{"key": 1, "values": 2}]})",
     [](JsonRead *r, const JsonAt &root) {
        std::string text;
        JsonAt key = JsonReadItem(JsonReadMember(root, "registry"), 0);
        // Both readers run before the results are combined, so the second refusal really happens.
        // `values` is 2 and no array, yet the message must stay that of `key`.
        bool a = JsonReadText(r, JsonReadMember(key, "key"), &text);
        bool b = JsonReadArray(r, JsonReadMember(key, "values"), [](const JsonAt &) { return true; });
        return a || b;
     },
     "registry[0].key: expected a text" },
   { "RootPlaceNamed", "[]",
     [](JsonRead *r, const JsonAt &) {
        // The parsed document is ignored here: a NULL root with a name shows that the place given
        // to JsonReadRoot appears in the message.
        JsonAt named = JsonReadRoot(NULL, "machine");
        return JsonReadObject(r, named, {});
     },
     "machine: missing" },
   { "ObjectTakingNoMembers", R"({"x": 1})",
     [](JsonRead *r, const JsonAt &root) { return JsonReadObject(r, root, {}); },
     "x: unknown member (this object takes none)" },
   { "BoolExpected", R"({"flag": "true"})",
     [](JsonRead *r, const JsonAt &root) {
        // The document holds the text "true", which must not be converted to a bool.
        bool flag = false;
        return JsonReadBool(r, JsonReadMember(root, "flag"), &flag);
     },
     "flag: expected true or false" },
   { "OptionalAbsentLeavesTheValues", R"({})",
     [](JsonRead *r, const JsonAt &root) {
        // None of these starting values is what an empty or zero default would be, so a reader
        // that reset its output on absence would be caught.
        std::string text = "kept";
        bool flag = true;
        gint64 number = 7;
        // A changed value is turned into a refusal of its own. The root has no name, so the
        // message would be "changed" alone and differ from the expected empty one.
        return JsonReadOptionalText(r, JsonReadMember(root, "t"), &text) &&
               JsonReadOptionalBool(r, JsonReadMember(root, "b"), &flag) &&
               JsonReadOptionalInteger(r, JsonReadMember(root, "n"), 0, 9, &number) &&
               (text == "kept" && flag && number == 7 ? true : JsonReadFail(r, root, "changed"));
     },
     "" },
   { "OptionalPresentIsRead", R"({"t": "x", "b": false, "n": 3})",
     [](JsonRead *r, const JsonAt &root) {
        // Each variable starts different from the document's value, so success proves that all
        // three were written.
        std::string text;
        bool flag = true;
        gint64 number = 0;
        return JsonReadOptionalText(r, JsonReadMember(root, "t"), &text) &&
               JsonReadOptionalBool(r, JsonReadMember(root, "b"), &flag) &&
               JsonReadOptionalInteger(r, JsonReadMember(root, "n"), 0, 9, &number) &&
               (text == "x" && !flag && number == 3 ? true : JsonReadFail(r, root, "not read"));
     },
     "" },
   { "OptionalTextMistyped", R"({"t": 1})",
     [](JsonRead *r, const JsonAt &root) {
        std::string text;
        return JsonReadOptionalText(r, JsonReadMember(root, "t"), &text);
     },
     "t: expected a text" },
   { "OptionalBoolMistyped", R"({"b": 0})",
     [](JsonRead *r, const JsonAt &root) {
        // A 0 in the document is an integer and does not count as false.
        bool flag = false;
        return JsonReadOptionalBool(r, JsonReadMember(root, "b"), &flag);
     },
     "b: expected true or false" },
   { "OptionalIntegerOutOfRange", R"({"n": 10})",
     [](JsonRead *r, const JsonAt &root) {
        // The value 10 lies just above the upper bound of 9. Being optional excuses absence, not a
        // bad value.
        gint64 number = 0;
        return JsonReadOptionalInteger(r, JsonReadMember(root, "n"), 1, 9, &number);
     },
     "n: expected an integer 1-9" },
   { "OptionalNullIsNoAbsence", R"({"n": null})",
     [](JsonRead *r, const JsonAt &root) {
        // A null is a present value of the wrong type, so the optional reader refuses it instead
        // of leaving `number` alone.
        gint64 number = 0;
        return JsonReadOptionalInteger(r, JsonReadMember(root, "n"), 0, 9, &number);
     },
     "n: expected an integer 0-9" },
   { "NullSeenAsNull", R"({"v": null})",
     [](JsonRead *r, const JsonAt &root) {
        // Tells three things apart: `v` is present, `v` is null, and the absent `w` does not count
        // as null.
        JsonAt v = JsonReadMember(root, "v");
        return (JsonReadPresent(v) && JsonReadIsNull(v) && !JsonReadIsNull(JsonReadMember(root, "w"))) ||
               JsonReadFail(r, v, "null not seen");
     },
     "" },
};

class JsonReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadTable, RefusesWithPlace)
{
   const ReadCase &c = GetParam();
   // Adds the document to a failure's output, beside the row's name.
   SCOPED_TRACE(c.document);
   JsonParser *parser = json_parser_new();
   // An ASSERT, because without a parsed tree there is no root to read. The length of -1 tells
   // json-glib that the text ends at its NUL.
   ASSERT_TRUE(json_parser_load_from_data(parser, c.document, -1, NULL));
   JsonRead read;
   // The parser owns the tree, so it is released only after the reader and the checks are done.
   bool ok = c.read(&read, JsonReadRoot(json_parser_get_root(parser), ""));
   // The result and the message must agree: this catches a reader that returns false without
   // recording why, or true after a refusal.
   EXPECT_EQ(ok, c.error[0] == '\0');
   EXPECT_EQ(read.error, c.error);
   g_object_unref(parser);
}

// Uses the row's name in place of gtest's running index, so a failing row can be found and run by
// name.
INSTANTIATE_TEST_SUITE_P(Table, JsonReadTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

struct NearestCase {
   const char *name;
   const char *given;
   std::vector<const char *> known;
   // The order counts as well as the content, since JsonReadObject suggests only the first name.
   std::vector<std::string> expected;
};

// "rebootneded" has 11 letters and may be 3 edits off: "rebootNeeded" is 1 away once case is
// ignored, while "reboot" is 5 away and dropped. For "os" the limit is 1, which "os2" and "ox"
// both reach, so the tie keeps their order in `known`; "abc" is too far.
const NearestCase kNearest[] = {
   { "CaseOnly", "RegOpenKeyExw", { "RegOpenKeyExA", "RegOpenKeyExW", "RegCloseKey" }, { "RegOpenKeyExW", "RegOpenKeyExA" } },
   { "NearestFirst", "rebootneded", { "rebootNeeded", "reboot" }, { "rebootNeeded" } },
   { "NothingNear", "zzzz", { "major", "minor" }, {} },
   { "SwappedNeighbours", "laod", { "load", "reload", "shutdown" }, { "load" } },
   { "ShortNameOneEdit", "os", { "os2", "ox", "abc" }, { "os2", "ox" } },
   { "EmptyKnown", "anything", {}, {} },
};

class JsonReadNearestTable : public ::testing::TestWithParam<NearestCase> {};

TEST_P(JsonReadNearestTable, NearestFirst)
{
   // Comparing whole vectors also fails on a surplus name, not only on a missing or misplaced one.
   EXPECT_EQ(JsonReadNearest(GetParam().given, GetParam().known), GetParam().expected);
}

// The prefix Table can be used again because the fixture's name keeps the two sets of tests apart.
INSTANTIATE_TEST_SUITE_P(Table, JsonReadNearestTable, ::testing::ValuesIn(kNearest),
                         [](const ::testing::TestParamInfo<NearestCase> &info) { return std::string(info.param.name); });

} // namespace
