/*
 * regFile.cpp --
 *
 *    .reg files, the form regedit and reg.exe export a registry in, read into the machine and
 *    written from it; and the one place where what any registry file says is laid into the tree.
 *
 *    Reading follows what regedit writes and imports: a header line, then [key] lines with full
 *    root names ([-key] deletes a key and all below it), then "name"= or @= lines with a quoted
 *    text, dword:, hex: or hex(N): (bytes continued over lines with a trailing backslash), or -
 *    to delete the value. Lines starting with ';' are comments. Choices where regedit is lenient
 *    or unknown: a quoted text knows only the escapes \\ and \"; a byte is two hex digits; a
 *    dword has 1 to 8 digits; anything after a value but blanks is refused.
 */

#include "registryFiles.h"

#include "winsim/winsim_registry_files.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Header() accepts exactly one of these two lines, in this case and with no blanks in front.
// Export() writes the version 5.00 header, and the REGEDIT4 one also decides how Decode() reads
// the text.
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";
const char kMachineRoot[] = "HKEY_LOCAL_MACHINE";
// These roots are known only so that KeyLine() can leave their keys out with a note; a root in
// neither place is an error.
const char *const kOtherRoots[] = { "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CURRENT_CONFIG",
                                    "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA" };

/* The regedit line width: a hex line, its trailing backslash included, fits in 80 columns. */
constexpr size_t kHexWrapColumn = 77;

// Both numbers count from 1, so callers that hold zero-based positions add 1 first.
std::string Place(size_t line, size_t column)
{
   return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Widens byte by byte, so it is right only for 7-bit text such as the headers, root names and
// number prefixes.
std::u16string Ascii(const char *text)
{
   return std::u16string(text, text + strlen(text));
}

bool IsBlank(char16_t c)
{
   return c == u' ' || c == u'\t';
}

// The range test must come before the narrowing cast: U+0141 cut to a char is 0x41, the letter A,
// and would pass as the digit 10.
int HexDigit(char16_t c)
{
   return c < 0x80 ? g_ascii_xdigit_value((char)c) : -1;
}

bool StartsWithNoCase(std::u16string_view text, size_t at, const char *prefix)
{
   size_t n = strlen(prefix);
   if (text.size() - at < n) {
      return false;
   }
   for (size_t i = 0; i < n; i++) {
      char16_t c = text[at + i];
      if (c >= 0x80 || g_ascii_tolower((char)c) != g_ascii_tolower(prefix[i])) {
         return false;
      }
   }
   return true;
}

/* A file's text, split into lines (CRLF or LF), and how its strings are to be stored. */
struct RegText {
   std::u16string text;
   std::vector<std::u16string_view> lines;     /* into `text`, without their line breaks */
   bool ansi = false;          /* REGEDIT4: hex(1), hex(2) and hex(7) data are ANSI bytes */
};

void SplitLines(RegText *out)
{
   const std::u16string_view text(out->text);
   size_t start = 0;
   while (start <= text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) {
         end = text.size();
      }
      std::u16string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == u'\r') {
         line.remove_suffix(1);
      }
      if (end == text.size() && !out->lines.empty() && line.empty()) {
         break;           /* the final line break ends the last line, it starts none */
      }
      out->lines.push_back(line);
      start = end + 1;
   }
}

/* UTF-8 to UTF-16, refusing the first byte that does not start a valid character. */
bool DecodeUtf8(const std::string &bytes, size_t from, std::u16string *text, std::string *error)
{
   // The place is counted in decoded characters, not bytes, so that it matches what an editor
   // shows.
   size_t line = 1, column = 1;
   for (size_t i = from; i < bytes.size();) {
      gunichar c = g_utf8_get_char_validated(bytes.data() + i, (gssize)(bytes.size() - i));
      // GLib gives -1 for an invalid sequence and -2 for one that is cut short; both end the
      // reading here.
      if (c == (gunichar)-1 || c == (gunichar)-2) {
         *error = Place(line, column) + ": not UTF-8 (byte 0x" +
                  std::string(1, "0123456789abcdef"[(guchar)bytes[i] >> 4]) +
                  std::string(1, "0123456789abcdef"[(guchar)bytes[i] & 15]) + ")";
         return false;
      }
      gunichar2 units[2];
      glong n = g_unichar_to_utf8(c, NULL);
      if (c >= 0x10000) {
         // Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600 after the
         // subtraction: the upper bits 0x3D give 0xD83D, the lower ten bits 0x200 give 0xDE00.
         units[0] = (gunichar2)(0xD800 + ((c - 0x10000) >> 10));
         units[1] = (gunichar2)(0xDC00 + ((c - 0x10000) & 0x3FF));
         text->append(reinterpret_cast<const char16_t *>(units), 2);
      } else {
         text->push_back((char16_t)c);
      }
      i += (size_t)n;
      if (c == '\n') {
         line++;
         column = 1;
      } else {
         column++;
      }
   }
   return true;
}

