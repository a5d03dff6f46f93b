/*
 * jsonGlibTest.cpp --
 *
 *    The json-glib calls the project makes, as json-glib 1.6.6 answers them. The same source is
 *    built on Linux against the real library and for Windows against windows/jsonglib, so the
 *    expected texts below hold for both: what the Linux run confirms, the Windows run checks.
 */

#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <string>
#include <vector>

namespace {

/* The parser's root as text, pretty or plain; "" for no root. */
std::string Printed(const char *input, bool pretty, std::string *error = NULL)
{
   // Each call gets a fresh parser, so no case can see a root or an error left by the one before
   // it.
   JsonParser *parser = json_parser_new();
   GError *parseError = NULL;
   std::string text;
   // The length -1 has the text read up to its terminating NUL, so an input with a NUL byte inside
   // would be cut there. The tables spell that character as an escape instead.
   if (!json_parser_load_from_data(parser, input, -1, &parseError)) {
      if (error != NULL) {
         *error = parseError->message;
      }
      // A refusal comes back through the same string as a success. No printed JSON text starts
      // with "error ", so a case that expects a tree fails with the code in view, and one that
      // expects a refusal fails with the tree in view.
      text = "error " + std::to_string(parseError->code);
      g_error_free(parseError);
   } else if (json_parser_get_root(parser) != NULL) {
      char *printed = json_to_string(json_parser_get_root(parser), pretty);
      // Copied into the std::string first, because the buffer from json_to_string is ours to free
      // and is gone after the next line.
      text = printed;
      g_free(printed);
   }
   // The root belongs to the parser, so it must be printed before this unref. Both branches end
   // here, which frees the parser after a refusal too.
   g_object_unref(parser);
   return text;
}

// Every input is parsed twice, once for each form, so the pretty and the plain text are checked
// independently of each other.
TEST(JsonGlib, ParsedAndPrintedAsJsonGlib)
{
   // The numbers are picked to show which type holds them: 9007199254740993 is 2^53 + 1, which a
   // double would round to ...992, so its last digit survives only as a 64-bit integer. -2.25e-2
   // has no exact double and comes out with 17 significant digits, as -0.022499999999999999.
   struct Case {
      const char *input;
      const char *pretty;
      const char *plain;
   } cases[] = {
      /* A repeated member keeps its first place and takes the last value. */
      { R"({"b":1,"a":[true,false,null],"c":{"d":"e"},"b":2})",
        "{\n  \"b\" : 2,\n  \"a\" : [\n    true,\n    false,\n    null\n  ],\n  \"c\" : {\n    \"d\" : \"e\"\n  }\n}",
        R"({"b":2,"a":[true,false,null],"c":{"d":"e"}})" },
      /* An empty object keeps its level's indent, an empty array none. */
      { R"([{},[],{"x":{}},[[]]])", "[\n  {  },\n  [],\n  {\n    \"x\" : {    }\n  },\n  [\n    []\n  ]\n]",
        R"([{},[],{"x":{}},[[]]])" },
      { R"("tab\tquote\"back\\slash\u0001\u00e9\ud83d\ude00/")",
        "\"tab\\tquote\\\"back\\\\slash\\u0001\xc3\xa9\xf0\x9f\x98\x80/\"",
        "\"tab\\tquote\\\"back\\\\slash\\u0001\xc3\xa9\xf0\x9f\x98\x80/\"" },
      /* Integers stay integers, reals keep a point. */
      { "[-0,0.5,1e3,-2.25e-2,9007199254740993]", "[\n  0,\n  0.5,\n  1000.0,\n  -0.022499999999999999,\n  9007199254740993\n]",
        "[0,0.5,1000.0,-0.022499999999999999,9007199254740993]" },
      /* A real printed without a point gets ".0", whatever else it has. */
      { "[1e21,-1e400,1e999]", "[\n  1e+21.0,\n  -inf.0,\n  inf.0\n]", "[1e+21.0,-inf.0,inf.0]" },
      /* What json-glib lets pass. */
      { "5{}", "5", "5" },
      { "[01,1.]", "[\n  1,\n  1.0\n]", "[1,1.0]" },
      /* An integer with a leading zero is octal; with a point or an exponent, decimal. */
      { "[010,-010,09.5,01e1]", "[\n  8,\n  -8,\n  9.5,\n  10.0\n]", "[8,-8,9.5,10.0]" },
      { "\"a\x01\\x\"", "\"a\\u0001x\"", "\"a\\u0001x\"" },
      /* Octal escapes; "\0" ends the text. */
      { "\"a\\1b\\101\\0c\"", "\"a\\u0001bA\"", "\"a\\u0001bA\"" },
      { "[.5,-.5,1.e2]", "[\n  0.5,\n  -0.5,\n  100.0\n]", "[0.5,-0.5,100.0]" },
      /* White space alone parses to no root. */
      { "  \n ", "", "" },
      { "", "", "" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.input);
      // The std::string on the right makes this a comparison of contents, not of pointers.
      EXPECT_EQ(c.pretty, Printed(c.input, true));
      EXPECT_EQ(c.plain, Printed(c.input, false));
   }
}

