/* UTF-8 registry access over the simulated machine's UTF-16 registry. */

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kvtools/kvtools.h"
#include "winsim/winsim.h"

namespace {

// Checks that registry keys and values can be reached by UTF-8 names and that texts come back as
// UTF-8, against a simulated registry that stores UTF-16. The fixture creates one key per test and
// writes values straight through the wide calls, so the UTF-8 functions are tested against data
// they did not produce. Parameterized tests then cover texts, which are converted, and other
// types, which keep their bytes. The rest covers names, arguments and injected registry failures.
// Teardown closes the key and expects nothing left open.
const char kKeyUtf8[] = "SOFTWARE\\K\xC3\xB6rvane";  /* "Körvane" */
const WCHAR kKeyWide[] = u"SOFTWARE\\K\u00F6rvane";

class Win32U : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The reset comes first because it empties the registry, which would also remove a key
      // created before it.
      winsim_reset();
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyWide, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key_, NULL),
                ERROR_SUCCESS);
   }

   void TearDown() override
   {
      // The fixture's own key counts as open, so it is closed before the total is taken. A test
      // that opens a further key has to close it itself, or the total is not 0.
      EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
      EXPECT_EQ(winsim_open_total(), 0);
   }

   // Stores exactly size bytes, so a test can leave out the NUL or cut a unit in half. A NULL name
   // addresses the default value. A failed assertion here ends this helper, not the calling test.
   void SetRaw(const WCHAR *name, DWORD type, const void *data, DWORD size)
   {
      ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
   }

   /* A size query: the stored type and the size a read needs. */
   void ExpectSizeQuery(const char *name, DWORD expectedType, DWORD expectedSize)
   {
      // With no data buffer, a size of 0 is not a shortage: the call succeeds and replaces it with
      // the size needed.
      DWORD type = REG_NONE;
      DWORD size = 0;
      ASSERT_EQ(Win32U_RegQueryValueEx(key_, name, NULL, &type, NULL, &size), ERROR_SUCCESS);
      EXPECT_EQ(type, expectedType);
      EXPECT_EQ(size, expectedSize);
   }

   /* A UTF-16 text stored with its terminating NUL. */
   void SetText(const WCHAR *name, DWORD type, const std::u16string &text)
   {
      // The size is in bytes and includes the NUL: "seen" is (4 + 1) * 2 = 10 bytes.
      SetRaw(name, type, text.c_str(), (DWORD)((text.size() + 1) * sizeof(WCHAR)));
   }

   HKEY key_ = NULL;
};

TEST_F(Win32U, OpensAKeyByItsUtf8Path)
{
   HKEY opened = NULL;
   ASSERT_EQ(Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKeyUtf8, 0, KEY_QUERY_VALUE, &opened), ERROR_SUCCESS);
   // Written through the fixture's handle and read through the newly opened one, so a match proves
   // that both stand for the same key.
   SetText(u"Probe", REG_SZ, u"seen");
   char data[16];
   DWORD size = sizeof data;
   EXPECT_EQ(Win32U_RegQueryValueEx(opened, "Probe", NULL, NULL, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_SUCCESS);
   EXPECT_STREQ(data, "seen");  /* the same key as the UTF-16 path names */
   EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
}

TEST_F(Win32U, OpenOfAMissingKeyFails)
{
   HKEY opened = NULL;
   EXPECT_EQ(Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_QUERY_VALUE, &opened),
             ERROR_FILE_NOT_FOUND);
}

/* A broken name never reaches the registry: a lossy conversion could name another key. */
TEST_F(Win32U, InvalidUtf8NamesAreRefusedBeforeTheRegistry)
{
   winsim_calls_reset();
   // A non-NULL start value shows that the refused open resets the handle.
   HKEY opened = reinterpret_cast<HKEY>(0x1);
   EXPECT_EQ(Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\K\xF6rvane", 0, KEY_QUERY_VALUE, &opened),
             ERROR_INVALID_PARAMETER);
   EXPECT_EQ(opened, nullptr);

   SetText(u"ok", REG_SZ, u"x");
   // SetText makes a registry call of its own, so the count restarts after it.
   winsim_calls_reset();
   char data[8];
   DWORD size = sizeof data;
   DWORD type = 12345;
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "ok\xC3", NULL, &type, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_INVALID_PARAMETER);
   // Unlike a buffer that is too small, a refused name leaves the caller's size and type as they
   // were.
   EXPECT_EQ(size, sizeof data);
   EXPECT_EQ(type, 12345u);
   EXPECT_EQ(winsim_calls_total(), 0u);
}

struct TextCase {
   const char *name;
   DWORD type;
   std::u16string stored;   /* stored bytes are these units, exactly */
   std::string expected;    /* UTF-8 without the NUL */
};

// Win32U is already a test fixture, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Win32UText : public Win32U, public ::testing::WithParamInterface<TextCase> {};

