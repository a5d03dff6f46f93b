/*
 * jsonVerdicts.cpp --
 *
 *    What strict parsing makes of every file in a folder and of VARIANTS texts made from each
 *    (a character taken out, put in, doubled, or the text cut short, at places a fixed sequence
 *    picks), one line a text in name order: "NAME taken PRINTED" or "NAME refused MESSAGE".
 *    Built for Linux and for Windows, the two outputs on the same folder must be the same.
 *    Usage: jsonread_verdicts FOLDER [VARIANTS]
 */

#include "jsonread/jsonRead.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/* The nesting limit of machine files. */
const unsigned kLimit = 64;

std::string OneLine(const std::string &text)
{
   std::string line;
   for (char c : text) {
      if (c == '\n') {
         line += "\\n";
      } else if (c == '\r') {
         line += "\\r";
      } else {
         line += c;
      }
   }
   return line;
}

/* The same sequence on every build. */
guint32 Next(guint32 *state)
{
   *state = *state * 1103515245u + 12345u;
   return *state >> 8;
}

/* The index-th variant of `text`. */
std::string Variant(const std::string &text, guint32 index)
{
   static const char kSignificant[] = "{}[],:\"'/*\\0x-+.eE \n\t#u1";
   guint32 state = index * 2654435761u + 1;
   std::string variant = text;
   guint32 edits = 1 + Next(&state) % 3;
   for (guint32 e = 0; e < edits; e++) {
      size_t at = variant.empty() ? 0 : Next(&state) % variant.size();
      switch (Next(&state) % 4) {
      case 0:
         if (!variant.empty()) {
            variant.erase(at, 1);
         }
         break;
      case 1:
         variant.insert(at, 1, kSignificant[Next(&state) % (sizeof kSignificant - 1)]);
         break;
      case 2:
         variant.insert(at, variant.substr(at, 1 + Next(&state) % 16));
         break;
      default:
         variant.resize(at);
         break;
      }
   }
   return variant;
}

void Judge(const std::string &name, const std::string &text, int *taken)
{
   std::string refusal;
   JsonNode *root = JsonReadParse(text.data(), text.size(), name, kLimit, &refusal);
   if (root != NULL) {
      gchar *printed = json_to_string(root, FALSE);
      printf("%s taken %s\n", name.c_str(), OneLine(printed).c_str());
      g_free(printed);
      json_node_unref(root);
      (*taken)++;
   } else {
      printf("%s refused %s\n", name.c_str(), OneLine(refusal).c_str());
   }
}

} // namespace

int main(int argc, char **argv)
{
   if (argc != 2 && argc != 3) {
      fprintf(stderr, "usage: jsonread_verdicts FOLDER [VARIANTS]\n");
      return 2;
   }
   guint32 variants = argc == 3 ? (guint32)g_ascii_strtoull(argv[2], NULL, 10) : 0;
   GError *error = NULL;
   GDir *dir = g_dir_open(argv[1], 0, &error);
   if (dir == NULL) {
      fprintf(stderr, "jsonread_verdicts: %s\n", error->message);
      g_error_free(error);
      return 2;
   }
   std::vector<std::string> names;
   for (const char *name = g_dir_read_name(dir); name != NULL; name = g_dir_read_name(dir)) {
      names.push_back(name);
   }
   g_dir_close(dir);
   std::sort(names.begin(), names.end());
   int taken = 0;
   size_t judged = names.size();
   for (const std::string &name : names) {
      gchar *path = g_build_filename(argv[1], name.c_str(), NULL);
      gchar *contents = NULL;
      gsize length = 0;
      if (!g_file_get_contents(path, &contents, &length, &error)) {
         fprintf(stderr, "jsonread_verdicts: %s\n", error->message);
         g_error_free(error);
         g_free(path);
         return 2;
      }
      g_free(path);
      std::string text(contents, length);
      g_free(contents);
      Judge(name, text, &taken);
      for (guint32 i = 0; i < variants; i++) {
         Judge(name + "~" + std::to_string(i), Variant(text, i), &taken);
         judged++;
      }
   }
   fprintf(stderr, "%d taken, %d refused\n", taken, (int)judged - taken);
   return 0;
}