bool Decode(const std::string &bytes, RegText *out, std::string *error)
{
   std::u16string text;
   if (bytes.size() >= 2 && (guchar)bytes[0] == 0xFF && (guchar)bytes[1] == 0xFE) {
      text.resize((bytes.size() - 2) / 2);
      for (size_t i = 0; i < text.size(); i++) {
         text[i] = (char16_t)((guchar)bytes[2 + 2 * i] | (guchar)bytes[3 + 2 * i] << 8);
      }
      if (bytes.size() % 2 != 0) {
         RegText read;
         read.text = text;
         SplitLines(&read);
         *error = Place(read.lines.size(), read.lines.back().size() + 1) + ": a UTF-16 text ends in half a character";
         return false;
      }
   } else if (bytes.size() >= 2 && (guchar)bytes[0] == 0xFE && (guchar)bytes[1] == 0xFF) {
      *error = Place(1, 1) + ": UTF-16 big-endian, which regedit neither writes nor reads";
      return false;
   } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      if (!DecodeUtf8(bytes, 3, &text, error)) {
         return false;
      }
   } else if (bytes.compare(0, strlen(kHeader4), kHeader4) == 0) {
      /* REGEDIT4 files are in the machine's ANSI code page. */
      text = WinsimAnsiBytesToUtf16(bytes.data(), bytes.size());
      out->ansi = true;
   } else if (!DecodeUtf8(bytes, 0, &text, error)) {
      return false;
   }
   out->text = std::move(text);
   SplitLines(out);
   if (out->lines[0].substr(0, strlen(kHeader4)) == Ascii(kHeader4)) {
      out->ansi = true;
   }
   return true;
}

/*
 * The parser: a cursor over the lines, the key the values go to, and what it has read.
 */
class RegParser {
public:
   // Keeps a reference to the text and a pointer to the content, so both must outlive the parser.
   // Results are appended to the content.
   RegParser(const RegText &text, RegFileContent *content) : text_(text), content_(content) {}

   bool Run(std::string *error)
   {
      if (!Header()) {
         return Finish(error);
      }
      for (line_ = 1; line_ < text_.lines.size() && failure_.empty(); line_++) {
         pos_ = 0;
         SkipBlanks();
         std::u16string_view l = Line();
         if (pos_ == l.size() || l[pos_] == u';') {
            continue;
         }
         if (l[pos_] == u'[') {
            KeyLine();
         } else if (l[pos_] == u'"' || l[pos_] == u'@') {
            ValueLine();
         } else {
            Fail("expected a [key], a \"name\"= or @= value, or a ; comment");
         }
      }
      return Finish(error);
   }

private:
   std::u16string_view Line() const { return text_.lines[line_]; }

   bool AtEnd() const { return pos_ >= Line().size(); }

   // pos_ may stand at the end of the line, which gives the column just after the last character.
   size_t Column() const
   {
      /* Characters, so a pair of surrogates is one. */
      size_t column = 1;
      for (size_t i = 0; i < pos_ && i < Line().size(); i++) {
         if (!(Line()[i] >= 0xDC00 && Line()[i] <= 0xDFFF && i > 0 && Line()[i - 1] >= 0xD800 &&
               Line()[i - 1] <= 0xDBFF)) {
            column++;
         }
      }
      return column;
   }

   std::string Here() const { return Place(line_ + 1, Column()); }

   // Records the place from the cursor as it stands, so callers move pos_ to the offending spot
   // before calling. The first failure is kept, and the result is always false so that a caller
   // can return it directly.
   bool Fail(const std::string &what)
   {
      if (failure_.empty()) {
         failure_ = Here() + ": " + what;
      }
      return false;
   }

   bool Finish(std::string *error)
   {
      if (!failure_.empty()) {
         *error = failure_;
         return false;
      }
      return true;
   }

   void SkipBlanks()
   {
      while (!AtEnd() && IsBlank(Line()[pos_])) {
         pos_++;
      }
   }

   /* Only blanks may follow. */
   bool End()
   {
      SkipBlanks();
      return AtEnd() || Fail("unexpected text after the value");
   }

   bool Header()
   {
      line_ = 0;
      pos_ = 0;
      std::u16string first(Line());
      while (!first.empty() && IsBlank(first.back())) {
         first.pop_back();
      }
      if (first != Ascii(kHeader5) && first != Ascii(kHeader4)) {
         return Fail(std::string("expected the header \"") + kHeader5 + "\" or \"" + kHeader4 + "\"");
      }
      return true;
   }