// Only the code and the presence of a message are pinned for each input; the wording is left open.
TEST(JsonGlib, RefusedWithJsonGlibsCodes)
{
   struct Case {
      const char *input;
      JsonParserError code;
   } cases[] = {
      { R"({"a":1,})", JSON_PARSER_ERROR_TRAILING_COMMA },
      { "[1,]", JSON_PARSER_ERROR_TRAILING_COMMA },
      { R"({"a" 1})", JSON_PARSER_ERROR_MISSING_COLON },
      { "[1 2]", JSON_PARSER_ERROR_MISSING_COMMA },
      { "nul", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "\"abc", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "{1:2}", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "5}", JSON_PARSER_ERROR_INVALID_BAREWORD },
      /* After the first value only objects and arrays are read (and dropped). */
      { "{}9", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "[] \"a\"", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "{}{}true", JSON_PARSER_ERROR_INVALID_BAREWORD },
      { "[1,", JSON_PARSER_ERROR_PARSE },
      { "[-]", JSON_PARSER_ERROR_PARSE },
      { "[1e]", JSON_PARSER_ERROR_PARSE },
      { "[019]", JSON_PARSER_ERROR_PARSE },
      { "{\"a\":-08}", JSON_PARSER_ERROR_PARSE },
      { R"({"k":"\ud800"})", JSON_PARSER_ERROR_PARSE },
      { "[\"\\u12\"]", JSON_PARSER_ERROR_PARSE },
      { "\"\xff\"", JSON_PARSER_ERROR_INVALID_DATA },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.input);
      std::string error;
      // If the input were accepted, Printed would return its JSON text and leave `error` empty, so
      // both checks would fail.
      EXPECT_EQ("error " + std::to_string(c.code), Printed(c.input, false, &error));
      EXPECT_FALSE(error.empty());
   }
   /* The place: "<data>:LINE:COLUMN: Parse error: ...". */
   std::string error;
   // The stray x stands on the third line of the input. The line number is required right at the
   // start of the message, while the column is left open.
   Printed("{\n  \"x\": [1,\n  2 x]}", false, &error);
   EXPECT_EQ(0u, error.find("<data>:3:")) << error;
   EXPECT_NE(std::string::npos, error.find(": Parse error: ")) << error;
}

/* A parser keeps one root: a failed load leaves none, a good one replaces the last. */
TEST(JsonGlib, ParserRootIsTheLastLoad)
{
   // One parser serves all three loads on purpose: a new one for each would not show what a load
   // does to the root before it.
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, "[1]", -1, NULL));
   ASSERT_NE(nullptr, json_parser_get_root(parser));
   EXPECT_TRUE(JSON_NODE_HOLDS_ARRAY(json_parser_get_root(parser)));
   EXPECT_FALSE(json_parser_load_from_data(parser, "[", -1, NULL));
   EXPECT_EQ(nullptr, json_parser_get_root(parser));
   // {"k": "v"} is exactly 10 bytes, so the parser stops before " trailing". Read to the end, that
   // word would be a bareword after the first value, which is refused.
   ASSERT_TRUE(json_parser_load_from_data(parser, "{\"k\": \"v\"} trailing", 10, NULL)) << "the length is kept to";
   // The string is borrowed from the parser's tree, so it is compared before the parser is
   // released.
   EXPECT_STREQ("v", json_object_get_string_member(json_node_get_object(json_parser_get_root(parser)), "k"));
   g_object_unref(parser);
}

TEST(JsonGlib, BuilderMakesTheTreeThatIsPrinted)
{
   JsonBuilder *builder = json_builder_new();
   json_builder_begin_object(builder);
   // Inside an object each value needs its name set first; inside the array below, values are
   // added without one. A nested array or object counts as the value of the name set just before
   // it.
   json_builder_set_member_name(builder, "z");
   json_builder_add_int_value(builder, -7);
   json_builder_set_member_name(builder, "list");
   json_builder_begin_array(builder);
   json_builder_add_string_value(builder, "s");
   json_builder_add_boolean_value(builder, TRUE);
   json_builder_add_null_value(builder);
   json_builder_begin_object(builder);
   json_builder_end_object(builder);
   JsonNode *given = json_node_init_int(json_node_alloc(), 3);
   // The builder takes the node over, so `given` is not unreferenced here.
   json_builder_add_value(builder, given);
   json_builder_end_array(builder);
   json_builder_set_member_name(builder, "a");
   json_builder_add_string_value(builder, "last");
   json_builder_end_object(builder);
   JsonNode *root = json_builder_get_root(builder);
   ASSERT_NE(nullptr, root);
   char *text = json_to_string(root, FALSE);
   // The members come out as they were added, z, list, a, which a sorted printer would turn round.
   EXPECT_STREQ(R"({"z":-7,"list":["s",true,null,{},3],"a":"last"})", text);
   g_free(text);

   /* The root is the caller's: it outlives the builder. */
   g_object_unref(builder);
   JsonObject *object = json_node_get_object(root);
   EXPECT_EQ(-7, json_object_get_int_member(object, "z"));
   // The five elements are "s", true, null, the empty object and the given 3.
   EXPECT_EQ(5u, json_array_get_length(json_object_get_array_member(object, "list")));
   // `object` and its list are borrowed from the root and end with it.
   json_node_unref(root);
}

