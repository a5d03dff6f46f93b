/*
 * jsonGlibCompare.c --
 *
 *    Prints what a json-glib makes of mangled copies of the given JSON files, one record each:
 *    "OK" and the pretty text, or "REFUSED". Built once on the real json-glib and once on
 *    windows/jsonglib, the two outputs must be the same. The mangling is fixed by the seed:
 *    cuts, bytes replaced by JSON's punctuation, deletions and insertions. A copy with a "\u"
 *    escape that is not four hex digits is left out: json-glib's scanner takes some of those
 *    as something else, ours refuses them.
 *
 *    Usage: jsonGlibCompare COUNT FILE...
 */

#include <json-glib/json-glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static guint32 gState = 2463534242u;

static guint32 Next(void)
{
   gState ^= gState << 13;
   gState ^= gState >> 17;
   gState ^= gState << 5;
   return gState;
}

static gboolean BadUnicodeEscape(const GString *text)
{
   for (gsize i = 0; i + 1 < text->len; i++) {
      if (text->str[i] == '\\' && text->str[i + 1] == 'u') {
         for (gsize k = 2; k < 6; k++) {
            if (i + k >= text->len || !g_ascii_isxdigit(text->str[i + k])) {
               return TRUE;
            }
         }
      }
      if (text->str[i] == '\\') {
         i++;      /* an escaped backslash starts no escape */
      }
   }
   return FALSE;
}

static void Mangle(GString *text)
{
   static const char punctuation[] = "{}[],:\"\\ 0123456789eE.-+tfnul\x01\n";
   static const char *const inserts[] = { ",", "}", "]", "\"", "\\0", "1e", "{\"a\":", ".5", "\\1" };
   gsize at = text->len > 0 ? Next() % text->len : 0;
   switch (Next() % 4) {
   case 0:
      g_string_truncate(text, at);
      break;
   case 1:
      for (guint n = 1 + Next() % 3; n > 0 && text->len > 0; n--) {
         text->str[Next() % text->len] = punctuation[Next() % (sizeof punctuation - 1)];
      }
      break;
   case 2:
      g_string_erase(text, (gssize)at, (gssize)MIN(text->len - at, 1 + Next() % 20));
      break;
   default:
      g_string_insert(text, (gssize)at, inserts[Next() % G_N_ELEMENTS(inserts)]);
   }
}

int main(int argc, char **argv)
{
   if (argc < 3) {
      fprintf(stderr, "usage: %s COUNT FILE...\n", argv[0]);
      return 2;
   }
   long count = strtol(argv[1], NULL, 10);
   for (long i = 0; i < count; i++) {
      gchar *contents = NULL;
      gsize length = 0;
      const char *file = argv[2 + i % (argc - 2)];
      if (!g_file_get_contents(file, &contents, &length, NULL)) {
         fprintf(stderr, "cannot read %s\n", file);
         return 2;
      }
      GString *text = g_string_new_len(contents, (gssize)length);
      g_free(contents);
      Mangle(text);
      if (!BadUnicodeEscape(text)) {
         JsonParser *parser = json_parser_new();
         if (!json_parser_load_from_data(parser, text->str, (gssize)text->len, NULL)) {
            printf("%ld REFUSED\n", i);
         } else if (json_parser_get_root(parser) == NULL) {
            printf("%ld EMPTY\n", i);
         } else {
            gchar *printed = json_to_string(json_parser_get_root(parser), TRUE);
            printf("%ld OK %s\n", i, printed);
            g_free(printed);
         }
         g_object_unref(parser);
      }
      g_string_free(text, TRUE);
   }
   return 0;
}