   void Add(RegFileChange change)
   {
      change.line = line_ + 1;
      content_->changes.push_back(std::move(change));
   }

   bool KeyLine()
   {
      std::u16string_view l = Line();
      size_t close = l.rfind(u']');
      if (close == std::u16string::npos || close <= pos_) {
         pos_ = l.size();
         return Fail("the key has no closing ]");
      }
      size_t after = close + 1;
      while (after < l.size() && IsBlank(l[after])) {
         after++;
      }
      if (after < l.size()) {
         pos_ = after;
         return Fail("unexpected text after the key");
      }
      pos_++;
      bool deletion = pos_ < close && l[pos_] == u'-';
      if (deletion) {
         pos_++;
      }
      std::u16string full(l.substr(pos_, close - pos_));
      size_t sep = full.find(u'\\');
      std::u16string root = full.substr(0, sep);
      std::u16string rest = sep == std::u16string::npos ? std::u16string() : full.substr(sep + 1);
      if (WinsimEqualNoCase(root, Ascii(kMachineRoot))) {
         std::vector<std::u16string> parts;
         if (sep != std::u16string::npos && (rest.empty() || RegSplitPath(rest, &parts) != ERROR_SUCCESS)) {
            pos_ += sep + 1;
            return Fail("expected key names of 1 to 255 characters separated by single backslashes");
         }
         if (deletion && parts.empty()) {
            return Fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
         }
         if (parts.size() > kRegMaxDepth) {
            return Fail("a key " + std::to_string(parts.size()) + " levels deep; Windows allows " +
                        std::to_string(kRegMaxDepth));
         }
         rootKey_ = parts.empty();
         inKey_ = true;
         skipping_ = false;
         RegFileChange change;
         change.kind = deletion ? RegFileChange::DELETE_KEY : RegFileChange::CREATE_KEY;
         change.key = content_->keys.size();
         content_->keys.push_back(RegFileKey{ kRegFileNoParent, std::move(parts) });
         key_ = change.key;
         Add(change);
         /* After [-key] the values that follow have no key to go to. */
         inKey_ = !deletion;
         return true;
      }
      for (const char *other : kOtherRoots) {
         if (WinsimEqualNoCase(root, Ascii(other))) {
            content_->notes.push_back("line " + std::to_string(line_ + 1) + ": [" + (deletion ? "-" : "") +
                                      RegUtf8(full) + "] left out: only HKEY_LOCAL_MACHINE is the machine's");
            inKey_ = !deletion;
            skipping_ = true;
            return true;
         }
      }
      return Fail("unknown root key '" + RegUtf8(root) + "'; expected a full root name such as " + kMachineRoot);
   }

   /* A quoted text, the cursor on its opening quote; leaves the cursor after the closing one. */
   bool Quoted(std::u16string *text)
   {
      std::u16string_view l = Line();
      pos_++;
      text->clear();
      while (pos_ < l.size() && l[pos_] != u'"') {
         if (l[pos_] == u'\\') {
            if (pos_ + 1 < l.size() && (l[pos_ + 1] == u'\\' || l[pos_ + 1] == u'"')) {
               text->push_back(l[pos_ + 1]);
               pos_ += 2;
               continue;
            }
            return Fail("unknown escape: only \\\\ and \\\" are escapes in a quoted text");
         }
         text->push_back(l[pos_++]);
      }
      if (pos_ >= l.size()) {
         return Fail("the quoted text has no closing quote");
      }
      pos_++;
      return true;
   }

   bool ValueLine()
   {
      if (!inKey_) {
         return Fail("a value with no key to go to (before any [key], or after a [-key])");
      }
      RegFileChange change;
      change.kind = RegFileChange::SET_VALUE;
      change.key = key_;
      if (Line()[pos_] == u'@') {
         pos_++;
      } else if (!Quoted(&change.name)) {
         return false;
      }
      if (change.name.size() > kRegMaxValueNameChars) {
         return Fail("a value name longer than " + std::to_string(kRegMaxValueNameChars) + " characters");
      }
      SkipBlanks();
      if (AtEnd() || Line()[pos_] != u'=') {
         return Fail("expected = after the value name");
      }
      pos_++;
      SkipBlanks();
      if (!skipping_ && rootKey_) {
         return Fail("HKEY_LOCAL_MACHINE itself holds no values");
      }
      if (!Data(&change)) {
         return false;
      }
      if (!skipping_) {
         Add(change);
      }
      return true;
   }

