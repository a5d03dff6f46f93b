/*
 * jsonParseTest.cpp --
 *
 *    Strict parsing: one table of texts and what each yields (the value as json-glib prints it,
 *    or the refusal), run on the Linux build and, under Wine, on the Windows build.
 */

#include "jsonread/jsonRead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table. The text is a std::string so that its length travels with it: TrailingNul
// is four bytes ending in a NUL, which a plain C string would lose, and the nesting rows are built
// by repeating brackets.
struct ParseCase {
   const char *name;
   std::string text;
   // Must match to the character, since accepted and refused rows go through the same comparison.
   const char *yields;   /* the root printed, or "case.json:L:C: what" */
};

// Accepted texts come first, refusals after the blank line. L and C count from 1, and C counts
// characters, not bytes: in ColumnsCountCharacters each two-byte letter takes one column, so x
// stands at 8 although it is the tenth byte. Nesting rows assume the limit of 8 that the test
// passes: in TooDeepAfterQuoteInString the outer bracket is level 1 and the eight further ones
// fill columns 8 to 15, so level 9 is reached at column 15.
const ParseCase kParse[] = {
   { "Object", R"({"a": [1, -2, 3.5, true, false, null, "x"]})", R"({"a":[1,-2,3.5,true,false,null,"x"]})" },
   { "ScalarRoot", "  7\n", "7" },
   { "ByteOrderMark", "\xEF\xBB\xBF[1]", "[1]" },
   { "EscapesAndPairs", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", "[\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\"]" },
   { "ZeroAndExponent", "[0, -0.5, 1E+2, 25e-2]", "[0,-0.5,100.0,0.25]" },
   { "BiggestInteger", "[9223372036854775807, -9223372036854775808]", "[9223372036854775807,-9223372036854775808]" },
   { "NestedToTheLimit", std::string(8, '[') + std::string(8, ']'), "[[[[[[[[]]]]]]]]" },
   { "SameNameInTwoObjects", R"({"a": {"k": 1}, "b": {"k": 2}})", R"({"a":{"k":1},"b":{"k":2}})" },

   { "Empty", "", "case.json:1:1: the text is empty; expected a value" },
   { "OnlySpace", " \n ", "case.json:2:2: the text is empty; expected a value" },
   { "LineComment", "{\n  // note\n  \"a\": 1\n}", "case.json:2:3: comments are not JSON" },
   { "BlockCommentAfter", "[1] /* x */", "case.json:1:5: comments are not JSON" },
   { "SingleQuotes", "{\"a\": 'b'}", "case.json:1:7: single quotes are not JSON; texts are in double quotes" },
   { "LeadingZero", "{\"n\": 012}", "case.json:1:7: a number must not start with 0" },
   { "NegativeLeadingZero", "[-00]", "case.json:1:2: a number must not start with 0" },
   { "Hex", "[0x10]", "case.json:1:2: hexadecimal numbers are not JSON" },
   { "PlusSign", "[+1]", "case.json:1:2: unexpected '+', expected a value" },
   { "BareDot", "[1.]", "case.json:1:2: a number needs a digit after '.'" },
   { "BareExponent", "[1e]", "case.json:1:2: a number needs a digit in its exponent" },
   { "IntegerTooBig", "[9223372036854775808]", "case.json:1:2: the number 9223372036854775808 is out of range" },
   { "FloatTooBig", "[1e400]", "case.json:1:2: the number 1e400 is out of range" },
   { "NaN", "[NaN]", "case.json:1:2: unexpected 'N', expected a value" },
   { "TrailingValue", "{\"a\": 1}\n{\"b\": 2}", "case.json:2:1: text after the value" },
   { "TrailingWord", "[1] x", "case.json:1:5: text after the value" },
   { "TrailingNul", std::string("[1]\0", 4), "case.json:1:4: text after the value" },
   { "TrailingComma", "[1, 2, ]", "case.json:1:8: a comma before ']'" },
   { "TrailingCommaObject", "{\"a\": 1,}", "case.json:1:9: a comma before '}'" },
   { "MissingComma", "[1 2]", "case.json:1:4: unexpected '2', expected ',' or ']'" },
   { "BareName", "{a: 1}", "case.json:1:2: unexpected 'a', expected a member name in double quotes or '}'" },
   { "Duplicate", "{\n  \"os\": {},\n  \"disks\": [],\n  \"disks\": []\n}", "case.json:4:3: duplicate member \"disks\"" },
   { "DuplicateByEscape", R"({"ab": 1, "a\u0062": 2})", "case.json:1:11: duplicate member \"ab\"" },
   { "DuplicateDeep", "[{\"x\": {\"k\": 1, \"k\": 1}}]", "case.json:1:17: duplicate member \"k\"" },
   { "TooDeep", std::string(9, '[') + std::string(9, ']'), "case.json:1:9: nested deeper than 8 arrays and objects" },
   /* A quote inside a comment or a single-quoted text hides no bracket from the limit. */
   { "TooDeepAfterQuoteInString", "[\"\\\"\", " + std::string(8, '[') + std::string(9, ']'),
     "case.json:1:15: nested deeper than 8 arrays and objects" },
   { "ControlInString", "[\"a\tb\"]", "case.json:1:4: U+0009 inside a string must be written as an escape" },
   { "UnknownEscape", R"(["\x41"])", "case.json:1:3: unknown escape \\x" },
   { "ShortUnicodeEscape", R"(["\u00"])", "case.json:1:3: \\u needs four hex digits" },
   { "LoneHighSurrogate", R"(["\ud800x"])", "case.json:1:3: a high surrogate without a low one after it" },
   { "LoneLowSurrogate", R"(["\udc00"])", "case.json:1:3: a low surrogate without a high one before it" },
   { "NulEscape", R"({"n": "a\u0000b"})", "case.json:1:9: a text must not hold the character U+0000" },
   { "NotUtf8", "[\"a\xFF\"]", "case.json:1:4: a byte that is not UTF-8" },
   { "EncodedSurrogate", "[\"\xED\xA0\x80\"]", "case.json:1:3: a byte that is not UTF-8" },
   { "ColumnsCountCharacters", "[\"\xC3\xA9\xC3\xA9\", x]", "case.json:1:8: unexpected 'x', expected a value" },
   { "Unterminated", "[\"abc", "case.json:1:2: the text ends inside this string" },
   { "UnclosedArray", "[1,", "case.json:1:4: the text ends where a value was expected" },
   { "WrongLiteral", "[tru]", "case.json:1:2: unexpected 't', expected a value" },
   { "CapitalLiteral", "[True]", "case.json:1:2: unexpected 'T', expected a value" },
};

class JsonParseTable : public ::testing::TestWithParam<ParseCase> {};

// Folds both outcomes into one text, so a row needs no flag saying whether it should parse.
TEST_P(JsonParseTable, YieldsValueOrRefusal)
{
   const ParseCase &c = GetParam();
   std::string error;
   // The size is passed explicitly, so bytes after an embedded NUL still reach the parser. The
   // name given here is the prefix of the expected refusals.
   JsonNode *root = JsonReadParse(c.text.data(), c.text.size(), "case.json", 8, &error);
   // Holds the refusal unless a root came back. A NULL root with no message leaves it empty, which
   // fails the row because no row expects an empty text.
   std::string yields = error;
   if (root != NULL) {
      // Checked before the message is replaced by the printed root; otherwise a message left
      // behind by a successful parse would go unnoticed.
      EXPECT_EQ("", error);
      // FALSE asks for the compact form without added spaces or line breaks, as the table spells
      // it. The caller owns the returned text, which is copied before it is freed.
      gchar *printed = json_to_string(root, FALSE);
      yields = printed;
      g_free(printed);
      json_node_unref(root);
   }
   EXPECT_EQ(c.yields, yields);
}

// The row's name becomes part of the test's name, so a new row needs a unique one made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, JsonParseTable, ::testing::ValuesIn(kParse),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

/* A reader's refusal points at the value it refused, in the file's lines. */
TEST(JsonReadLocated, NamesLineAndColumnOfTheRefusedValue)
{
   // The refused value is on the fourth line: four spaces, the brace at column 5, the name in
   // quotes at 6 to 11, the colon at 12, a space, then "big" from column 14.
   const std::string text = "{\n  \"disks\": [\n    {\"size\": 1},\n    {\"size\": \"big\"}\n  ]\n}\n";
   std::string error;
   JsonNode *root = JsonReadParse(text.data(), text.size(), "m.json", 8, &error);
   // Stops the test here on failure, as everything below walks the tree under root.
   ASSERT_NE(nullptr, root) << error;
   JsonRead read;
   // Items count from 0, so 1 picks the object whose size is a text; item 0 holds a valid size.
   // The empty root name leaves the reported path starting at disks.
   JsonAt size = JsonReadMember(JsonReadItem(JsonReadMember(JsonReadRoot(root, ""), "disks"), 1), "size");
   gint64 n = 0;
   // The bounds 0 and 9 reappear in the message as the expected range.
   EXPECT_FALSE(JsonReadInteger(&read, size, 0, 9, &n));
   EXPECT_EQ("m.json:4:14: disks[1].size: expected an integer 0-9", JsonReadLocated(text.data(), text.size(), "m.json", read));

   // A separate record, so the refusal already held in the first one cannot mix with this one.
   JsonRead missing;
   std::string name;
   EXPECT_FALSE(JsonReadText(&missing, JsonReadMember(JsonReadRoot(root, ""), "name"), &name));
   // An absent member has no place in the text, so the message has the file and path but no line
   // or column.
   EXPECT_EQ("m.json: name: missing", JsonReadLocated(text.data(), text.size(), "m.json", missing));
   // A record without a refusal gives an empty text.
   EXPECT_EQ("", JsonReadLocated(text.data(), text.size(), "m.json", JsonRead()));
   json_node_unref(root);
}

} // namespace
