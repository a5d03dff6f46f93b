/*
 * refusalText.h --
 *
 *    What a machine-file refusal says after where it is: the tables of refusals name the place
 *    and the words; where in the text the place lies is the reader's own test.
 */

#ifndef WINSIM_TESTS_REFUSAL_TEXT_H
#define WINSIM_TESTS_REFUSAL_TEXT_H

#include <string>

/*
 * `error` without its "machine file:LINE:COLUMN: " (or "machine file: ", for a member that is
 * missing); an error without either start is returned marked, so no expectation matches it.
 */
inline std::string RefusalText(const std::string &error)
{
   const std::string start = "machine file:";
   if (error.compare(0, start.size(), start) != 0) {
      return "(no file, line and column) " + error;
   }
   size_t i = start.size();
   if (error.compare(i, 1, " ") == 0) {
      return error.substr(i + 1);
   }
   for (int part = 0; part < 2; part++) {
      size_t digits = i;
      while (i < error.size() && error[i] >= '0' && error[i] <= '9') {
         i++;
      }
      if (i == digits || i >= error.size() || error[i] != ':') {
         return "(no file, line and column) " + error;
      }
      i++;
   }
   return error.compare(i, 1, " ") == 0 ? error.substr(i + 1) : "(no file, line and column) " + error;
}

#endif /* WINSIM_TESTS_REFUSAL_TEXT_H */
