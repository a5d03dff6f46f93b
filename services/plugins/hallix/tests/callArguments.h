/*
 * callArguments.h --
 *
 *    Checks that the calls the machine logged since its last reset pass what Windows
 *    documents: each rule names an operation and a part its argument text must hold.
 */

#ifndef HALLIX_TESTS_CALL_ARGUMENTS_H
#define HALLIX_TESTS_CALL_ARGUMENTS_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "winsim/winsim.h"

struct TestCallRule {
   const char *operation;
   const char *argument;   /* e.g. "options=0x0," */
};

template <size_t N>
inline void
TestExpectCallArguments(const TestCallRule (&rules)[N])
{
   for (unsigned k = 1; winsim_call_name(k) != NULL; k++) {
      for (const TestCallRule &rule : rules) {
         if (strcmp(winsim_call_name(k), rule.operation) == 0) {
            std::string args = winsim_call_args(k);
            EXPECT_NE(std::string::npos, args.find(rule.argument)) << rule.operation << "(" << args << ")";
         }
      }
   }
}

#endif /* HALLIX_TESTS_CALL_ARGUMENTS_H */
