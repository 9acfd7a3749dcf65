// A call's JSON text from the page, read with lone surrogate halves taken as U+FFFD.
#include "page_message.hpp"

#include <cstdint>
#include <optional>

namespace shell {

namespace {

// The value of the four hex digits at `at`, or none.
std::optional<std::uint32_t> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// The code unit of a "\uXXXX" escape starting at `at`, or none.
std::optional<std::uint32_t> escaped_unit(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return hex4(text, at + 2);
}

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every escape of an unpaired surrogate half written as "\ufffd"; everything else,
// valid or not, is left for the parser to judge.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    auto unit = escaped_unit(text, i);
    if (!unit) {
      // Another escape ("\\" included): both characters pass, so that an escaped backslash is
      // never taken for the start of a "\u".
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(*unit)) {
      auto next = escaped_unit(text, i + 6);
      if (next && is_low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (is_low(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view text) {
  auto parsed = nlohmann::json::parse(with_lone_surrogates_replaced(text), nullptr, false);
  auto cmd = parsed.is_object() ? parsed.find("cmd") : parsed.end();
  if (cmd == parsed.end() || !cmd->is_string())
    return error("the host cannot read this call: it expects JSON text with a command name", kBadMessage);
  PageMessage message;
  message.command = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) message.args = *args;
  if (auto key = parsed.find("key"); key != parsed.end() && key->is_string()) message.key = key->get<std::string>();
  if (auto number = parsed.find("call"); number != parsed.end() && number->is_number_integer())
    message.call = number->get<long long>();
  return message;
}

}  // namespace shell
