/*
 * jsonread/jsonRead.h --
 *
 *    Reading a JSON document (json-glib's tree) into records. Every value carries its place in
 *    the document ("registry[2].values[0].data"), an object is checked against the members its
 *    reader knows, and the first refusal is kept as "place: what". Used by every machine-file
 *    section and by the scenario parser, so a typo anywhere is refused the same way.
 */

#ifndef JSONREAD_JSON_READ_H
#define JSONREAD_JSON_READ_H

#include <json-glib/json-glib.h>

#include <functional>
#include <string>
#include <vector>

/* A reading: the first refusal, "place: what"; empty while nothing was refused. */
struct JsonRead {
   std::string error;
   std::string place;   /* the place of the refusal */
   bool named = false;  /* the refusal names a file of its own (JsonReadFailIn) */
};

/* A value of the document and its place. `node` is NULL for a member that is absent. */
struct JsonAt {
   JsonNode *node;
   std::string place;
};

/*
 * A JSON text parsed strictly as RFC 8259 has it: the root (the caller's, json_node_unref), or
 * NULL with *error "FILE:LINE:COLUMN: what". Refused are comments, single quotes, leading zeros,
 * hexadecimal numbers, numbers out of range, U+0000 in a text, text after the value, duplicate
 * members and nesting deeper than `nestingLimit` arrays and objects; a byte order mark before
 * the value is passed over. FILE names the text in messages.
 */
JsonNode *JsonReadParse(const char *text, size_t length, const std::string &file, unsigned nestingLimit,
                        std::string *error);
/*
 * A reading's refusal with where in TEXT (the text the root was parsed from) its place
 * begins: "FILE:LINE:COLUMN: place: what"; "FILE: place: what" when the place is not in the
 * text (a missing member); a JsonReadFailIn message as it stands. Empty when nothing was refused.
 */
std::string JsonReadLocated(const char *text, size_t length, const std::string &file, const JsonRead &read);

/* The document's root; `place` names it in messages ("" for a file's top level). */
JsonAt JsonReadRoot(JsonNode *root, const std::string &place);
/* A member of an object value ("a.b", or "b" below an unnamed root); absent gives node NULL. */
JsonAt JsonReadMember(const JsonAt &object, const char *name);
/* The index-th item of an array value ("a[3]"). */
JsonAt JsonReadItem(const JsonAt &array, guint index);

bool JsonReadPresent(const JsonAt &at);   /* node != NULL */
bool JsonReadIsNull(const JsonAt &at);    /* present and null */

/*
 * Records "place: what" as the reading's refusal unless one is recorded already; returns
 * false, so a reader can `return JsonReadFail(...)`. An empty place gives "what" alone.
 */
bool JsonReadFail(JsonRead *read, const JsonAt &at, const std::string &what);

/*
 * As JsonReadFail, for a refusal from another file the value names (a file it includes):
 * `message` names that file and is shown as it stands, without this text's file or place.
 */
bool JsonReadFailIn(JsonRead *read, const JsonAt &at, const std::string &message);

/*
 * An object whose members are all among `known`. Refuses "expected an object", or names the
 * first unknown member at its own place: "registy: unknown member; did you mean \"registry\"?"
 * when a known name is near it, else "...: unknown member (known: a, b, c)".
 */
bool JsonReadObject(JsonRead *read, const JsonAt &at, const std::vector<const char *> &known);
/* An array: calls `each` for every item in order, stopping at the first that returns false. */
bool JsonReadArray(JsonRead *read, const JsonAt &at, const std::function<bool(const JsonAt &item)> &each);

/*
 * Scalars. An absent value is refused as "missing"; a reader of an optional member tests
 * JsonReadPresent first. Wrong types are refused with what was expected.
 */
bool JsonReadText(JsonRead *read, const JsonAt &at, std::string *out);            /* "expected a text" */
bool JsonReadBool(JsonRead *read, const JsonAt &at, bool *out);                   /* "expected true or false" */
bool JsonReadInteger(JsonRead *read, const JsonAt &at, gint64 min, gint64 max,
                     gint64 *out);                                                 /* "expected an integer MIN-MAX" */
/*
 * Optional members: an absent value is accepted and leaves *out as it is; a present one is
 * read (and refused) as by JsonReadText, JsonReadBool or JsonReadInteger.
 */
bool JsonReadOptionalText(JsonRead *read, const JsonAt &at, std::string *out);
bool JsonReadOptionalBool(JsonRead *read, const JsonAt &at, bool *out);
bool JsonReadOptionalInteger(JsonRead *read, const JsonAt &at, gint64 min, gint64 max, gint64 *out);
/* A text that is one of `words`; *index tells which. Refuses "expected \"a\", \"b\" or \"c\"". */
bool JsonReadChoice(JsonRead *read, const JsonAt &at, const std::vector<const char *> &words, size_t *index);

/*
 * The names among `known` nearest to `name` (edit distance, a swap of neighbours counting as
 * one edit, ignoring letter case, at most a third of the name's length), nearest first; empty
 * when none is near. For messages that suggest what was meant, as JsonReadObject does.
 */
std::vector<std::string> JsonReadNearest(const std::string &name, const std::vector<const char *> &known);

#endif /* JSONREAD_JSON_READ_H */