/* Size query, then a read into exactly that size, then one byte less. */
TEST_P(Win32UText, ComesBackAsUtf8WithItsNul)
{
   const TextCase &c = GetParam();
   SetRaw(u"Text", c.type, c.stored.data(), (DWORD)(c.stored.size() * sizeof(WCHAR)));
   // The size is counted in UTF-8 bytes plus one NUL, whatever was stored. Two euro signs take 3 *
   // 2 = 6 bytes in the registry with their NUL, but 3 + 3 + 1 = 7 here.
   const DWORD needed = (DWORD)c.expected.size() + 1;

   ExpectSizeQuery("Text", c.type, needed);

   // The four extra bytes are a guard behind the size that the call is told about.
   std::string buffer(needed + 4, '#');
   DWORD size = needed;
   DWORD type = REG_NONE;
   ASSERT_EQ(Win32U_RegQueryValueEx(key_, "Text", NULL, &type, reinterpret_cast<LPBYTE>(&buffer[0]), &size),
             ERROR_SUCCESS);
   EXPECT_EQ(type, c.type);
   EXPECT_EQ(size, needed);
   EXPECT_EQ(buffer.substr(0, needed), c.expected + std::string(1, '\0'));
   EXPECT_EQ(buffer[needed], '#');  /* nothing written past the text */

   // One byte short must fail and still report the full size, so a caller can allocate and retry.
   // For the empty texts this offers 0 bytes where 1 is needed, which with a buffer given is an
   // error and not a size query.
   size = needed - 1;
   type = REG_NONE;
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "Text", NULL, &type, reinterpret_cast<LPBYTE>(&buffer[0]), &size),
             ERROR_MORE_DATA);
   EXPECT_EQ(size, needed);
   EXPECT_EQ(type, c.type);
}

// The explicit lengths count UTF-16 units and decide whether the literal's NUL is stored: u"abc"
// with 3 leaves it out, while the astral character needs two units and its NUL, hence 3.
INSTANTIATE_TEST_SUITE_P(
   Table, Win32UText,
   ::testing::Values(
      TextCase{ "Ascii", REG_SZ, std::u16string(u"C:\\Drivers\\sas.sys", 19), "C:\\Drivers\\sas.sys" },
      /* UTF-8 longer than UTF-16: the size check must use the UTF-8 size. */
      TextCase{ "Euro", REG_SZ, std::u16string(u"\u20AC\u20AC", 3), "\xE2\x82\xAC\xE2\x82\xAC" },
      TextCase{ "Astral", REG_SZ, std::u16string(u"\U0001F600", 3), "\xF0\x9F\x98\x80" },
      /* Expand texts are converted, not expanded. */
      TextCase{ "Expand", REG_EXPAND_SZ, std::u16string(u"%SystemRoot%\\x", 15), "%SystemRoot%\\x" },
      /* Stored without a NUL: one is added. */
      TextCase{ "NoNul", REG_SZ, std::u16string(u"abc", 3), "abc" },
      TextCase{ "EmptyNoBytes", REG_SZ, std::u16string(), "" },
      TextCase{ "EmptyWithNul", REG_SZ, std::u16string(1, u'\0'), "" },
      /* A text ends at its first NUL. */
      TextCase{ "EmbeddedNul", REG_SZ, std::u16string(u"ab\0cd", 6), "ab" }),
   [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

TEST_F(Win32U, TextWithAnOddByteCountDropsTheHalfUnit)
{
   // Five bytes are the units a and b plus the first half of the NUL. The half is dropped and a
   // NUL added, which makes 3 bytes of UTF-8.
   SetRaw(u"Odd", REG_SZ, u"ab", 5);
   char data[8];
   DWORD size = sizeof data;
   ASSERT_EQ(Win32U_RegQueryValueEx(key_, "Odd", NULL, NULL, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_SUCCESS);
   EXPECT_EQ(size, 3u);
   EXPECT_STREQ(data, "ab");
}

TEST_F(Win32U, TextThatIsNoUnicodeIsInvalidData)
{
   // D800 is a high surrogate that needs a low one after it; u'b' is none, so the text has no
   // UTF-8 form.
   const WCHAR lone[] = { u'a', (WCHAR)0xD800, u'b', 0 };
   SetRaw(u"Broken", REG_SZ, lone, sizeof lone);
   char data[16];
   DWORD size = sizeof data;
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "Broken", NULL, NULL, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_INVALID_DATA);
}

struct RawCase {
   const char *name;
   DWORD type;
   std::string stored;
};

class Win32URaw : public Win32U, public ::testing::WithParamInterface<RawCase> {};

TEST_P(Win32URaw, OtherTypesComeBackAsStored)
{
   const RawCase &c = GetParam();
   SetRaw(u"Raw", c.type, c.stored.data(), (DWORD)c.stored.size());
   const DWORD needed = (DWORD)c.stored.size();

   ExpectSizeQuery("Raw", c.type, needed);

   // Here the call is offered two bytes more than needed: it must lower the size to the stored
   // length and leave the extra bytes alone, adding no NUL.
   std::string buffer(needed + 2, '#');
   DWORD type = REG_NONE;
   DWORD size = (DWORD)buffer.size();
   ASSERT_EQ(Win32U_RegQueryValueEx(key_, "Raw", NULL, &type, reinterpret_cast<LPBYTE>(&buffer[0]), &size),
             ERROR_SUCCESS);
   EXPECT_EQ(type, c.type);
   EXPECT_EQ(size, needed);
   EXPECT_EQ(buffer.substr(0, needed), c.stored);
   EXPECT_EQ(buffer.substr(needed), "##");

   // An empty value has no smaller size to try; needed - 1 would wrap around to the largest DWORD.
   if (needed > 0) {
      size = needed - 1;
      EXPECT_EQ(Win32U_RegQueryValueEx(key_, "Raw", NULL, &type, reinterpret_cast<LPBYTE>(&buffer[0]), &size),
                ERROR_MORE_DATA);
      EXPECT_EQ(size, needed);
   }
}

using namespace std::string_literals;

// REG_MULTI_SZ holds text but belongs here: its six bytes come back unconverted.
INSTANTIATE_TEST_SUITE_P(
   Table, Win32URaw,
   ::testing::Values(RawCase{ "DwordAllOnes", REG_DWORD, "\xFF\xFF\xFF\xFF"s },
                     RawCase{ "DwordOne", REG_DWORD, "\x01\0\0\0"s },
                     RawCase{ "Qword", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s },
                     RawCase{ "Binary", REG_BINARY, "\0\x80\xFF"s },
                     RawCase{ "BinaryEmpty", REG_BINARY, ""s },
                     RawCase{ "MultiSzAsStored", REG_MULTI_SZ, "a\0\0\0\0\0"s }),
   [](const ::testing::TestParamInfo<RawCase> &info) { return std::string(info.param.name); });

TEST_F(Win32U, MissingValueIsFileNotFound)
{
   char data[8];
   DWORD size = sizeof data;
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "Enabled", NULL, NULL, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32U, NamesAreUtf8AndNullIsTheDefaultValue)
{
   SetText(u"Gr\u00FC\u00DFe", REG_SZ, u"named");
   SetText(NULL, REG_SZ, u"default");
   char data[16];
   DWORD size = sizeof data;
   // The literal is split before the e, which is a hex digit and would otherwise be read as part
   // of the \x9F escape.
   ASSERT_EQ(Win32U_RegQueryValueEx(key_, "Gr\xC3\xBC\xC3\x9F" "e", NULL, NULL, reinterpret_cast<LPBYTE>(data),
                                    &size),
             ERROR_SUCCESS);
   EXPECT_STREQ(data, "named");
   // The first read replaced the size with the length of "named", 6 bytes, too few for "default"
   // with its NUL.
   size = sizeof data;
   ASSERT_EQ(Win32U_RegQueryValueEx(key_, NULL, NULL, NULL, reinterpret_cast<LPBYTE>(data), &size), ERROR_SUCCESS);
   EXPECT_STREQ(data, "default");
}

TEST_F(Win32U, BufferWithoutSizeIsInvalidParameter)
{
   // The value exists, so the failure can't come from a missing value.
   SetText(u"v", REG_SZ, u"x");
   char data[8];
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "v", NULL, NULL, reinterpret_cast<LPBYTE>(data), NULL),
             ERROR_INVALID_PARAMETER);
}

