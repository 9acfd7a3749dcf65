// The page's cloud calls, made by the host to the one allowed API origin.
#include "http_proxy.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "http_curl.hpp"
#include "shell/http_header.hpp"
#include "text_decode.hpp"

namespace halvard {
namespace {

using Clock = std::chrono::steady_clock;

// The same bound a browser's fetch uses; a loop between two paths of the origin ends here.
constexpr int kMaxRedirects = 10;

using shell::http_header::is_token;
bool is_valid_request_value(std::string_view s) { return shell::http_header::is_valid_value(s); }

// Response header values reach the page only when they are plain visible ASCII.
bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// ASCII-only and locale-free: "Content-Type" becomes "content-type", while bytes outside A to Z,
// UTF-8 included, pass unchanged.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return s;
}

// Strips only spaces and tabs at both ends, so "  a b \t" becomes "a b" and inner whitespace
// stays.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names keep their spelling for sending; every comparison goes through `lower`.
struct Header {
  std::string name;  // as the caller wrote it
  std::string value;
};

// The URL's origin is what each redirect target is compared against; no body means none is sent.
struct Request {
  std::string method;
  http::ParsedUrl url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

// One request/response exchange as the callbacks see it.
struct Exchange {
  // Read only by `on_header`, to learn the status of the head that just ended. `perform` sets it
  // to null before the hop leaves, because the handle dies with its `CurlEasy`.
  CURL* easy = nullptr;
  bool head_done = false;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, raw value
  std::optional<std::string> content_type;                   // the first one received
  std::string body;
};

// Returns `len` on every path: libcurl treats any other count as an error and aborts the transfer.
// For "HTTP/1.1 100 Continue", blank, "HTTP/1.1 200 OK", the first head is cleared and only the
// 200 head's lines remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (ex.head_done) return len;  // trailers are not part of the response head
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new head: an interim 1xx one is forgotten
    ex.headers.clear();
    ex.content_type.reset();
    return len;
  }
  // The blank line ends a head. A 1xx status leaves `head_done` false, so the next head is still
  // collected.
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) ex.head_done = true;
    return len;
  }
  const size_t colon = line.find(':');
  // Lines whose name is no token, including folded continuation lines that start with whitespace,
  // are skipped, not failed.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return len;  // not a header line
  std::string name = lower(std::string(line.substr(0, colon)));
  std::string value(trim_ows(line.substr(colon + 1)));
  if (name == "content-type" && !ex.content_type) ex.content_type = value;
  ex.headers.emplace_back(std::move(name), std::move(value));
  return len;
}

// Each hop has its own `Exchange`, so a redirect response's body is dropped along with that hop.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.body.append(data, size * count);
  return size * count;
}

struct HopResult {
  long status = 0;
  Exchange exchange;
  std::optional<std::string> location;  // absolute, when the response redirects
};

// At least 1 ms, because libcurl reads a timeout of 0 as no timeout at all.
long clamp_ms(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, d.count()));
}

// One exchange on a fresh handle, with no redirect followed. Each hop takes its time limit from
// the same deadline.
shell::Result<HopResult> perform(const Request& req, Clock::time_point deadline,
                                 std::chrono::milliseconds connect_timeout) {
  shell::CurlEasy easy(curl_easy_init());
  if (!easy) return shell::error("创建 HTTP 客户端失败: curl_easy_init failed");
  CURL* h = easy.get();

  // With a 30 s total where the first hop used 12 s, the next hop gets 18 s overall and min(10 s,
  // 18 s) to connect.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) return shell::error("请求失败: operation timed out");

  shell::CurlSlist header_list;
  bool has_content_type = false, has_expect = false;
  for (const auto& header : req.headers) {
    const std::string name = lower(header.name);
    has_content_type |= name == "content-type";
    has_expect |= name == "expect";
    // libcurl reads "Name:" as "drop this header"; "Name;" sends it with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!http::append_header(header_list, line)) return shell::error("创建 HTTP 客户端失败: out of memory");
  }
  // Nothing of libcurl's own beyond Host, Accept and Content-Length: no form content type for a
  // body and no "Expect: 100-continue" for a large one.
  if (!has_content_type && !http::append_header(header_list, "Content-Type:"))
    return shell::error("创建 HTTP 客户端失败: out of memory");
  if (!has_expect && !http::append_header(header_list, "Expect:"))
    return shell::error("创建 HTTP 客户端失败: out of memory");

  HopResult hop;
  hop.exchange.easy = h;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The transfer uses the very handle whose origin was checked, so the checked URL and the fetched
  // URL cannot differ.
  curl_easy_setopt(h, CURLOPT_CURLU, req.url.url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which it needs when called off the main
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(std::min(connect_timeout, remaining)));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(remaining));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, within the origin only
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop.exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop.exchange);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);  // the answer to HEAD has no body to wait for
  } else {
    if (req.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->c_str());
    }
    // Without a custom verb, POSTFIELDS would make libcurl send POST. "PUT" with a body and
    // "DELETE" without one are sent as named, and a GET with a body stays GET.
    if (req.method != "GET" || req.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // A failure after the final head arrived is a failed read of the response, not a failed
    // request.
    return shell::error((hop.exchange.head_done ? "读取响应失败: " : "请求失败: ") + detail);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  char* location = nullptr;
  // With FOLLOWLOCATION off, libcurl reports the URL a Location header leads to, resolved against
  // the request URL.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.location = location;
  hop.exchange.easy = nullptr;
  return hop;
}

