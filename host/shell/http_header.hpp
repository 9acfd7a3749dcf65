#pragma once
// What a request header may hold, for every part of the host that sends the page's headers on.
#include <algorithm>
#include <string_view>

namespace shell::http_header {

inline bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

/// An HTTP token: a header name or a method.
inline bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

/// A request header value may carry any byte but the controls: CR, LF or NUL would let the value
/// start further header lines (or a second request) of its own.
inline bool is_valid_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

}  // namespace shell::http_header
