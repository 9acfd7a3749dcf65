// Charset labels, media types and the decoders behind the page's response bodies.
#include "text_decode.hpp"

#include <gtest/gtest.h>

namespace halvard::text {
namespace {

// Each decoding error shows up as one copy of R, so the number of R in an expectation is the
// number of errors.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Labels are trimmed and matched without regard to case, and aliases map to one canonical name.
// Unknown, empty, inner-space and unsupported labels find nothing; for example, "  UTF8\t" gives
// "UTF-8".
TEST(TextDecode, LabelsMapToEncodings) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"utf-8", "UTF-8"},
      {"  UTF8\t", "UTF-8"},
      {"GBK", "GBK"},
      {"gb2312", "GBK"},
      {"x-gbk", "GBK"},
      {"GB18030", "gb18030"},
      {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"Shift_JIS", "Shift_JIS"},
      {"big5-hkscs", "Big5"},
      {"utf-16", "UTF-16LE"},
      {"iso-2022-kr", "replacement"},
      {"x-user-defined", "x-user-defined"},
      {"klingon", std::nullopt},
      {"", std::nullopt},
      {"utf-8 x", std::nullopt},
      {"utf-32", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    auto found = encoding_for_label(label);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, expected) << "label '" << label << "'";
  }
}

// The charset parameter is found after a ';' under any case of its name, and quoted values drop
// their backslash escapes. The value is returned as written, so "latin1" stays "latin1" rather
// than becoming an encoding.
TEST(TextDecode, CharsetOfMediaType) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"text/html; charset=GBK", "GBK"},
      {"text/html;charset=\"utf-8\"", "utf-8"},
      {"text/html; format=flowed; Charset=latin1", "latin1"},
      {"text/html; charset=\"a\\\"b\"", "a\"b"},
      {"application/json", std::nullopt},
      {"text/html; charset=", std::nullopt},
      {"text; charset=GBK", std::nullopt},
      {"text/html; charset=\"open", std::nullopt},
      {"text/html charset=GBK", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(charset_of_media_type(value), expected) << value;
}

// In "\xE4\xB8x", E4 B8 is a valid start cut short by 'x', so one R replaces both bytes and x
// survives. In "\xED\xA0\x80", A0 may not follow ED, so each of the three bytes becomes its own R.
TEST(TextDecode, MalformedUtf8BecomesReplacementPerMaximalSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xE4\xB8\xAD", "中"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", R},
      {"\xC0\x80", R + R},                  // overlong lead bytes are never valid
      {"\xE4\xB8", R},                      // truncated at the end: one replacement
      {"\xE4\xB8x", R + "x"},               // truncated before ASCII: the ASCII survives
      {"\xED\xA0\x80", R + R + R},          // a surrogate is not a scalar value
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\xBF", R + R},                  // lone continuation bytes
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(utf8_lossy(in), expected);
}

// In the second case, FF FE selects UTF-16LE over the "UTF-8" given, and the mark itself is
// dropped from the output.
TEST(TextDecode, ByteOrderMarkWinsOverTheEncoding) {
  EXPECT_EQ(decode("\xEF\xBB\xBFok", "GBK"), "ok");
  EXPECT_EQ(decode(std::string("\xFF\xFEo\0k\0", 6), "UTF-8"), "ok");
  EXPECT_EQ(decode(std::string("\xFE\xFF\0o\0k", 6), "windows-1252"), "ok");
  // Without a mark the encoding applies; a lone FF is not a mark.
  EXPECT_EQ(decode("\xFF", "UTF-8"), R);
}

TEST(TextDecode, Utf16Errors) {
  // Little-endian D83D followed by DE00 forms a surrogate pair, which combines into one code point
  // written as four UTF-8 bytes.
  EXPECT_EQ(decode(std::string("a\0\x3D\xD8\x00\xDE", 6), "UTF-16LE"), "a\xF0\x9F\x98\x80");  // a pair
  EXPECT_EQ(decode(std::string("\x3D\xD8"
                               "a\0",
                               4),
                   "UTF-16LE"),
            R + "a");                                              // lone lead
  EXPECT_EQ(decode(std::string("\x00\xDC", 2), "UTF-16LE"), R);    // lone trail
  // A trailing odd byte that cannot complete a code unit becomes one R.
  EXPECT_EQ(decode(std::string("a\0b", 3), "UTF-16LE"), "a" + R);  // odd byte
}

// GBK "a\xD6" ends mid-pair, so the pair's lead becomes R after the kept 'a'. Windows-1252 maps
// 0x81 to U+0081, and "replacement" turns any nonempty input into a single R but leaves empty
// input empty.
TEST(TextDecode, LegacyEncodings) {
  struct Case {
    std::string encoding, in, expected;
  };
  const std::vector<Case> cases = {
      {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"GBK", "\x80", "€"},
      {"GBK", "a\xD6", "a" + R},
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"Big5", "\xA4\xA4", "中"},
      {"Shift_JIS", "\x93\xFA\x96\x7B", "日本"},
      {"EUC-KR", "\xC7\xD1", "한"},
      {"EUC-JP", "\xC6\xFC", "日"},
      {"windows-1252", "\x80\x81\xE9", "€\xC2\x81\xC3\xA9"},
      {"windows-1251", "\xCF", "П"},
      {"KOI8-R", "\xF0", "П"},
      {"ISO-8859-8-I", "\xE0", "א"},
      {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
      {"replacement", "anything", R},
      {"replacement", "", ""},
  };
  // Encodings are passed by the canonical names that encoding_for_label returns.
  for (const auto& c : cases) EXPECT_EQ(decode(c.in, c.encoding), c.expected) << c.encoding;
}

}  // namespace
}  // namespace halvard::text