   bool Data(RegFileChange *change)
   {
      std::u16string_view l = Line();
      if (AtEnd()) {
         return Fail("expected the value's data");
      }
      if (l[pos_] == u'-') {
         pos_++;
         change->kind = RegFileChange::DELETE_VALUE;
         return End();
      }
      if (l[pos_] == u'"') {
         std::u16string text;
         if (!Quoted(&text)) {
            return false;
         }
         change->type = REG_SZ;
         change->data = RegWideBytes(text + u'\0');
         return End();
      }
      if (StartsWithNoCase(l, pos_, "dword:")) {
         pos_ += 6;
         size_t start = pos_;
         guint32 number = 0;
         size_t digits = 0;
         while (!AtEnd() && HexDigit(l[pos_]) >= 0 && digits < 8) {
            number = number << 4 | (guint32)HexDigit(l[pos_++]);
            digits++;
         }
         if (digits == 0 || (!AtEnd() && HexDigit(l[pos_]) >= 0)) {
            pos_ = start;
            return Fail("expected 1 to 8 hex digits after dword:");
         }
         change->type = REG_DWORD;
         change->data = { (BYTE)number, (BYTE)(number >> 8), (BYTE)(number >> 16), (BYTE)(number >> 24) };
         return End();
      }
      if (StartsWithNoCase(l, pos_, "hex:")) {
         pos_ += 4;
         change->type = REG_BINARY;
         return HexBytes(&change->data);
      }
      if (StartsWithNoCase(l, pos_, "hex(")) {
         pos_ += 4;
         size_t start = pos_;
         guint64 type = 0;
         while (!AtEnd() && HexDigit(l[pos_]) >= 0) {
            type = type << 4 | (guint64)HexDigit(l[pos_++]);
            if (type > G_MAXUINT32) {
               pos_ = start;
               return Fail("the type in hex(N) is larger than ffffffff");
            }
         }
         if (pos_ == start || !StartsWithNoCase(l, pos_, "):")) {
            pos_ = start;
            return Fail("expected hex(N): with N in hex digits");
         }
         pos_ += 2;
         change->type = (DWORD)type;
         if (!HexBytes(&change->data)) {
            return false;
         }
         if (text_.ansi && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
            /* Assumed as regedit does: REGEDIT4 holds the texts of these types as ANSI bytes. */
            change->data = RegWideBytes(WinsimAnsiBytesToUtf16((const char *)change->data.data(), change->data.size()));
         }
         return true;
      }
      return Fail("expected a quoted text, dword:, hex:, hex(N): or -");
   }

   /* Bytes "xx,xx,..." to the end of the line, continued over the next lines after a backslash. */
   bool HexBytes(std::vector<BYTE> *bytes)
   {
      bytes->clear();
      bool needByte = false;      /* after a comma */
      for (;;) {
         SkipBlanks();
         std::u16string_view l = Line();
         if (AtEnd()) {
            return true;
         }
         if (l[pos_] == u'\\') {
            size_t backslash = pos_++;
            SkipBlanks();
            if (!AtEnd()) {
               return Fail("unexpected text after the line's continuing backslash");
            }
            if (line_ + 1 >= text_.lines.size()) {
               pos_ = backslash;
               return Fail("the file ends inside a value continued over lines");
            }
            line_++;
            pos_ = 0;
            continue;
         }
         if (!bytes->empty() && !needByte) {
            if (l[pos_] != u',') {
               return Fail("expected a comma between bytes");
            }
            pos_++;
            needByte = true;
            continue;
         }
         if (pos_ + 1 >= l.size() || HexDigit(l[pos_]) < 0 || HexDigit(l[pos_ + 1]) < 0 ||
             (pos_ + 2 < l.size() && HexDigit(l[pos_ + 2]) >= 0)) {
            return Fail("expected a byte of two hex digits");
         }
         bytes->push_back((BYTE)(HexDigit(l[pos_]) << 4 | HexDigit(l[pos_ + 1])));
         pos_ += 2;
         needByte = false;
      }
   }

   const RegText &text_;
   RegFileContent *content_;
   size_t line_ = 0, pos_ = 0;
   size_t key_ = 0;            /* the key values go to, in content_->keys */
   bool rootKey_ = false;      /* it is HKEY_LOCAL_MACHINE itself */
   bool inKey_ = false;        /* values may follow */
   bool skipping_ = false;     /* the key is of another root: values are read and left out */
   // Empty means that nothing has failed yet.
   std::string failure_;
};

/* Writing. */

/*
 * The export's bytes, UTF-16LE, written straight into one g_malloc block that grows by
 * g_realloc (which moves a large block's pages rather than copying them) and is handed over
 * as it is.
 */
class RegOut {
public:
   RegOut() = default;
   RegOut(const RegOut &) = delete;
   RegOut &operator=(const RegOut &) = delete;
   ~RegOut() { g_free(data_); }

