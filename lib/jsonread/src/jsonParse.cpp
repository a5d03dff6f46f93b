/*
 * jsonParse.cpp --
 *
 *    Strict parsing: a check of the whole text against RFC 8259's grammar (with the nesting
 *    limit and duplicate members), then json-glib's strict parser on what passed. The check
 *    walks the text as a tokenizer does, so no string can hide a bracket from it; it also finds
 *    where a value of a given place begins, for messages about what the readers refused.
 */

#include "jsonread/jsonRead.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <set>

namespace {

// Checks a JSON text against the grammar by recursive descent, then hands a text that passed to
// json-glib to build the tree. One Scan carries the cursor, the first refusal and, for a search,
// the place to look for. Text starts the walk, Value picks a routine by the first character, and
// Container calls Value again for each item. A routine that returns false has already recorded
// what was wrong and where, so its callers just pass the false on. JsonReadLocated runs the same
// walk with a target set, and turns the position found into a line and column.
struct Scan {
   const char *start;
   const char *p;
   const char *end;
   unsigned limit;
   std::string what;                 /* the refusal; empty while none */
   const char *at;                   /* where it is */
   const std::string *target;        /* the place to find, or NULL */
   const char *found;                /* where the target's value begins */
};

// The constant false lets a caller refuse and return in one statement.
bool Refuse(Scan *s, const char *at, const std::string &what)
{
   // The text and its position are set together and once, so `at` is valid whenever `what` is not
   // empty.
   if (s->what.empty()) {
      s->what = what;
      s->at = at;
   }
   return false;
}

/* One character as a message shows it: 'c' for printable ASCII, U+XXXX else. */
std::string Shown(const char *at, const char *end)
{
   // Needs at < end, as the byte is read at once. The cast keeps bytes from 0x80 up from comparing
   // as negative where char is signed.
   unsigned char c = (unsigned char)*at;
   if (c >= 0x21 && c < 0x7F) {
      return std::string("'") + (char)c + "'";
   }
   // GLib answers -1 for a malformed sequence and -2 for one cut off by the end; neither is a
   // character to print. A space or a tab falls through to the code form, U+0020 or U+0009.
   gunichar u = c < 0x80 ? c : g_utf8_get_char_validated(at, end - at);
   if (c >= 0x80 && (u == (gunichar)-1 || u == (gunichar)-2)) {
      return "a byte that is not UTF-8";
   }
   char code[16];
   g_snprintf(code, sizeof code, "U+%04X", (unsigned)u);
   return code;
}

void SkipSpace(Scan *s)
{
   // Just the four white space characters of the grammar; isspace would also let form feed and
   // vertical tab through.
   while (s->p < s->end && (*s->p == ' ' || *s->p == '\t' || *s->p == '\n' || *s->p == '\r')) {
      s->p++;
   }
}

/* What stands at s->p where a value or a separator was wanted. */
bool Unexpected(Scan *s, const char *wanted)
{
   // The end is tested first because the tests below read *s->p.
   if (s->p >= s->end) {
      return Refuse(s, s->p, std::string("the text ends where ") + wanted + " was expected");
   }
   if (*s->p == '/' && s->p + 1 < s->end && (s->p[1] == '/' || s->p[1] == '*')) {
      return Refuse(s, s->p, "comments are not JSON");
   }
   if (*s->p == '\'') {
      return Refuse(s, s->p, "single quotes are not JSON; texts are in double quotes");
   }
   return Refuse(s, s->p, "unexpected " + Shown(s->p, s->end) + ", expected " + wanted);
}

int HexDigit(char c)
{
   return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1;
}

/* Four hex digits after "\u" at s->p. */
bool Hex4(Scan *s, const char *escape, gunichar *out)
{
   // Each digit shifts the sum by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 0xE9.
   gunichar u = 0;
   for (int i = 0; i < 4; i++) {
      // The bound is tested for each digit, so an escape cut off by the end of the text is refused
      // like one with a wrong digit.
      int d = s->p + i < s->end ? HexDigit(s->p[i]) : -1;
      if (d < 0) {
         return Refuse(s, escape, "\\u needs four hex digits");
      }
      u = u * 16 + (gunichar)d;
   }
   // The cursor moves only once all four digits are good; a refusal points at the backslash in
   // `escape` instead.
   s->p += 4;
   *out = u;
   return true;
}

/* A string at s->p (its opening quote); its decoded text into *out when out is given. */
bool String(Scan *s, std::string *out)
{
   // Kept so that an unterminated string is reported at its opening quote, not at the end of the
   // text, where the cursor will be.
   const char *open = s->p++;
   while (true) {
      if (s->p >= s->end) {
         return Refuse(s, open, "the text ends inside this string");
      }
      unsigned char c = (unsigned char)*s->p;
      if (c == '"') {
         s->p++;
         return true;
      }
      if (c < 0x20) {
         return Refuse(s, s->p, Shown(s->p, s->end) + " inside a string must be written as an escape");
      }
      if (c == '\\') {
         const char *escape = s->p;
         if (++s->p >= s->end) {
            return Refuse(s, open, "the text ends inside this string");
         }
         char e = *s->p++;
         // strchr also matches the terminating zero of its list, so a zero byte after the
         // backslash needs the separate test on `e` below.
         const char *plain = strchr("\"\\/bfnrt", e);
         if (e != '\0' && plain != NULL) {
            if (out != NULL) {
               // The two lists run in parallel: for \n, 'n' is at index 5 of the names and the
               // newline at index 5 of the characters. Their order must stay the same.
               out->push_back("\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
            }
            continue;
         }
         if (e != 'u') {
            return Refuse(s, escape, "unknown escape \\" + std::string(1, e));
         }
         gunichar u;
         if (!Hex4(s, escape, &u)) {
            return false;
         }
         // High surrogates consume their low half below, so a low one met here stands alone.
         if (u >= 0xDC00 && u <= 0xDFFF) {
            return Refuse(s, escape, "a low surrogate without a high one before it");
         }
         if (u >= 0xD800 && u <= 0xDBFF) {
            gunichar low;
            if (s->end - s->p < 2 || s->p[0] != '\\' || s->p[1] != 'u') {
               return Refuse(s, escape, "a high surrogate without a low one after it");
            }
            s->p += 2;
            if (!Hex4(s, escape, &low)) {
               return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
               return Refuse(s, escape, "a high surrogate without a low one after it");
            }
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
         }
         if (u == 0) {
            // The readers take texts from json-glib as C strings, which would end at this
            // character.
            return Refuse(s, escape, "a text must not hold the character U+0000");
         }
         if (out != NULL) {
            // g_unichar_to_utf8 writes at most six bytes and no terminator, so the append goes by
            // the length it returns.
            char utf8[8];
            out->append(utf8, g_unichar_to_utf8(u, utf8));
         }
         continue;
      }
      if (c < 0x80) {
         if (out != NULL) {
            out->push_back((char)c);
         }
         s->p++;
         continue;
      }
      gunichar u = g_utf8_get_char_validated(s->p, s->end - s->p);
      if (u == (gunichar)-1 || u == (gunichar)-2) {
         return Refuse(s, s->p, "a byte that is not UTF-8");
      }
      // g_utf8_next_char takes the length from the lead byte alone, so it may run only after the
      // validation above.
      const char *next = g_utf8_next_char(s->p);
      if (out != NULL) {
         out->append(s->p, next);
      }
      s->p = next;
   }
}

// Moves *p past the digits and tells whether there was at least one.
bool Digits(const char **p, const char *end)
{
   const char *from = *p;
   while (*p < end && g_ascii_isdigit(**p)) {
      (*p)++;
   }
   return *p > from;
}

// Called with '-' or a digit at s->p. It works on a local pointer and moves the cursor only on
// success, so its refusals point at the start of the number.
bool Number(Scan *s)
{
   const char *from = s->p;
   const char *p = s->p;
   if (*p == '-') {
      p++;
   }
   if (p >= s->end || !g_ascii_isdigit(*p)) {
      return Refuse(s, from, "a number needs a digit after '-'");
   }
   // A lone 0, "0.5" and "-0" go on; "0x1F" and "012" are refused with their own messages.
   if (*p == '0' && p + 1 < s->end) {
      if (p[1] == 'x' || p[1] == 'X') {
         return Refuse(s, from, "hexadecimal numbers are not JSON");
      }
      if (g_ascii_isdigit(p[1])) {
         return Refuse(s, from, "a number must not start with 0");
      }
   }
   Digits(&p, s->end);
   bool integer = true;
   if (p < s->end && *p == '.') {
      p++;
      integer = false;
      if (!Digits(&p, s->end)) {
         return Refuse(s, from, "a number needs a digit after '.'");
      }
   }
   if (p < s->end && (*p == 'e' || *p == 'E')) {
      p++;
      integer = false;
      if (p < s->end && (*p == '+' || *p == '-')) {
         p++;
      }
      if (!Digits(&p, s->end)) {
         return Refuse(s, from, "a number needs a digit in its exponent");
      }
   }
   // The conversions need a terminated string that stops where the grammar says the number ends.
   std::string text(from, p);
   // The conversions set errno on failure but do not clear it on success, so an old ERANGE would
   // refuse a good number.
   errno = 0;
   // Without a fraction or exponent the number must fit 64 signed bits: 9223372036854775807
   // passes, 9223372036854775808 does not. Other numbers must be finite as a double, which 1e400
   // is not.
   if (integer) {
      g_ascii_strtoll(text.c_str(), NULL, 10);
   } else if (!isfinite(g_ascii_strtod(text.c_str(), NULL))) {
      errno = ERANGE;
   }
   if (errno == ERANGE) {
      return Refuse(s, from, "the number " + text + " is out of range");
   }
   s->p = p;
   return true;
}

// Compares just the length of the word. In "truex" the word passes, and the caller then refuses
// the 'x' where it wants a separator or the end.
bool Literal(Scan *s, const char *word)
{
   size_t n = strlen(word);
   if ((size_t)(s->end - s->p) < n || memcmp(s->p, word, n) != 0) {
      return Unexpected(s, "a value");
   }
   s->p += n;
   return true;
}

// Escaping keeps a name with quotes or line breaks readable on one line of the message.
std::string Quoted(const std::string &name)
{
   gchar *escaped = g_strescape(name.c_str(), NULL);
   std::string quoted = std::string("\"") + escaped + "\"";
   g_free(escaped);
   return quoted;
}

// Declared ahead because Container and Value call each other.
bool Value(Scan *s, unsigned depth, std::string *place);

/* An object or an array at s->p, `depth` deep once opened. */
bool Container(Scan *s, unsigned depth, std::string *place)
{
   bool object = *s->p == '{';
   char close = object ? '}' : ']';
   // Tested before going deeper, which also bounds the recursion. With a limit of 2, [[1]] passes
   // and [[[1]]] is refused at its third bracket.
   if (depth > s->limit) {
      return Refuse(s, s->p, "nested deeper than " + std::to_string(s->limit) + " arrays and objects");
   }
   s->p++;
   std::set<std::string> names;
   // All levels share one place buffer. Each item appends its own step and cuts back to this
   // length afterwards: "registry" becomes "registry[0]", then "registry" again, then
   // "registry[1]".
   size_t placeLength = place != NULL ? place->size() : 0;
   SkipSpace(s);
   // An empty container can close only here; after a comma another item must follow.
   if (s->p < s->end && *s->p == close) {
      s->p++;
      return true;
   }
   for (guint index = 0;; index++) {
      if (object) {
         if (s->p >= s->end || *s->p != '"') {
            return Unexpected(s, index == 0 ? "a member name in double quotes or '}'" : "a member name in double quotes");
         }
         const char *nameAt = s->p;
         std::string name;
         if (!String(s, &name)) {
            return false;
         }
         if (!names.insert(name).second) {
            return Refuse(s, nameAt, "duplicate member " + Quoted(name));
         }
         SkipSpace(s);
         if (s->p >= s->end || *s->p != ':') {
            return Unexpected(s, "':'");
         }
         s->p++;
         if (place != NULL) {
            place->append(placeLength == 0 ? "" : ".").append(name);
         }
      } else if (place != NULL) {
         place->append("[" + std::to_string(index) + "]");
      }
      SkipSpace(s);
      if (!Value(s, depth, place)) {
         return false;
      }
      if (place != NULL) {
         place->resize(placeLength);
      }
      SkipSpace(s);
      if (s->p < s->end && *s->p == ',') {
         s->p++;
         SkipSpace(s);
         // Caught here to name the comma; otherwise the next round would only complain of a
         // missing name or value.
         if (s->p < s->end && *s->p == close) {
            return Refuse(s, s->p, std::string("a comma before '") + close + "'");
         }
         continue;
      }
      if (s->p < s->end && *s->p == close) {
         s->p++;
         return true;
      }
      return Unexpected(s, object ? "',' or '}'" : "',' or ']'");
   }
}

bool Value(Scan *s, unsigned depth, std::string *place)
{
   if (s->p >= s->end) {
      return Unexpected(s, "a value");
   }
   // White space is already skipped, so this is the first byte of the value itself. The first
   // match is kept while the walk goes on.
   if (place != NULL && s->found == NULL && *place == *s->target) {
      s->found = s->p;
   }
   switch (*s->p) {
   case '{':
   case '[':
      // Text starts at depth 0, so an outermost array or object has depth 1.
      return Container(s, depth + 1, place);
   case '"':
      // The decoded text is not needed, as json-glib decodes values for the tree; only member
      // names are decoded here.
      return String(s, NULL);
   case 't':
      return Literal(s, "true");
   case 'f':
      return Literal(s, "false");
   case 'n':
      return Literal(s, "null");
   default:
      if (*s->p == '-' || g_ascii_isdigit(*s->p)) {
         return Number(s);
      }
      return Unexpected(s, "a value");
   }
}

/* The whole text: one value, white space around it, a byte order mark before it at most. */
bool Text(Scan *s)
{
   if (s->end - s->p >= 3 && memcmp(s->p, "\xEF\xBB\xBF", 3) == 0) {
      s->p += 3;
   }
   SkipSpace(s);
   if (s->p >= s->end) {
      return Refuse(s, s->p, "the text is empty; expected a value");
   }
   // The root's place is the empty string. With no target the place stays NULL and no place
   // strings are built.
   std::string place;
   if (!Value(s, 0, s->target != NULL ? &place : NULL)) {
      return false;
   }
   SkipSpace(s);
   if (s->p < s->end) {
      if (*s->p == '/' && s->p + 1 < s->end && (s->p[1] == '/' || s->p[1] == '*')) {
         return Refuse(s, s->p, "comments are not JSON");
      }
      return Refuse(s, s->p, "text after the value");
   }
   return true;
}

/* "file:line:column" of `at`, the column in characters from 1. */
std::string Where(const char *start, const char *at, const std::string &file)
{
   // UTF-8 continuation bytes (10xxxxxx) are not counted, so after "é", two bytes long, the column
   // goes from 1 to 2.
   unsigned line = 1, column = 1;
   for (const char *p = start; p < at; p++) {
      if (*p == '\n') {
         line++;
         column = 1;
      } else if (((unsigned char)*p & 0xC0) != 0x80) {
         column++;
      }
   }
   return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

} // namespace

JsonNode *JsonReadParse(const char *text, size_t length, const std::string &file, unsigned nestingLimit,
                        std::string *error)
{
   Scan s = { text, text, text + length, nestingLimit, "", NULL, NULL, NULL };
   if (!Text(&s)) {
      *error = Where(text, s.at, file) + ": " + s.what;
      return NULL;
   }
   JsonParser *parser = json_parser_new();
   json_parser_set_strict(parser, TRUE);
   GError *parseError = NULL;
   JsonNode *root = NULL;
   if (json_parser_load_from_data(parser, text, (gssize)length, &parseError)) {
      // Stealing takes the root out of the parser, so it outlives the unref below and belongs to
      // the caller.
      root = json_parser_steal_root(parser);
   } else {
      /* What the check above let through and json-glib did not. */
      std::string message = parseError->message;
      // json-glib names a text from memory "<data>", so "<data>:3:5: ..." becomes "FILE:3:5: ...";
      // the prefix is 7 characters long.
      if (message.compare(0, 7, "<data>:") == 0) {
         message = file + ":" + message.substr(7);
      } else {
         message = file + ": " + message;
      }
      *error = message;
      g_error_free(parseError);
   }
   g_object_unref(parser);
   return root;
}

std::string JsonReadLocated(const char *text, size_t length, const std::string &file, const JsonRead &read)
{
   if (read.error.empty() || read.named) {
      return read.error;
   }
   if (read.place.empty()) {
      return file + ": " + read.error;
   }
   // The largest limit keeps nesting from ending the search early.
   Scan s = { text, text, text + length, G_MAXUINT, "", NULL, &read.place, NULL };
   // The result is not used: `found` alone tells whether the place was met.
   Text(&s);
   if (s.found == NULL) {
      return file + ": " + read.error;
   }
   return Where(text, s.found, file) + ": " + read.error;
}
