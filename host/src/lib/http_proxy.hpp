#pragma once
// `http_request`: the page's cloud calls made by the host. Requests go only to the application API
// origin fixed at build time (the same origin the page's content-security policy allows).
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace halvard {

struct HttpProxyOptions {
  /// The one origin requests may go to, as "scheme://host[:port]".
  std::string allowed_origin;
  std::chrono::milliseconds connect_timeout{10'000};
  /// From the start of connecting until the body has been read, redirects included.
  std::chrono::milliseconds total_timeout{30'000};
};

/// The build's API origin with the standard time-outs.
HttpProxyOptions default_http_proxy_options();

/// Resolves with {body, headers, status}; rejects with one text.
shell::Result<nlohmann::json> http_request(const std::string& method, const std::string& url,
                                           const std::optional<nlohmann::json>& headers,
                                           const std::optional<std::string>& body);

shell::Result<nlohmann::json> http_request(const HttpProxyOptions& options, const std::string& method,
                                           const std::string& url, const std::optional<nlohmann::json>& headers,
                                           const std::optional<std::string>& body);

}  // namespace halvard
