#pragma once
// What the host's two HTTP users (the page's cloud calls and the CAD engine download) share of
// libcurl: one-time global set-up, owning handles, and the origin of a URL.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gobject_ptr.hpp"

namespace halvard::http {

/// Must run before the first easy handle is made; cheap after the first call, any thread.
void ensure_curl_ready();

using Easy = shell::UniqueHandle<CURL, curl_easy_cleanup>;
using Slist = shell::UniqueHandle<curl_slist, curl_slist_free_all>;
using Url = shell::UniqueHandle<CURLU, curl_url_cleanup>;
/// Text that libcurl allocated (a URL part).
using Text = shell::UniqueHandle<char, curl_free>;

/// Appends one line to a header list; false when libcurl is out of memory.
bool append_header(Slist& list, const std::string& line);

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
  Url url;
  Origin origin;
};
std::optional<ParsedUrl> parse_url(const std::string& text, std::string* reason = nullptr);

/// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace halvard::http