   /* Units written so far. */
   size_t Units() const { return size_ / 2; }
   size_t Bytes() const { return size_; }
   const char *Data() const { return data_; }
   /* Gives up the block (g_free it). */
   char *Take()
   {
      char *data = data_;
      data_ = NULL;
      size_ = capacity_ = 0;
      return data;
   }

   void Raw(const char *bytes, size_t n)
   {
      char *at = Room(n);
      memcpy(at, bytes, n);
   }
   void Unit(char16_t c)
   {
      char *at = Room(2);
      at[0] = (char)(c & 0xFF);
      at[1] = (char)(c >> 8);
   }
   void Ascii(const char *text) { Ascii(text, strlen(text)); }
   void Ascii(const char *text, size_t n)
   {
      char *at = Room(2 * n);
      for (size_t i = 0; i < n; i++) {
         at[2 * i] = text[i];
         at[2 * i + 1] = 0;
      }
   }
   void Units(std::u16string_view text)
   {
      char *at = Room(2 * text.size());
      for (char16_t c : text) {
         *at++ = (char)(c & 0xFF);
         *at++ = (char)(c >> 8);
      }
   }
   /* A text inside quotes: backslash and quote escaped. */
   void Escaped(std::u16string_view text)
   {
      for (size_t from = 0; from < text.size();) {
         size_t stop = from;
         while (stop < text.size() && text[stop] != u'\\' && text[stop] != u'"') {
            stop++;
         }
         Units(text.substr(from, stop - from));
         if (stop < text.size()) {
            Unit(u'\\');
            Unit(text[stop]);
            stop++;
         }
         from = stop;
      }
   }

private:
   char *Room(size_t n)
   {
      if (capacity_ - size_ < n) {
         capacity_ = std::max(capacity_ * 2, size_ + n + 4096);
         data_ = (char *)g_realloc(data_, capacity_);
      }
      char *at = data_ + size_;
      size_ += n;
      return at;
   }

   char *data_ = NULL;
   size_t size_ = 0;
   size_t capacity_ = 0;
};

/* The text of a REG_SZ whose quoted form gives back exactly its bytes: a terminating NUL, no
   other NUL and no line break. */
