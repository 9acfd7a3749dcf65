// Decoding the text of other programs and files in the encodings browsers know.
#include "text_decode.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "shell/gobject_ptr.hpp"

namespace halvard::text {
namespace {

// Both views point at string literals, so the encoding name a lookup returns lives for the whole
// program.
struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

// Every label browsers accept for a charset, with the encoding it names. Kept sorted by label so
// that lookups can bisect.
constexpr LabelEntry kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// encoding_for_label bisects with lower_bound, so a label added out of order would make lookups
// miss entries with no other error; this check fails the build instead.
static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const LabelEntry& a, const LabelEntry& b) { return a.label < b.label; }));

// glibc's converter for each encoding that is not decoded here by hand. The browser flavours of
// the East Asian encodings are the Microsoft code pages (GBK decodes as gb18030, Big5 as
// Big5-HKSCS, Shift_JIS as windows-31j, EUC-KR as windows-949).
std::string_view iconv_name(std::string_view encoding) {
  // With only 19 pairs a linear scan is enough. The left side is the canonical name from kLabels
  // and the right side is the name handed to iconv_open.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"IBM866", "IBM866"},       {"ISO-8859-8-I", "ISO-8859-8"},
      {"macintosh", "MACINTOSH"}, {"x-mac-cyrillic", "MACCYRILLIC"},
      {"windows-874", "CP874"},   {"windows-1250", "CP1250"},
      {"windows-1251", "CP1251"}, {"windows-1252", "CP1252"},
      {"windows-1253", "CP1253"}, {"windows-1254", "CP1254"},
      {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"},
      {"windows-1257", "CP1257"}, {"windows-1258", "CP1258"},
      {"GBK", "GB18030"},         {"gb18030", "GB18030"},
      {"Big5", "BIG5-HKSCS"},     {"Shift_JIS", "CP932"},
      {"EUC-KR", "CP949"},
  };
  // When nothing matches, the returned view is the caller's own string, so it lives only as long
  // as `encoding`.
  for (const auto& [name, iconv] : kNames)
    if (name == encoding) return iconv;
  return encoding;  // KOI8-R, KOI8-U, EUC-JP, ISO-2022-JP and the ISO-8859 family keep their names
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Encodes one code point as one to four UTF-8 bytes, chosen by its range; 0xE9 becomes
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. The decoders here only pass values up to
// 0x10FFFF and never a surrogate.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the bytes in pairs as 16-bit units and joins a lead surrogate (0xD800..0xDBFF) with a
// following trail (0xDC00..0xDFFF). Each lone surrogate becomes one replacement character.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<std::uint8_t> lead_byte;
  std::optional<std::uint16_t> lead_surrogate;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!lead_byte) {
      lead_byte = b;
      continue;
    }
    // In little endian the second byte is the high one. Worked: the LE bytes 3D D8 00 DE give
    // units 0xD83D and 0xDE00, which join into 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const auto unit = static_cast<std::uint16_t>(little_endian ? (b << 8) | *lead_byte : (*lead_byte << 8) | b);
    lead_byte.reset();
    // The pending lead is settled by this unit: a trail completes the pair, and anything else
    // leaves the lead unpaired.
    if (lead_surrogate) {
      const std::uint16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((lead - 0xD800u) << 10) + (unit - 0xDC00u));
        continue;
      }
      out += kReplacement;  // an unpaired lead; the unit after it is decoded on its own
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_code_point(out, unit);
    }
  }
  // Input that ends after half a unit, or after a lead with no trail, gets one replacement; when
  // both are pending it still gets only one.
  if (lead_byte || lead_surrogate) out += kReplacement;
  return out;
}

// ASCII bytes map to themselves. Each byte 0x80..0xFF maps to 0xF780 plus its offset, so 0x80
// gives 0xF780 and 0xFF gives 0xF7FF, three UTF-8 bytes each; the doubled reservation is therefore
// only an estimate.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    append_code_point(out, b < 0x80 ? b : 0xF780u + (b - 0x80u));
  }
  return out;
}

// What a byte glibc calls illegal stands for in the browser's tables: the windows code pages
// decode their unassigned 0x80..0x9F bytes as the C1 controls, and GBK's lone 0x80 is the euro sign.
std::optional<std::uint32_t> browser_single_byte(std::string_view encoding, std::uint8_t b) {
  // Only called for a byte iconv rejected. For example, a windows code page byte 0x81 comes back
  // as U+0081 itself rather than a replacement.
  if (encoding.starts_with("windows-") && b >= 0x80 && b <= 0x9F) return b;
  if ((encoding == "GBK" || encoding == "gb18030") && b == 0x80) return 0x20AC;
  return std::nullopt;
}

using IconvDescriptor = shell::UniqueHandle<std::remove_pointer_t<iconv_t>, iconv_close>;

