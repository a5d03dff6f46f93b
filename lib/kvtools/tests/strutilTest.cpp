/* Integer parsing and formatting. */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kvtools/kvtools.h"
#include "kvtools/kvtools_control.h"

namespace {

// Covers integer parsing, walking a text token by token, and Str_Asprintf with its armed fault.
// The parsing tests fill the output with kUntouched before a call, so a failing call that still
// writes to it is noticed. The token tests carry one cursor through several calls and check it
// after each, failed calls included. The fault tests work on a counter inside the library that
// outlives a single test, so their fixture disarms it after every case.
constexpr int32_t kUntouched = 0x5A5A5A5A;

struct IntCase {
   const char *text;
   gboolean ok;
   // Unsigned, so that "-1" and "4294967295" can both expect 0xFFFFFFFF.
   uint32_t bits;  /* the 32 bits expected when ok */
};

class StrToInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToInt, ParsesWholeTextOrLeavesTheValue)
{
   const IntCase &c = GetParam();
   int32_t value = kUntouched;
   EXPECT_EQ(StrUtil_StrToInt(&value, c.text), c.ok) << "'" << c.text << "'";
   // In failing rows the bits column is ignored and the value must still be kUntouched.
   EXPECT_EQ((uint32_t)value, c.ok ? c.bits : (uint32_t)kUntouched) << "'" << c.text << "'";
}

// The limit is on the value, not the digit count: "0x00000000ffffffff" has sixteen digits and
// passes, while "0x100000000" has nine and fails. "007" is decimal, not octal. "-0x1" fails
// because a leading '-' selects the decimal branch, which stops at the 'x'.
INSTANTIATE_TEST_SUITE_P(
   Table, StrToInt,
   ::testing::Values(IntCase{ "0", TRUE, 0 }, IntCase{ "42", TRUE, 42 }, IntCase{ "-1", TRUE, 0xFFFFFFFFu },
                     IntCase{ "-0", TRUE, 0 }, IntCase{ "2147483647", TRUE, 0x7FFFFFFFu },
                     IntCase{ "-2147483648", TRUE, 0x80000000u },
                     /* Unsigned decimal above INT32_MAX keeps its bits. */
                     IntCase{ "4294967295", TRUE, 0xFFFFFFFFu }, IntCase{ "2147483648", TRUE, 0x80000000u },
                     IntCase{ "0x0", TRUE, 0 }, IntCase{ "0x1f", TRUE, 0x1F }, IntCase{ "0X1F", TRUE, 0x1F },
                     IntCase{ "0xFFFFFFFF", TRUE, 0xFFFFFFFFu }, IntCase{ "0x80000000", TRUE, 0x80000000u },
                     IntCase{ "0x00000000ffffffff", TRUE, 0xFFFFFFFFu }, IntCase{ "007", TRUE, 7 },
                     /* Beyond 32 bits. */
                     IntCase{ "4294967296", FALSE, 0 }, IntCase{ "-2147483649", FALSE, 0 },
                     IntCase{ "0x100000000", FALSE, 0 }, IntCase{ "99999999999999999999999", FALSE, 0 },
                     /* Empty, garbage, half numbers. */
                     IntCase{ "", FALSE, 0 }, IntCase{ "-", FALSE, 0 }, IntCase{ "0x", FALSE, 0 },
                     IntCase{ "x10", FALSE, 0 }, IntCase{ "12a", FALSE, 0 }, IntCase{ "a12", FALSE, 0 },
                     IntCase{ " 12", FALSE, 0 }, IntCase{ "12 ", FALSE, 0 }, IntCase{ "+12", FALSE, 0 },
                     IntCase{ "0x 1", FALSE, 0 }, IntCase{ "0x-1", FALSE, 0 }, IntCase{ "0x+1", FALSE, 0 },
                     IntCase{ "0x0x1", FALSE, 0 }, IntCase{ "-0x1", FALSE, 0 }, IntCase{ "0xg", FALSE, 0 },
                     IntCase{ "1.5", FALSE, 0 }, IntCase{ "--1", FALSE, 0 }, IntCase{ "-+1", FALSE, 0 },
                     IntCase{ "- 1", FALSE, 0 }, IntCase{ "0x1 ", FALSE, 0 }));

TEST(StrToIntArgs, NullTextFails)
{
   int32_t value = kUntouched;
   EXPECT_FALSE(StrUtil_StrToInt(&value, NULL));
   EXPECT_EQ(value, kUntouched);
   EXPECT_FALSE(StrUtil_StrToInt(NULL, "1"));
}

