/* UTF-8 to UTF-16LE conversion. */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kvtools/kvtools.h"

namespace {

// Checks the conversion of counted UTF-8 bytes to NUL-terminated UTF-16LE, and the allocating call
// that returns a text in a requested encoding. Table rows run through one parameterized test: an
// accepted row compares bytes, size and terminator, while a refused row checks what the outputs
// hold afterwards. The plain tests after it cover the byte count, missing buffers and failure
// results. A successful result is a heap block that the test releases with free.
struct ConvertCase {
   const char *name;
   std::string utf8;          /* exact input bytes, NULs included */
   gboolean ok;
   std::string utf16le;       /* expected bytes without the terminator */
};

class Utf8ToUtf16le : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Utf8ToUtf16le, ConvertsOrRefuses)
{
   const ConvertCase &c = GetParam();
   // Both outputs start with recognizable values, so a refusal can be told from a call that did
   // nothing: the pointer must become NULL, while the size must keep its 777.
   char *out = reinterpret_cast<char *>(0x1);
   size_t outSize = 777;
   EXPECT_EQ(CodeSet_Utf8ToUtf16le(c.utf8.data(), c.utf8.size(), &out, &outSize), c.ok);
   if (!c.ok) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(outSize, 777u);
      return;
   }
   // Fatal, because the checks below read through the pointer.
   ASSERT_NE(out, nullptr);
   EXPECT_EQ(outSize, c.utf16le.size());
   EXPECT_EQ(std::string(out, outSize), c.utf16le);
   EXPECT_EQ(out[outSize], '\0');      /* two-byte terminator */
   EXPECT_EQ(out[outSize + 1], '\0');
   free(out);
}

using namespace std::string_literals;

// The s suffix keeps NULs inside a literal; without it the string would end at the first one.
// Surrogates worked through: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D and
// lower ten bits 0x200 give DE00, stored low byte first as 3D D8 00 DE.
INSTANTIATE_TEST_SUITE_P(
   Table, Utf8ToUtf16le,
   ::testing::Values(
      ConvertCase{ "Empty", "", TRUE, "" },
      ConvertCase{ "Ascii", "C:\\a", TRUE, "C\0:\0\\\0a\0"s },
      ConvertCase{ "TwoByte", "\xC3\xA9", TRUE, "\xE9\0"s },                /* U+00E9 */
      ConvertCase{ "ThreeByte", "\xE2\x82\xAC", TRUE, "\xAC\x20"s },        /* U+20AC, low byte first */
      ConvertCase{ "Surrogates", "\xF0\x9F\x98\x80", TRUE, "\x3D\xD8\x00\xDE"s },  /* U+1F600 */
      ConvertCase{ "Truncated", "ab\xE2\x82", FALSE, "" },
      ConvertCase{ "LoneContinuation", "\x80", FALSE, "" },
      ConvertCase{ "Overlong", "\xC0\xAF", FALSE, "" },
      ConvertCase{ "EncodedSurrogate", "\xED\xA0\x80", FALSE, "" },
      ConvertCase{ "BeyondUnicode", "\xF4\x90\x80\x80", FALSE, "" },
      ConvertCase{ "Latin1", "caf\xE9", FALSE, "" },
      /* A NUL inside the counted bytes would end the text early for every reader. */
      ConvertCase{ "EmbeddedNul", "a\0b"s, FALSE, "" },
      ConvertCase{ "TrailingNul", "ab\0"s, FALSE, "" }),
   [](const ::testing::TestParamInfo<ConvertCase> &info) { return std::string(info.param.name); });

TEST(Utf8ToUtf16leArgs, ConvertsOnlyTheCountedBytes)
{
   const char text[] = "abc\xFF";  /* the invalid byte lies beyond the count */
   char *out = NULL;
   // The size output is optional, so NULL is accepted here.
   ASSERT_TRUE(CodeSet_Utf8ToUtf16le(text, 2, &out, NULL));
   EXPECT_EQ(memcmp(out, "a\0b\0\0\0", 6), 0);
   free(out);
}

TEST(Utf8ToUtf16leArgs, MissingBuffersFail)
{
   char *out = NULL;
   EXPECT_FALSE(CodeSet_Utf8ToUtf16le(NULL, 3, &out, NULL));
   EXPECT_EQ(out, nullptr);
   EXPECT_FALSE(CodeSet_Utf8ToUtf16le("abc", 3, NULL, NULL));
   // A NULL text fails with a count of 3 but is an empty text with a count of 0, which still
   // yields an allocated terminator.
   ASSERT_TRUE(CodeSet_Utf8ToUtf16le(NULL, 0, &out, NULL));
   EXPECT_EQ(memcmp(out, "\0\0", 2), 0);
   free(out);
}

TEST(UnicodeGetAllocBytes, Utf16leIsNulTerminated)
{
   char *wide = static_cast<char *>(Unicode_GetAllocBytes("x\xC3\xA9", STRING_ENCODING_UTF16_LE));
   ASSERT_NE(wide, nullptr);
   // Six bytes are two units plus the two-byte terminator: the two UTF-8 bytes C3 A9 become the
   // single unit 00E9.
   EXPECT_EQ(memcmp(wide, "x\0\xE9\0\0\0", 6), 0);
   free(wide);

   wide = static_cast<char *>(Unicode_GetAllocBytes("", STRING_ENCODING_UTF16_LE));
   ASSERT_NE(wide, nullptr);
   EXPECT_EQ(memcmp(wide, "\0\0", 2), 0);
   free(wide);
}

TEST(UnicodeGetAllocBytes, Utf8IsACopy)
{
   const char text[] = "d\xC3\xA9j\xC3\xA0";
   char *copy = static_cast<char *>(Unicode_GetAllocBytes(text, STRING_ENCODING_UTF8));
   ASSERT_NE(copy, nullptr);
   // The caller frees the result, so it must be a block of its own even when no conversion is
   // needed.
   EXPECT_NE(copy, text);
   EXPECT_STREQ(copy, text);
   free(copy);
}

TEST(UnicodeGetAllocBytes, FailuresGiveNull)
{
   EXPECT_EQ(Unicode_GetAllocBytes("bad\xFF", STRING_ENCODING_UTF16_LE), nullptr);
   // UTF-8 output is validated too, although the bytes would otherwise just be copied.
   EXPECT_EQ(Unicode_GetAllocBytes("bad\xFF", STRING_ENCODING_UTF8), nullptr);
   EXPECT_EQ(Unicode_GetAllocBytes(NULL, STRING_ENCODING_UTF16_LE), nullptr);
   EXPECT_EQ(Unicode_GetAllocBytes("ok", 99), nullptr);
}

} // namespace