// Converts into 4096-byte output chunks and drains each chunk into `out` after every iconv call.
// Each refused byte is stepped over, so one bad byte never ends the decode.
std::string decode_with_iconv(std::string_view bytes, std::string_view encoding) {
  // Copied because iconv_open needs a NUL-terminated name, and the view may not be terminated.
  const std::string from(iconv_name(encoding));
  iconv_t opened = iconv_open("UTF-8", from.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // no converter: read as UTF-8
  IconvDescriptor cd(opened);

  std::string out;
  std::vector<char> buf(4096);
  // iconv's interface takes a non-const char**; it advances this pointer and `in_left` as it
  // consumes input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  auto drain = [&](char* out_end) { out.append(buf.data(), static_cast<size_t>(out_end - buf.data())); };
  while (in_left > 0) {
    char* out_ptr = buf.data();
    size_t out_left = buf.size();
    const size_t rc = iconv(cd.get(), &in, &in_left, &out_ptr, &out_left);
    drain(out_ptr);
    // A return other than -1 means all of the input was converted.
    if (rc != static_cast<size_t>(-1)) break;
    // The chunk filled up and has already been drained, so the loop calls iconv again with a fresh
    // chunk from where it stopped.
    if (errno == E2BIG) continue;
    // `in` is left at the first byte of the bad sequence. That byte alone is mapped by
    // browser_single_byte or replaced, and conversion resumes at the next byte.
    if (errno == EILSEQ) {
      const auto b = static_cast<std::uint8_t>(*in);
      if (auto cp = browser_single_byte(encoding, b)) {
        append_code_point(out, *cp);
      } else {
        out += kReplacement;
      }
      ++in;
      --in_left;
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    out += kReplacement;
    break;
  }
  char* out_ptr = buf.data();
  size_t out_left = buf.size();
  iconv(cd.get(), nullptr, nullptr, &out_ptr, &out_left);  // close a stateful encoding's shift sequence
  drain(out_ptr);
  return out;
}

// These are the five characters label trimming strips; vertical tab is not one of them.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters a type, subtype, parameter name or unquoted value may consist of. White space,
// '/', ';', '=' and '"' are excluded, and they are what stop each token() scan.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Trims, lowercases a copy and bisects: " UTF8 " becomes "utf8", which is found with encoding
// "UTF-8". Only ASCII letters are folded.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string key(label);
  std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
  const auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                                   [](const LabelEntry& e, const std::string& k) { return e.label < k; });
  // lower_bound only gives the first label not below the key, so an exact match is still needed:
  // "utf" lands on "utf-16" and is rejected.
  if (it == std::end(kLabels) || it->label != key) return std::nullopt;
  return it->encoding;
}

// Scans with one index `i`: a type, '/', a subtype, then any number of ';'-separated name=value
// parameters, with spaces or tabs allowed around them. For text/html; charset="utf-8" the result
// is utf-8.
std::optional<std::string> charset_of_media_type(std::string_view value) {
  size_t i = 0;
  const size_t n = value.size();
  auto skip_space = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&] {
    const size_t start = i;
    while (i < n && is_token_char(value[i])) ++i;
    return value.substr(start, i - start);
  };

  skip_space();
  // Both the type and the subtype must be non-empty tokens, so "text/" or "/html" fails the whole
  // parse.
  if (token().empty() || i >= n || value[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;

  std::optional<std::string> charset;
  for (;;) {
    skip_space();
    // Trailing white space, or a final ';' followed by nothing, ends the value without error.
    if (i >= n) break;
    // Anything but ';' after a type or parameter, such as a second '/', rejects the whole value,
    // not just that parameter.
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_space();
    if (i >= n) break;
    std::string name(token());
    // A parameter without '=' or with an empty name fails the parse, even when a charset was
    // already found.
    if (name.empty() || i >= n || value[i] != '=') return std::nullopt;
    ++i;
    std::string param;
    // A quoted value runs to the next unescaped quote, and a backslash takes the following
    // character literally, so the quoted text a\"b yields a"b. An unterminated quote fails the
    // parse.
    if (i < n && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < n) c = value[i++];
        param.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      param = token();
      if (param.empty()) return std::nullopt;
    }
    // Only the parameter name is folded to lower case; the value keeps its case.
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    // Only the first charset counts. Later ones are still parsed and can still make the whole
    // value fail.
    if (name == "charset" && !charset) charset = std::move(param);
  }
  return charset;
}

// A lead byte sets how many continuation bytes are needed and supplies the first payload bits.
// Each continuation byte then shifts in six more bits until the code point is complete.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t code_point = 0;
  int needed = 0, seen = 0;
  // The allowed range for the next continuation byte. It is narrowed only for the first
  // continuation after E0, ED, F0 or F4, and reset to 0x80..0xBF once that byte is taken.
  std::uint8_t lower = 0x80, upper = 0xBF;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed bounds reject overlong forms (E0 80..9F, F0 80..8F), encoded surrogates (ED
        // A0..BF) and values past 0x10FFFF (F4 90..BF).
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x07;
      } else {
        out += kReplacement;
      }
      continue;
    }
    // Worked: E0 80 41 gives a replacement for E0 (0x80 is below 0xA0), then a second one for 0x80
    // read as a stray byte, then 'A'.
    if (b < lower || b > upper) {
      // The sequence so far is malformed; this byte starts afresh (it is not consumed here).
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_code_point(out, code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input gives a single replacement, however many of its bytes
  // were present.
  if (needed != 0) out += kReplacement;
  return out;
}

std::string decode(std::string_view bytes, std::string_view encoding) {
  // A byte-order mark is checked before `encoding`, so it overrides any label and is not copied to
  // the output.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);

  if (encoding == "UTF-8") return utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, true);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, false);
  if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
  // The replacement encoding turns any non-empty input into exactly one replacement character, and
  // empty input into empty text.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  // Every other canonical name goes to iconv, which reads the input as UTF-8 when no converter
  // opens.
  return decode_with_iconv(bytes, encoding);
}

}  // namespace halvard::text