/* Every 32-bit value printed the ways a writer prints it reads back as the same bits. */
TEST(StrToInt, RoundTripsEdgeValues)
{
   // The values sit at both ends of the range and around the sign change. For example, 0x80000000
   // is written as "0x80000000", "-2147483648" and "2147483648", and all three must give the same
   // bits.
   const uint32_t values[] = { 0u, 1u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu };
   for (uint32_t bits : values) {
      char hex[32], dec[32], udec[32];
      g_snprintf(hex, sizeof hex, "0x%x", bits);
      g_snprintf(dec, sizeof dec, "%d", (int32_t)bits);
      g_snprintf(udec, sizeof udec, "%u", bits);
      for (const char *text : { (const char *)hex, (const char *)dec, (const char *)udec }) {
         int32_t value = 0;
         EXPECT_TRUE(StrUtil_StrToInt(&value, text)) << text;
         EXPECT_EQ((uint32_t)value, bits) << text;
      }
   }
}

struct TokenStep {
   gboolean ok;
   uint32_t bits;   /* when ok */
   // Checked after failed calls too, since a bad token moves the cursor but an exhausted text does
   // not.
   size_t index;    /* cursor after the call */
};

struct TokenCase {
   const char *text;
   const char *delimiters;
   size_t start;
   TokenStep steps[3];
   // Only this many steps run; the unused entries of the array are never looked at.
   int stepCount;
};

class GetNextIntToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(GetNextIntToken, WalksTheTokens)
{
   const TokenCase &c = GetParam();
   // Set once and then carried from call to call, so a wrong cursor in one step also spoils the
   // steps after it.
   size_t index = c.start;
   for (int i = 0; i < c.stepCount; i++) {
      int32_t value = kUntouched;
      const TokenStep &s = c.steps[i];
      EXPECT_EQ(StrUtil_GetNextIntToken(&value, &index, c.text, c.delimiters), s.ok) << c.text << " step " << i;
      EXPECT_EQ((uint32_t)value, s.ok ? s.bits : (uint32_t)kUntouched) << c.text << " step " << i;
      EXPECT_EQ(index, s.index) << c.text << " step " << i;
   }
}

// In "0x3:0x1f" the first token has 3 characters and its delimiter one, so the cursor goes to 4;
// the second ends the text at 8 with no delimiter to skip, and the third call finds nothing. A
// trailing delimiter yields no extra empty token: after "5:" the cursor is 2, the text's length,
// and stays there.
INSTANTIATE_TEST_SUITE_P(
   Table, GetNextIntToken,
   ::testing::Values(
      /* The disk store's subkey names: parent bus, then parent address. */
      TokenCase{ "0x3:0x1f", ":", 0, { { TRUE, 3, 4 }, { TRUE, 0x1F, 8 }, { FALSE, 0, 8 } }, 3 },
      TokenCase{ "0xffffffff:0x80000000", ":", 0, { { TRUE, 0xFFFFFFFFu, 11 }, { TRUE, 0x80000000u, 21 } }, 2 },
      TokenCase{ "12:-1", ":", 0, { { TRUE, 12, 3 }, { TRUE, 0xFFFFFFFFu, 5 } }, 2 },
      TokenCase{ "7", ":", 0, { { TRUE, 7, 1 }, { FALSE, 0, 1 } }, 2 },
      /* Any of several delimiters; a start inside the text. */
      TokenCase{ "1,2;3", ",;", 0, { { TRUE, 1, 2 }, { TRUE, 2, 4 }, { TRUE, 3, 5 } }, 3 },
      TokenCase{ "1:2:3", ":", 2, { { TRUE, 2, 4 }, { TRUE, 3, 5 } }, 2 },
      /* Empty tokens fail but the cursor moves past their delimiter. */
      TokenCase{ ":5", ":", 0, { { FALSE, 0, 1 }, { TRUE, 5, 2 } }, 2 },
      TokenCase{ "5::6", ":", 0, { { TRUE, 5, 2 }, { FALSE, 0, 3 }, { TRUE, 6, 4 } }, 3 },
      TokenCase{ "5:", ":", 0, { { TRUE, 5, 2 }, { FALSE, 0, 2 } }, 2 },
      /* A token that is no number fails, and the next one still parses. */
      TokenCase{ "zz:9", ":", 0, { { FALSE, 0, 3 }, { TRUE, 9, 4 } }, 2 },
      TokenCase{ "0x100000000:1", ":", 0, { { FALSE, 0, 12 }, { TRUE, 1, 13 } }, 2 },
      TokenCase{ " 1:2", ":", 0, { { FALSE, 0, 3 }, { TRUE, 2, 4 } }, 2 },
      /* Nothing left. */
      TokenCase{ "", ":", 0, { { FALSE, 0, 0 } }, 1 },
      TokenCase{ "1:2", ":", 3, { { FALSE, 0, 3 } }, 1 },
      TokenCase{ "1:2", ":", 50, { { FALSE, 0, 50 } }, 1 }));

