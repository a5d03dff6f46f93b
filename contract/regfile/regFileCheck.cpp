/*
 * regFileCheck.cpp --
 *
 *    regfile_check: the winsim side of the .reg round trips against Wine's tools.
 *      regfile_check compare FILE...   each .reg file, loaded into an empty machine, must give
 *                                      the probe's keys and values (names, types, bytes)
 *      regfile_check export FILE       writes the probe from winsim as a .reg file
 *    Exit status 0 when every file matched, 1 when one did not, 2 for a usage or I/O error.
 */

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "regFileProbe.h"
#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

// Turns registry contents into text lines so that two states can be compared as sorted lists. Both
// commands reset winsim and fill it through RegProbeWrite. Compare then takes a snapshot with
// Probe, resets again, loads the .reg file and takes a second snapshot; two set differences show
// what got lost and what came in. Export saves the filled registry to a file instead. The registry
// inside winsim is shared state, so a snapshot has to be taken before the next reset.
std::string Utf8(const WCHAR *text, size_t length)
{
   gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), (glong)length, NULL, NULL, NULL);
   // g_utf16_to_utf8 gives NULL for invalid UTF-16 such as a lone surrogate, and a std::string
   // must not be built from NULL.
   std::string out = utf8 != NULL ? utf8 : "?";
   g_free(utf8);
   return out;
}

/* One line per key and per value below `path`: "key", "key | name | type | hex". */
void Collect(const std::u16string &path, std::vector<std::string> *lines)
{
   HKEY key = NULL;
   // A key that cannot be opened still adds a line, so its absence shows up as a difference.
   if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      lines->push_back(Utf8(path.c_str(), path.size()) + " (missing)");
      return;
   }
   std::string where = Utf8(path.c_str(), path.size());
   lines->push_back(where);
   for (DWORD i = 0;; i++) {
      WCHAR name[16384];
      DWORD cch = 16384, type = 0, size = 0;
      if (RegEnumValueW(key, i, name, &cch, NULL, &type, NULL, &size) != ERROR_SUCCESS) {
         break;
      }
      // The spare byte keeps the vector non-empty for a value without data, so data() points at
      // real storage.
      std::vector<BYTE> data(size + 1);
      // The sizing call left the name's length in cch; the full capacity has to be restored or the
      // second call would find the buffer too small.
      cch = 16384;
      RegEnumValueW(key, i, name, &cch, NULL, &type, data.data(), &size);
      std::string hex;
      for (DWORD b = 0; b < size; b++) {
         char pair[3];
         g_snprintf(pair, sizeof pair, "%02x", data[b]);
         hex += pair;
      }
      char typeText[16];
      g_snprintf(typeText, sizeof typeText, "%lx", (unsigned long)type);
      // The probe's Dword value, for example, ends in: | "Dword" | 4 | 78563412.
      lines->push_back(where + " | \"" + Utf8(name, cch) + "\" | " + typeText + " | " + hex);
   }
   std::vector<std::u16string> subkeys;
   for (DWORD i = 0;; i++) {
      WCHAR name[256];
      DWORD cch = 256;
      if (RegEnumKeyExW(key, i, name, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
         break;
      }
      subkeys.push_back(path + u"\\" + std::u16string(name, cch));
   }
   RegCloseKey(key);
   // Recursion waits until the key is closed, so one handle at most is open however deep the tree
   // goes.
   for (const std::u16string &subkey : subkeys) {
      Collect(subkey, lines);
   }
}

std::vector<std::string> Probe()
{
   std::vector<std::string> lines;
   Collect(kRegProbeKey, &lines);
   // std::set_difference needs sorted input, and sorting also makes the enumeration order
   // irrelevant.
   std::sort(lines.begin(), lines.end());
   return lines;
}

int Compare(const char *path)
{
   winsim_reset();
   if (RegProbeWrite() != ERROR_SUCCESS) {
      fprintf(stderr, "regfile_check: the probe cannot be written into winsim\n");
      return 2;
   }
   std::vector<std::string> expected = Probe();
   winsim_reset();
   char *notes = NULL, *error = NULL;
   if (!winsim_load_reg_file(path, &notes, &error)) {
      fprintf(stderr, "regfile_check: %s\n", error);
      g_free(error);
      return 1;
   }
   g_free(notes);
   std::vector<std::string> loaded = Probe();
   std::vector<std::string> missing, extra;
   // A value whose type or bytes changed is counted twice: its expected line lands in missing, its
   // loaded line in extra.
   std::set_difference(expected.begin(), expected.end(), loaded.begin(), loaded.end(), std::back_inserter(missing));
   std::set_difference(loaded.begin(), loaded.end(), expected.begin(), expected.end(), std::back_inserter(extra));
   for (const std::string &line : missing) {
      fprintf(stderr, "%s: missing or different: %s\n", path, line.c_str());
   }
   for (const std::string &line : extra) {
      fprintf(stderr, "%s: not in the probe:      %s\n", path, line.c_str());
   }
   printf("%s: %zu keys and values, %zu missing or different, %zu not in the probe\n", path, expected.size(),
          missing.size(), extra.size());
   return missing.empty() && extra.empty() ? 0 : 1;
}

int Export(const char *path)
{
   winsim_reset();
   char *error = NULL;
   if (RegProbeWrite() != ERROR_SUCCESS ||
       !winsim_export_reg_file("HKEY_LOCAL_MACHINE\\" REG_PROBE_KEY, path, &error)) {
      // When RegProbeWrite fails, || skips the export and error is still NULL, hence the fallback
      // text; g_free accepts NULL.
      fprintf(stderr, "regfile_check: %s\n", error != NULL ? error : "the probe cannot be written into winsim");
      g_free(error);
      return 2;
   }
   return 0;
}

} // namespace

int main(int argc, char **argv)
{
   if (argc >= 3 && std::string(argv[1]) == "compare") {
      int worst = 0;
      for (int i = 2; i < argc; i++) {
         // A mismatch does not stop the run. The highest result wins: 0, 1, 0 gives 1, and a 2
         // outranks both.
         worst = std::max(worst, Compare(argv[i]));
      }
      return worst;
   }
   if (argc == 3 && std::string(argv[1]) == "export") {
      return Export(argv[2]);
   }
   fprintf(stderr, "usage: regfile_check compare FILE... | regfile_check export FILE\n");
   return 2;
}