TEST(JsonGlib, ObjectsKeepTheirMembersInOrder)
{
   JsonObject *object = json_object_new();
   // The object takes over each node it is given, and the replaced or removed ones are its own to
   // free.
   json_object_set_member(object, "b", json_node_init_int(json_node_alloc(), 1));
   json_object_set_member(object, "a", json_node_init_int(json_node_alloc(), 2));
   json_object_set_member(object, "c", json_node_init_int(json_node_alloc(), 3));
   // Setting b again keeps its first place: b, a, c stays in that order, removing a leaves b, c,
   // and o is then added at the end.
   json_object_set_member(object, "b", json_node_init_string(json_node_alloc(), "again"));
   json_object_remove_member(object, "a");
   json_object_set_object_member(object, "o", json_object_new());
   std::vector<std::string> names;
   GList *members = json_object_get_members(object);
   for (GList *m = members; m != NULL; m = m->next) {
      names.push_back(static_cast<const char *>(m->data));
   }
   // Only the list is ours. The names in it belong to the object, so they are copied above and not
   // freed here.
   g_list_free(members);
   EXPECT_EQ(std::vector<std::string>({ "b", "c", "o" }), names);
   EXPECT_TRUE(json_object_has_member(object, "c"));
   EXPECT_FALSE(json_object_has_member(object, "a"));
   EXPECT_STREQ("again", json_object_get_string_member(object, "b"));
   EXPECT_EQ(9, json_object_get_int_member_with_default(object, "absent", 9));
   // A null member is present yet gives way to the default, just as an absent one does. It is
   // removed again below so that the printed text does not show it.
   json_object_set_null_member(object, "n");
   EXPECT_STREQ("d", json_object_get_string_member_with_default(object, "n", "d")) << "null takes the default";
   json_object_remove_member(object, "n");
   // c holds the integer 3, which reads as true. With FALSE as the default, TRUE can only have
   // come from the member.
   EXPECT_TRUE(json_object_get_boolean_member_with_default(object, "c", FALSE));

   JsonNode *node = json_node_init_object(json_node_alloc(), object);
   // The node took a reference of its own, so this drops ours and leaves the node as the object's
   // last holder.
   json_object_unref(object);
   char *text = json_to_string(node, FALSE);
   EXPECT_STREQ(R"({"b":"again","c":3,"o":{}})", text);
   g_free(text);
   json_node_unref(node);
}

/* A copy shares its object or array; its value is its own. */
TEST(JsonGlib, CopiesShareContainersAndCompareByValue)
{
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, R"({"list":["x"],"n":1})", -1, NULL));
   JsonNode *copy = json_node_copy(json_parser_get_root(parser));
   // The copy holds its own reference to the root object, which therefore outlives the parser.
   g_object_unref(parser);
   JsonNode *again = json_node_copy(copy);
   JsonArray *list = json_object_get_array_member(json_node_get_object(copy), "list");
   // The element is borrowed and changed in place through `copy`; reading it through `again` shows
   // that both lead to the same array.
   json_node_set_string(json_array_get_element(list, 0), "changed");
   EXPECT_STREQ("changed", json_array_get_string_element(
                              json_object_get_array_member(json_node_get_object(again), "list"), 0));

   // An integer and a real are equal when their values are, but a string never equals a number.
   // The order of members does not matter, the order of elements does.
   struct Case {
      const char *a;
      const char *b;
      bool equal;
   } cases[] = {
      { "1", "1.0", true },
      { "1", "2", false },
      { "\"1\"", "1", false },
      { R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", true },
      { R"({"a":1,"b":2})", R"({"b":2,"a":1})", true },
      { R"({"a":1})", R"({"a":1,"b":2})", false },
      { "[1,2]", "[2,1]", false },
      { "null", "false", false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b);
      JsonParser *first = json_parser_new(), *second = json_parser_new();
      ASSERT_TRUE(json_parser_load_from_data(first, c.a, -1, NULL));
      ASSERT_TRUE(json_parser_load_from_data(second, c.b, -1, NULL));
      // Comparing with FALSE turns the gboolean into a bool, the type of `equal`.
      EXPECT_EQ(c.equal, json_node_equal(json_parser_get_root(first), json_parser_get_root(second)) != FALSE);
      g_object_unref(first);
      g_object_unref(second);
   }
   JsonNode *number = json_node_init_int(json_node_alloc(), 4);
   EXPECT_EQ(G_TYPE_INT64, json_node_get_value_type(number));
   // Setting a string on an integer node changes the type the node holds, not just its value.
   json_node_set_string(number, "text");
   EXPECT_EQ(G_TYPE_STRING, json_node_get_value_type(number));
   EXPECT_EQ(nullptr, json_node_get_string(copy)) << "an object is no string";
   json_node_unref(number);
   // `again` and `copy` share one object, so each releases its own reference and the last one
   // frees the tree.
   json_node_unref(again);
   json_node_unref(copy);
}

} // namespace