bool PlainText(const RegValue &value, std::u16string_view *units, std::u16string *text)
{
   const std::vector<BYTE> &bytes = value.data;
   if (value.type != REG_SZ || bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[bytes.size() - 2] != 0 ||
       bytes[bytes.size() - 1] != 0) {
      return false;
   }
   size_t n = bytes.size() / 2 - 1;
   text->resize(n);
   for (size_t i = 0; i < n; i++) {
      char16_t c = (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
      if (c == 0 || c == u'\r' || c == u'\n') {
         return false;
      }
      (*text)[i] = c;
   }
   *units = *text;
   return true;
}

bool Writable(std::u16string_view name)
{
   for (char16_t c : name) {
      if (c == 0 || c == u'\r' || c == u'\n') {
         return false;
      }
   }
   return true;
}

/* A name for a refusal: a NUL shows as \0, which the message could not hold. */
std::string Shown(const std::u16string &name)
{
   std::u16string shown;
   for (char16_t c : name) {
      if (c == 0) {
         shown += u"\\0";
      } else {
         shown += c;
      }
   }
   return RegUtf8(shown);
}

/* Bytes as hex pairs, wrapped as regedit wraps them: `lineStart` is where the line began. */
void AppendHex(RegOut *out, size_t lineStart, const std::vector<BYTE> &bytes)
{
   static const char digits[] = "0123456789abcdef";
   for (size_t i = 0; i < bytes.size(); i++) {
      char pair[3] = { digits[bytes[i] >> 4], digits[bytes[i] & 15], ',' };
      bool last = i + 1 == bytes.size();
      out->Ascii(pair, last ? 2 : 3);
      if (!last && out->Units() - lineStart >= kHexWrapColumn) {
         out->Ascii("\\\r\n  ", 5);
         lineStart = out->Units() - 2;
      }
   }
}

bool WriteValue(RegOut *out, const RegValue &value, std::u16string *scratch, std::string *error)
{
   if (!Writable(value.name)) {
      *error = "the value name '" + Shown(value.name) + "' holds a line break or NUL, which a .reg file cannot";
      return false;
   }
   size_t lineStart = out->Units();
   if (value.name.empty()) {
      out->Unit(u'@');
   } else {
      out->Unit(u'"');
      out->Escaped(value.name);
      out->Unit(u'"');
   }
   out->Unit(u'=');
   std::u16string_view text;
   if (PlainText(value, &text, scratch)) {
      out->Unit(u'"');
      out->Escaped(text);
      out->Unit(u'"');
   } else if (value.type == REG_DWORD && value.data.size() == 4) {
      static const char digits[] = "0123456789abcdef";
      char word[14] = "dword:";
      for (int i = 0; i < 4; i++) {
         word[6 + 2 * i] = digits[value.data[3 - i] >> 4];
         word[7 + 2 * i] = digits[value.data[3 - i] & 15];
      }
      out->Ascii(word, 14);
   } else {
      char prefix[32];
      if (value.type == REG_BINARY) {
         g_strlcpy(prefix, "hex:", sizeof prefix);
      } else {
         g_snprintf(prefix, sizeof prefix, "hex(%x):", (unsigned)value.type);
      }
      out->Ascii(prefix);
      AppendHex(out, lineStart, value.data);
   }
   out->Ascii("\r\n", 2);
   return true;
}

/*
 * A key and everything below it, depth first in enumeration order, walked with a stack.
 * `name` is the key's full name; each key line is written from the names on the way down.
 */
bool WriteTree(RegOut *out, const RegNode &top, const std::u16string &name, std::string *error)
{
   std::vector<const RegNode *> pending(1, &top);
   std::vector<size_t> ends;            /* where each level's name ends in `path` */
   std::u16string path = name;
   std::u16string scratch;
   while (!pending.empty()) {
      const RegNode &node = *pending.back();
      pending.pop_back();
      size_t level = node.depth - top.depth;
      if (level > 0) {
         path.resize(ends[level - 1]);
         path += u'\\';
         path += node.name;
      }
      ends.resize(level);
      ends.push_back(path.size());
      if (!Writable(node.name)) {
         *error = "the key name '" + Shown(path) + "' holds a line break or NUL, which a .reg file cannot";
         return false;
      }
      out->Unit(u'[');
      out->Units(path);
      out->Ascii("]\r\n", 3);
      /* A large tree is far from the cache: ask for a key's values, then their names and data,
         all at once rather than one miss after another. */
      for (const RegValue &value : node.values) {
         __builtin_prefetch(&value);
      }
      for (const RegValue &value : node.values) {
         __builtin_prefetch(value.name.data());
         __builtin_prefetch(value.data.data());
      }
      for (const RegValue &value : node.values) {
         if (!WriteValue(out, value, &scratch, error)) {
            return false;
         }
      }
      out->Ascii("\r\n", 2);
      for (size_t i = node.subkeys.size(); i-- > 0;) {
         pending.push_back(&node.subkeys.at(i));
      }
      if (!pending.empty()) {
         __builtin_prefetch(pending.back());
      }
   }
   return true;
}

/* "HKEY_LOCAL_MACHINE\..." or "HKLM\..." to names below it. */
bool MachinePath(const char *key, std::vector<std::u16string> *parts)
{
   // The short root HKLM is accepted here, for callers' arguments, though not in a file's key
   // lines.
   std::u16string full = WinsimUtf8ToUtf16(key);
   size_t sep = full.find(u'\\');
   std::u16string root = full.substr(0, sep);
   if (!WinsimEqualNoCase(root, Ascii(kMachineRoot)) && !WinsimEqualNoCase(root, u"HKLM")) {
      return false;
   }
   parts->clear();
   // A trailing backslash with no name after it is refused, as it is in a key line.
   return sep == std::u16string::npos ||
          (sep + 1 < full.size() && RegSplitPath(full.substr(sep + 1), parts) == ERROR_SUCCESS);
}

bool Export(const char *key, RegOut *out, std::string *error)
{
   std::vector<std::u16string> parts;
   if (key == NULL || !MachinePath(key, &parts)) {
      *error = std::string("'") + (key != NULL ? key : "(null)") +
               "': expected HKEY_LOCAL_MACHINE or a key below it, such as HKEY_LOCAL_MACHINE\\SOFTWARE";
      return false;
   }
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node = RegWalk(RegRoot(), parts);
   if (node == NULL) {
      *error = std::string("'") + key + "': no such key";
      return false;
   }
   /* The names as the machine keeps them, which may differ in case from the ones asked for. */
   std::u16string below = RegKeyPath(*node);
   std::u16string name = Ascii(kMachineRoot) + (below.empty() ? u"" : u"\\") + below;
   out->Raw("\xFF\xFE", 2);
   out->Ascii(kHeader5);
   out->Ascii("\r\n\r\n", 4);
   return WriteTree(out, *node, name, error);
}

// The caller owns the copy and frees it with g_free; a NULL `error` means that the message is not
// wanted.
void GiveError(const std::string &text, char **error)
{
   if (error != NULL) {
      *error = g_strdup(text.c_str());
   }
}

bool ReadFile(const char *path, std::string *bytes, std::string *error)
{
   gchar *contents = NULL;
   gsize length = 0;
   GError *readError = NULL;
   if (!g_file_get_contents(path, &contents, &length, &readError)) {
      *error = readError->message;
      g_error_free(readError);
      return false;
   }
   // The length is passed along because a UTF-16 file is full of zero bytes, at which a plain C
   // string would end.
   bytes->assign(contents, length);
   g_free(contents);
   return true;
}

/* A name as the registry compares it. */
std::u16string Folded(const std::u16string &name)
{
   std::u16string folded(name);
   for (char16_t &c : folded) {
      c = RegFoldUnit(c);
   }
   return folded;
}

/* The deepest key on `parts` that is there once the earlier deletions are done, and its depth. */
const RegNode *Present(const std::vector<std::u16string> &parts, const std::set<std::u16string> &deleted,
                       size_t *depth)
{
   const RegNode *node = RegRoot().get();
   std::u16string path;
   *depth = 0;
   for (const std::u16string &part : parts) {
      const RegNode *next = RegFindSubkey(*node, part);
      if (next == NULL) {
         break;
      }
      if (!deleted.empty()) {
         path += Folded(part) + u'\\';
         if (deleted.count(path) != 0) {
            break;
         }
      }
      node = next;
      ++*depth;
   }
   return node;
}

std::u16string DeletedKey(const std::vector<std::u16string> &parts)
{
   std::u16string path;
   for (const std::u16string &part : parts) {
      path += Folded(part) + u'\\';
   }
   return path;
}

/* A key's names from HKEY_LOCAL_MACHINE down (put together in *scratch for a key below another). */
const std::vector<std::u16string> &KeyPath(const RegFileContent &content, size_t key,
                                           std::vector<std::u16string> *scratch)
{
   if (content.keys[key].parent == kRegFileNoParent) {
      return content.keys[key].parts;
   }
   std::vector<size_t> chain;
   for (size_t at = key; at != kRegFileNoParent; at = content.keys[at].parent) {
      chain.push_back(at);
   }
   scratch->clear();
   for (size_t i = chain.size(); i-- > 0;) {
      const std::vector<std::u16string> &parts = content.keys[chain[i]].parts;
      scratch->insert(scratch->end(), parts.begin(), parts.end());
   }
   return *scratch;
}

/* Where a change is, for a refusal: its line in a .reg file, its key in a hive. */
std::string ChangePlace(const RegFileContent &content, const RegFileChange &change)
{
   if (change.line > 0) {
      return Place(change.line, 1);
   }
   std::string path;
   std::vector<std::u16string> scratch;
   for (const std::u16string &part : KeyPath(content, change.key, &scratch)) {
      path += (path.empty() ? "" : "\\") + RegUtf8(part);
   }
   return "key " + path;
}

} // namespace