TEST(GetNextIntTokenArgs, NullArgumentsFail)
{
   int32_t value = kUntouched;
   size_t index = 0;
   EXPECT_FALSE(StrUtil_GetNextIntToken(&value, &index, NULL, ":"));
   EXPECT_FALSE(StrUtil_GetNextIntToken(&value, NULL, "1", ":"));
   EXPECT_FALSE(StrUtil_GetNextIntToken(NULL, &index, "1", ":"));
   EXPECT_FALSE(StrUtil_GetNextIntToken(&value, &index, "1", NULL));
   // All four calls are refused before any parsing, so neither the value nor the cursor may have
   // moved.
   EXPECT_EQ(value, kUntouched);
   EXPECT_EQ(index, 0u);
}

TEST(StrAsprintf, FormatsIntoAFreeableText)
{
   size_t length = 99;
   char *text = Str_Asprintf(&length, "%s\\%x:%x", "OnlineDisks", 0xFFFFFFFFu, 3u);
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, "OnlineDisks\\ffffffff:3");
   EXPECT_EQ(length, strlen(text));
   free(text);

   text = Str_Asprintf(NULL, "%s", "");
   // An empty result is still an allocated text holding its NUL; NULL is kept for failure.
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, "");
   free(text);

   /* Longer than any small first guess at the size. */
   char *long1 = Str_Asprintf(&length, "%0512d", 7);
   ASSERT_NE(long1, nullptr);
   // The format pads 7 with 511 zeros, which puts the only non-zero digit at index 511.
   EXPECT_EQ(length, 512u);
   EXPECT_EQ(long1[511], '7');
   free(long1);
}

struct AsprintfFaultCase {
   const char *name;
   unsigned nth;         /* armed before the calls; 0 arms nothing */
   unsigned disarmAfter; /* calls made before disarming; 0 keeps it armed */
   // Its length also sets how many calls the test makes.
   const char *fails;    /* per call: 'x' returns NULL, '.' formats */
};

class StrAsprintfFault : public ::testing::TestWithParam<AsprintfFaultCase> {
protected:
   // The row that arms 9 makes only 4 calls and leaves 5 on the counter; without this reset a
   // later, unrelated Str_Asprintf would return NULL.
   void TearDown() override { kvtools_fault_asprintf(0); }
};

/* The armed call alone fails, with *length untouched; the others format as usual. */
TEST_P(StrAsprintfFault, FailsTheNthCallOnly)
{
   const AsprintfFaultCase &c = GetParam();
   kvtools_fault_asprintf(c.nth);
   std::string seen;
   for (size_t i = 0; c.fails[i] != '\0'; i++) {
      // With nth 3 and disarmAfter 2, two calls bring the counter from 3 to 1. Disarming now, just
      // before the third call, is the last chance to stop the fault.
      if (c.disarmAfter != 0 && i == c.disarmAfter) {
         kvtools_fault_asprintf(0);
      }
      size_t length = 99;
      char *text = Str_Asprintf(&length, "call %u", (unsigned)i + 1);
      if (text == NULL) {
         // The fault returns before the length is written, so the start value must survive.
         EXPECT_EQ(length, 99u) << "call " << i + 1;
         seen += 'x';
         continue;
      }
      std::string expected = "call " + std::to_string(i + 1);
      EXPECT_EQ(expected, text);
      EXPECT_EQ(length, expected.size());
      free(text);
      seen += '.';
   }
   // Comparing the whole pattern checks which call failed as well as how many did.
   EXPECT_EQ(std::string(c.fails), seen);
}

// The first field becomes part of the test's name, so it must be unique and made of characters
// GoogleTest accepts there. The calls after the 'x' in "x..." and "..x.." show that the fault
// fires once and does not rearm.
INSTANTIATE_TEST_SUITE_P(
   Table, StrAsprintfFault,
   ::testing::Values(AsprintfFaultCase{ "None", 0, 0, "...." },
                     AsprintfFaultCase{ "First", 1, 0, "x..." },
                     AsprintfFaultCase{ "Third", 3, 0, "..x.." },
                     AsprintfFaultCase{ "DisarmedBeforeItFires", 3, 2, "....." },
                     AsprintfFaultCase{ "BeyondTheCalls", 9, 0, "...." }),
   [](const ::testing::TestParamInfo<AsprintfFaultCase> &info) { return std::string(info.param.name); });

} // namespace