TEST_F(Win32U, ReservedMustBeNull)
{
   SetText(u"v", REG_SZ, u"x");
   DWORD reserved = 0;
   DWORD size = 0;
   // Apart from the reserved pointer this is a valid size query, so that pointer is what gets
   // refused.
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "v", &reserved, NULL, NULL, &size), ERROR_INVALID_PARAMETER);
}

struct ReadFailure {
   const char *name;
   unsigned nth;            /* the read's RegQueryValueExW call that fails */
};

class Win32UReadFailure : public Win32U, public ::testing::WithParamInterface<ReadFailure> {};

/* Each registry call that the read makes can fail; its code comes back and nothing stays open. */
TEST_P(Win32UReadFailure, ComesBack)
{
   const ReadFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   SetText(u"v", REG_SZ, u"text");
   // Armed after the value is stored, and for a single call. A read asks for the size first and
   // the data second, so nth picks the step that fails.
   winsim_fault_arm("RegQueryValueExW", c.nth, ERROR_REGISTRY_IO_FAILED, FALSE);
   char data[16];
   DWORD size = sizeof data;
   EXPECT_EQ(Win32U_RegQueryValueEx(key_, "v", NULL, NULL, reinterpret_cast<LPBYTE>(data), &size),
             ERROR_REGISTRY_IO_FAILED);
   winsim_fault_clear();
}

INSTANTIATE_TEST_SUITE_P(Table, Win32UReadFailure,
                         ::testing::Values(ReadFailure{ "SizeQuery", 1 }, ReadFailure{ "DataQuery", 2 }),
                         [](const ::testing::TestParamInfo<ReadFailure> &info) { return std::string(info.param.name); });

TEST_F(Win32U, OpenFailureComesBack)
{
   // The key exists from the fixture's setup, so the denial can come only from the armed fault.
   winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE);
   HKEY opened = NULL;
   EXPECT_EQ(Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKeyUtf8, 0, KEY_QUERY_VALUE, &opened), ERROR_ACCESS_DENIED);
   winsim_fault_clear();
}

} // namespace