// Does not touch the tree. After a failure the content may hold the changes read so far, which
// must not be applied.
bool RegFileParse(const std::string &bytes, RegFileContent *content, std::string *error)
{
   RegText text;
   if (!Decode(bytes, &text, error)) {
      return false;
   }
   RegParser parser(text, content);
   return parser.Run(error);
}

bool RegFileApply(RegFileContent *changed, std::string *error)
{
   RegFileContent &content = *changed;
   /*
    * A key below an earlier key of the file is found or made from that key's node, as long as
    * no key is deleted on the way (a hive deletes none); else each key is walked to from the root.
    */
   bool deletes = false;
   for (const RegFileChange &change : content.changes) {
      deletes = deletes || change.kind == RegFileChange::DELETE_KEY;
   }
   auto fromParent = [&](size_t key) { return !deletes && content.keys[key].parent != kRegFileNoParent; };
   std::vector<std::u16string> scratch;
   /*
    * A file makes only ordinary keys, which cannot go below a volatile key: find any such key
    * first, so that a refused file changes nothing. For each key, the deepest key of its path
    * that is there and whether the whole path is.
    */
   struct Found {
      const RegNode *node = NULL;
      bool whole = false;
   };
   std::vector<Found> found(content.keys.size());
   std::set<std::u16string> deleted;
   for (const RegFileChange &change : content.changes) {
      if (change.kind == RegFileChange::DELETE_KEY) {
         deleted.insert(DeletedKey(KeyPath(content, change.key, &scratch)));
      } else if (change.kind == RegFileChange::CREATE_KEY) {
         const RegFileKey &key = content.keys[change.key];
         Found &at = found[change.key];
         size_t depth = 0;
         bool below = fromParent(change.key) && found[key.parent].node != NULL;
         if (below && !found[key.parent].whole) {
            at = found[key.parent];
         } else if (below) {
            at.node = found[key.parent].node;
            for (; depth < key.parts.size(); depth++) {
               const RegNode *next = RegFindSubkey(*at.node, key.parts[depth]);
               if (next == NULL) {
                  break;
               }
               at.node = next;
            }
            at.whole = depth == key.parts.size();
         } else {
            const std::vector<std::u16string> &parts = KeyPath(content, change.key, &scratch);
            at.node = Present(parts, deleted, &depth);
            at.whole = depth == parts.size();
         }
         if (!at.whole && at.node->isVolatile) {
            *error = ChangePlace(content, change) + ": a key cannot be made below the volatile key HKEY_LOCAL_MACHINE\\" +
                     RegUtf8(RegKeyPath(*at.node));
            return false;
         }
      }
   }
   found.clear();
   found.shrink_to_fit();
   /* Each key's node once made, for the keys below it; the key the last change went to. */
   std::vector<std::shared_ptr<RegNode>> made(deletes ? 0 : content.keys.size());
   std::shared_ptr<RegNode> current;
   size_t currentKey = 0;
   /* Each change goes once laid in, while it is still in the cache. */
   for (; !content.changes.empty(); content.changes.pop_front()) {
      RegFileChange &change = content.changes.front();
      if (change.kind == RegFileChange::DELETE_KEY) {
         current.reset();
         std::shared_ptr<RegNode> key = RegWalk(RegRoot(), KeyPath(content, change.key, &scratch));
         if (key != NULL) {
            RegRemoveTree(*key);
         }
         continue;
      }
      if (current == NULL || currentKey != change.key) {
         bool created = false;
         const RegFileKey &key = content.keys[change.key];
         current.reset();
         currentKey = change.key;
         if (fromParent(change.key) && made[key.parent] != NULL) {
            RegCreatePath(made[key.parent], key.parts, false, &current, &created);
         } else {
            RegCreatePath(RegRoot(), KeyPath(content, change.key, &scratch), false, &current, &created);
         }
         if (!deletes) {
            made[change.key] = current;
         }
      }
      if (current == NULL) {
         continue;
      }
      if (change.kind == RegFileChange::SET_VALUE) {
         RegStoreValue(*current, std::move(change.name), change.type, std::move(change.data));
      } else if (change.kind == RegFileChange::DELETE_VALUE) {
         RegRemoveValue(*current, change.name);
      }
   }
   return true;
}