// Checks, in order, the method token, the URL, the scheme, the origin and the headers, and stops
// at the first failure.
shell::Result<Request> build_request(const HttpProxyOptions& options, const std::string& method, const std::string& url,
                                     const std::optional<nlohmann::json>& headers,
                                     const std::optional<std::string>& body) {
  if (!is_token(method)) return shell::error("无效的 HTTP 方法: invalid HTTP method \"" + method + "\"");

  std::string reason;
  auto parsed = http::parse_url(url, &reason);
  if (!parsed) return shell::error("请求失败: " + reason);
  if (parsed->origin.scheme != "http" && parsed->origin.scheme != "https")
    return shell::error("请求失败: unsupported URL scheme: " + url);
  // The allowed origin is parsed on every call; if it does not parse, every request is refused.
  auto allowed = http::parse_url(options.allowed_origin);
  if (!allowed || !(allowed->origin == parsed->origin))
    return shell::error("请求失败: 只允许访问应用服务地址 " + options.allowed_origin + "，已拒绝 " + url);

  Request req{method, std::move(*parsed), {}, body};
  if (headers && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {  // nlohmann keeps members sorted by name
      // A non-string value drops its header silently, before its name is checked.
      if (!value.is_string()) continue;
      const auto& text = value.get_ref<const std::string&>();
      if (!is_token(name)) return shell::error("请求失败: invalid HTTP header name \"" + name + "\"");
      if (!is_valid_request_value(text))
        return shell::error("请求失败: invalid HTTP header value for \"" + name + "\"");
      req.headers.push_back({name, text});
    }
  }
  return req;
}

// The redirect statuses that turn the next request into a body-less GET.
bool redirect_drops_body(long status) { return status == 301 || status == 302 || status == 303; }
// 307 and 308 repeat the request with its method, body and headers unchanged.
bool is_redirect(long status) { return redirect_drops_body(status) || status == 307 || status == 308; }

}  // namespace

HttpProxyOptions default_http_proxy_options() { return HttpProxyOptions{build::kBaseUrl}; }

shell::Result<nlohmann::json> http_request(const std::string& method, const std::string& url,
                                           const std::optional<nlohmann::json>& headers,
                                           const std::optional<std::string>& body) {
  return http_request(default_http_proxy_options(), method, url, headers, body);
}

shell::Result<nlohmann::json> http_request(const HttpProxyOptions& options, const std::string& method,
                                           const std::string& url, const std::optional<nlohmann::json>& headers,
                                           const std::optional<std::string>& body) {
  shell::ensure_curl_ready();
  // The deadline is fixed once, before the first hop, so all redirects share one total limit.
  const auto deadline = Clock::now() + options.total_timeout;

  auto built = build_request(options, method, url, headers, body);
  if (!built) return shell::error(built.error());
  Request req = std::move(built).value();

  shell::Result<HopResult> hop = perform(req, deadline, options.connect_timeout);
  // A redirect status without a Location, or a failed hop, ends the loop. That response or error
  // is what the caller gets.
  for (int redirects = 0; hop && is_redirect(hop->status) && hop->location; ++redirects) {
    auto next = http::parse_url(*hop->location);
    // A redirect that leaves the origin is handed to the caller as it is, never followed.
    if (!next || !(next->origin == req.url.origin)) break;
    // `redirects` counts hops already followed. After ten, an eleventh same-origin redirect fails,
    // so at most eleven requests go out.
    if (redirects == kMaxRedirects) return shell::error("请求失败: too many redirects");
    req.url = std::move(*next);
    if (redirect_drops_body(hop->status) && req.method != "HEAD") {
      req.method = "GET";
      req.body.reset();
      // With no Content-Type left, `perform` again adds the empty "Content-Type:" line, so libcurl
      // adds none either.
      std::erase_if(req.headers, [](const Header& h) {
        const std::string name = lower(h.name);
        return name == "content-type" || name == "content-length";
      });
    }
    hop = perform(req, deadline, options.connect_timeout);
  }
  if (!hop) return shell::error(hop.error());

  const Exchange& ex = hop->exchange;
  nlohmann::json response_headers = nlohmann::json::object();
  // For a repeated header name the later value overwrites the earlier in the object. A value that
  // is not visible ASCII is kept as an empty string rather than dropped.
  for (const auto& [name, value] : ex.headers) response_headers[name] = is_visible_ascii(value) ? value : std::string();

  // Stays UTF-8 when there is no content type, no charset in it, or a label `encoding_for_label`
  // does not know.
  std::string_view encoding = "UTF-8";
  if (ex.content_type && is_visible_ascii(*ex.content_type)) {
    if (auto label = text::charset_of_media_type(*ex.content_type)) {
      if (auto found = text::encoding_for_label(*label)) encoding = *found;
    }
  }

  nlohmann::json result = nlohmann::json::object();
  // HTTP status codes have three digits, so they fit 16 bits.
  result["status"] = static_cast<std::uint16_t>(hop->status);
  result["headers"] = std::move(response_headers);
  result["body"] = text::decode(ex.body, encoding);
  return result;
}

}  // namespace halvard
