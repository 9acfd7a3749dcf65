#pragma once
// What the host's HTTP users (the page's cloud calls, the updater and the CAD engine download)
// share of libcurl beyond shell/curl.hpp: header lists, the origin of a URL and status phrases.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/curl.hpp"

namespace halvard::http {

/// Appends one line to a header list; false when libcurl is out of memory.
bool append_header(shell::CurlSlist& list, const std::string& line);

/// scheme, host and port of a URL; hosts compare without regard to case, and an absent port is
/// the scheme's default, so "HTTP://Example.com" and "http://example.com:80/x" are one origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
  std::string text() const;
};

/// The URL parsed the way the transfer will read it; none (with the parser's reason) when it is
/// not an absolute URL.
struct ParsedUrl {
  shell::CurlUrl url;
  Origin origin;
};
std::optional<ParsedUrl> parse_url(const std::string& text, std::string* reason = nullptr);

/// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace halvard::http