// Gives NULL when there are no notes, else one text with a line break after each note, which the
// caller frees with g_free.
void RegFileGiveNotes(const std::vector<std::string> &lines, char **notes)
{
   if (notes == NULL) {
      return;
   }
   *notes = NULL;
   if (!lines.empty()) {
      std::string joined;
      for (const std::string &line : lines) {
         joined += line + "\n";
      }
      *notes = g_strdup(joined.c_str());
   }
}

BOOL winsim_load_reg_data(const void *bytes, size_t length, char **notes, char **error)
{
   RegFileGiveNotes({}, notes);
   RegFileContent content;
   std::string failure;
   std::string text(static_cast<const char *>(bytes), length);
   WINSIM_LOCKED();
   if (!RegFileParse(text, &content, &failure) || !RegFileApply(&content, &failure)) {
      GiveError(failure, error);
      return FALSE;
   }
   RegFileGiveNotes(content.notes, notes);
   return TRUE;
}

BOOL winsim_load_reg_file(const char *path, char **notes, char **error)
{
   RegFileGiveNotes({}, notes);
   std::string bytes, failure;
   if (!ReadFile(path, &bytes, &failure)) {
      GiveError(std::string(path) + ": " + failure, error);
      return FALSE;
   }
   // The message is caught here first so that the path can be put in front of it. On success it
   // stays NULL, which g_free accepts.
   char *inner = NULL;
   BOOL ok = winsim_load_reg_data(bytes.data(), bytes.size(), notes, &inner);
   if (!ok) {
      GiveError(std::string(path) + ": " + inner, error);
   }
   g_free(inner);
   return ok;
}

void *winsim_export_reg_data(const char *key, size_t *length, char **error)
{
   RegOut out;
   std::string failure;
   if (!Export(key, &out, &failure)) {
      GiveError(failure, error);
      return NULL;
   }
   if (length != NULL) {
      *length = out.Bytes();
   }
   return out.Take();
}

BOOL winsim_export_reg_file(const char *key, const char *path, char **error)
{
   RegOut out;
   std::string failure;
   if (!Export(key, &out, &failure)) {
      GiveError(failure, error);
      return FALSE;
   }
   GError *writeError = NULL;
   if (!g_file_set_contents(path, out.Data(), (gssize)out.Bytes(), &writeError)) {
      GiveError(std::string(path) + ": " + writeError->message, error);
      g_error_free(writeError);
      return FALSE;
   }
   return TRUE;
}
