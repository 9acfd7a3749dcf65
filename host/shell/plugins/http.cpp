// HTTP plug-in: the page's `fetch` carried out by the host with libcurl. A request is created
// (`fetch`), sent (`fetch_send`, which answers once the response head is in) and its body pulled
// in pieces (`fetch_read_body`, an empty piece at the end), so large downloads never sit whole in
// the host. The scope admits http and https URLs on any host and port.
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/curl.hpp"
#include "shell/http_header.hpp"

namespace shell::plugins {

namespace {

// Carries out the page's fetch over one FetchRequest stored in the global resource table. fetch
// validates the config, fetch_send runs the libcurl transfer on a pool thread, and fetch_read_body
// drains body pieces from other pool threads. The transfer and the readers share the request's
// mutex and condition variable. The callbacks collect the head, settle the send reply, queue
// pieces, and block while too much is unread. Cancelling wakes every waiter and makes libcurl
// abort through the callbacks.
constexpr size_t kMaxBuffered = 8 << 20;  // the transfer waits while the page has this much unread
// read_piece merges queued pieces up to this size, though a single libcurl chunk larger than this
// is still sent whole.
constexpr size_t kMaxPiece = 1 << 20;

// Settings from the page's clientConfig. An unset optional leaves libcurl's default, except
// redirections, which perform caps at 20.
struct ClientConfig {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Bytes> body;
  std::optional<long> connect_timeout_ms;
  std::optional<long> max_redirections;
};

// libcurl's URL API parses the text and only the scheme is checked. An unparsable URL, or one with
// a scheme such as ftp, is refused.
Result<void> check_scope(const std::string& url) {
  CurlUrl h(curl_url());
  CurlText scheme;
  bool ok = h && curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(h.get(), CURLUPART_SCHEME, out_ptr(scheme), 0) == CURLUE_OK;
  ok = ok && scheme && (std::string(scheme.get()) == "http" || std::string(scheme.get()) == "https");
  if (!ok) return error("url not allowed on the configured scope: " + url);
  return {};
}

Result<ClientConfig> parse_config(const nlohmann::json& args, const std::string& full) {
  if (!args.contains("clientConfig") || !args["clientConfig"].is_object())
    return error(missing_key(full, "clientConfig"));
  const auto& c = args["clientConfig"];
  ClientConfig config;
  if (!c.contains("url") || !c["url"].is_string())
    return error(invalid_arg(full, "clientConfig", "`url` must be a string"));
  config.url = c["url"].get<std::string>();
  if (auto method = optional_text(c, "method")) {
    // The method goes out as the request line's first word: CR or LF in it would start a second
    // request. It is not echoed, as it may hold anything.
    if (!http_header::is_token(*method)) return error(invalid_arg(full, "clientConfig", "invalid HTTP method"));
    config.method = *method;
    // Methods are upper-cased, so "post" becomes POST and takes the POST branch in perform.
    std::transform(config.method.begin(), config.method.end(), config.method.begin(), ::toupper);
  }
  // headers is optional, and a non-array value is ignored rather than rejected.
  if (c.contains("headers") && c["headers"].is_array()) {
    for (const auto& h : c["headers"]) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return error(invalid_arg(full, "clientConfig", "headers must be [name, value] pairs"));
      const auto& name = h[0].get_ref<const std::string&>();
      const auto& value = h[1].get_ref<const std::string&>();
      // A value with CR, LF or NUL would smuggle header lines of its own into the request.
      if (!http_header::is_token(name))
        return error(invalid_arg(full, "clientConfig", "invalid HTTP header name \"" + name + "\""));
      if (!http_header::is_valid_value(value))
        return error(invalid_arg(full, "clientConfig", "invalid HTTP header value for \"" + name + "\""));
      config.headers.emplace_back(name, value);
    }
  }
  // An absent or null data means no body. A decoding error is reported inside the clientConfig
  // message.
  if (c.contains("data") && !c["data"].is_null()) {
    auto body = bytes_arg(c["data"]);
    if (!body) return error(invalid_arg(full, "clientConfig", body.error()));
    config.body = std::move(*body);
  }
  // connectTimeout is in milliseconds, and a fractional number is truncated by the conversion to
  // long.
  if (c.contains("connectTimeout") && c["connectTimeout"].is_number())
    config.connect_timeout_ms = c["connectTimeout"].get<long>();
  // Only a non-negative integer is kept. 0 turns redirect following off in perform.
  if (c.contains("maxRedirections") && c["maxRedirections"].is_number_unsigned())
    config.max_redirections = c["maxRedirections"].get<long>();
  // The scope check runs only after every other field has parsed.
  if (auto scoped = check_scope(config.url); !scoped) return error(scoped.error());
  return config;
}

// Strips leading and trailing whitespace, including the CRLF that ends each header line passed to
// on_header.
std::string trim(std::string s) {
  auto not_space = [](unsigned char ch) { return !std::isspace(ch); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

// Holds one request's state from creation to its last body piece. started_ lets perform run once,
// and finished_ and cancelled_ end every wait.
class FetchRequest final : public Resource {
 public:
  explicit FetchRequest(ClientConfig config) : config_(std::move(config)) {}

  void close() override { cancel(); }

  // May be called from any thread. It rejects a pending send and wakes both a reader waiting for
  // data and a body callback waiting for room. libcurl then stops at its next callback.
  void cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (send_reply_) {
      send_reply_->reject("Request cancelled");
      send_reply_.reset();
    }
    cv_.notify_all();
  }

  /// Runs the transfer on the calling thread; `reply` settles with the response head.
  void perform(Reply reply) {
    {
      std::lock_guard lock(mu_);
      // started_ is set even when the request was cancelled first, so any later send is refused
      // with the "already sent" text.
      if (started_) return reply.reject("the request was already sent");
      started_ = true;
      if (cancelled_) return reply.reject("Request cancelled");
      // The reply is kept until the head is known. head_ready, the end of perform, or an earlier
      // cancel settles it.
      send_reply_ = std::move(reply);
    }
    CurlEasy easy(curl_easy_init());
    CURL* curl = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CurlSlist headers;
    for (const auto& [name, value] : config_.headers) {
      // The list grows in place; a failed append leaves it as it was.
      if (curl_slist* grown = curl_slist_append(headers.get(), (name + (value.empty() ? ";" : ": " + value)).c_str())) {
        (void)headers.release();
        headers.reset(grown);
      }
    }
    curl_easy_setopt(curl, CURLOPT_URL, config_.url.c_str());
    // Both the first request and every redirect are limited to http and https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for timeouts, since the transfer runs on a pool thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Redirects are followed up to 20 times by default, and 0 turns following off.
    long redirections = config_.max_redirections.value_or(20);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirections > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, redirections);
    if (config_.connect_timeout_ms) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, *config_.connect_timeout_ms);
    // GET is libcurl's default. HEAD skips the body, POST is set directly, and any other verb,
    // such as PUT, is sent as a custom request.
    if (config_.method == "HEAD")
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (config_.method == "POST")
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else if (config_.method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, config_.method.c_str());
    if (config_.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(config_.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, config_.body->data());
      // Setting POSTFIELDS switches libcurl to POST, so a GET with a body forces the verb back to
      // GET.
      if (config_.method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Progress callbacks are off by default. Turning them on lets on_progress abort a cancelled
    // transfer even while no body data arrives.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // curl_ is non-null only while the transfer runs. head_ready reads it under the mutex.
    curl_ = curl;
    CURLcode rc = curl_easy_perform(curl);
    {
      std::lock_guard lock(mu_);
      // After a cancel, libcurl's abort message is replaced by "Request cancelled".
      if (rc != CURLE_OK && !cancelled_) error_ = *errbuf ? errbuf : curl_easy_strerror(rc);
      if (cancelled_ && error_.empty()) error_ = "Request cancelled";
      // On success, head_ready settles a send that no body byte settled, e.g. for HEAD or an empty
      // body. On failure, a pending send is rejected; if the head already went out, the error
      // waits in error_ for read_piece.
      if (rc == CURLE_OK)
        head_ready();
      else if (send_reply_) {
        send_reply_->reject(error_);
        send_reply_.reset();
      }
      finished_ = true;
      curl_ = nullptr;
      cv_.notify_all();
    }
  }

  /// The next piece of the body (empty at the end), waiting for the transfer when needed.
  Result<Bytes> read_piece() {
    std::unique_lock lock(mu_);
    // Waits until a piece is queued, the transfer has ended, or the request is cancelled.
    cv_.wait(lock, [&] { return !pieces_.empty() || finished_ || cancelled_; });
    if (!pieces_.empty()) {
      Bytes out = std::move(pieces_.front());
      pieces_.pop_front();
      // Example: sixty-four queued 16 KiB pieces merge into one 1 MiB reply.
      while (!pieces_.empty() && out.size() + pieces_.front().size() <= kMaxPiece) {
        out.insert(out.end(), pieces_.front().begin(), pieces_.front().end());
        pieces_.pop_front();
      }
      buffered_ -= out.size();
      // The lower buffered_ may let a blocked on_body continue.
      cv_.notify_all();
      return out;
    }
    // Queued data is still handed out after a cancel or a failure. The error shows only once the
    // queue is empty, and a clean end returns an empty piece.
    if (cancelled_) return error("Request cancelled");
    if (!error_.empty()) return error(error_);
    return Bytes{};
  }

 private:
  // Called with mu_ held: the head of the final response is complete.
  void head_ready() {
    // Runs for every body chunk, so only the first call resolves the send. Later calls find
    // send_reply_ empty.
    if (!send_reply_) return;
    long status = 0;
    char* url = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url);
    nlohmann::json headers = nlohmann::json::array();
    // Headers go out as [name, value] pairs in arrival order, with repeated names kept.
    for (const auto& [name, value] : head_) headers.push_back({name, value});
    send_reply_->resolve(
        {{"headers", headers}, {"status", status}, {"statusText", status_text_}, {"url", url ? url : config_.url}});
    send_reply_.reset();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<FetchRequest*>(self_ptr);
    std::string line(data, size * count);
    std::lock_guard lock(self->mu_);
    // For "HTTP/1.1 404 Not Found", the trimmed text after the second space, "Not Found", becomes
    // statusText. "HTTP/2 200" has no second space and gives an empty text.
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response head (after a redirect or an interim response) replaces the last one.
      self->head_.clear();
      auto first = line.find(' ');
      auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      self->status_text_ = second == std::string::npos ? "" : trim(line.substr(second + 1));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      self->head_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // Returning fewer bytes than given would make libcurl abort the transfer.
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<FetchRequest*>(self_ptr);
    size_t n = size * count;
    std::unique_lock lock(self->mu_);
    // Returning 0 makes libcurl abort with a write error.
    if (self->cancelled_) return 0;
    self->head_ready();
    self->pieces_.emplace_back(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    self->buffered_ += n;
    self->cv_.notify_all();
    // Blocks the transfer thread with the mutex released until readers bring the unread total to
    // kMaxBuffered or below, or a cancel arrives.
    self->cv_.wait(lock, [&] { return self->buffered_ <= kMaxBuffered || self->cancelled_; });
    return self->cancelled_ ? 0 : n;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<FetchRequest*>(self_ptr);
    std::lock_guard lock(self->mu_);
    // A non-zero return makes libcurl abort the transfer.
    return self->cancelled_ ? 1 : 0;
  }

  ClientConfig config_;
  // mu_ guards every field below. cv_ signals changes to pieces_, buffered_, finished_ and
  // cancelled_.
  std::mutex mu_;
  std::condition_variable cv_;
  CURL* curl_ = nullptr;
  bool started_ = false, finished_ = false, cancelled_ = false;
  std::optional<Reply> send_reply_;
  std::string status_text_;
  std::vector<std::pair<std::string, std::string>> head_;
  std::deque<Bytes> pieces_;
  size_t buffered_ = 0;
  std::string error_;
};

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
  void setup(const AppHandle&) override { ensure_curl_ready(); }

  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    const std::string full = "plugin:http|" + command;
    const auto& reply = call.reply;
    if (command == "fetch") {
      auto config = parse_config(call.args, full);
      if (!config) return reply.reject(config.error()), true;
      // fetch only stores the request, and nothing goes on the network until fetch_send.
      reply.resolve(ResourceTable::global().add(std::make_shared<FetchRequest>(std::move(*config))));
      return true;
    }
    // The remaining commands all need the resource id of a stored request.
    if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel" &&
        command != "fetch_cancel_body")
      return false;
    auto rid = rid_arg(call, full);
    if (!rid) return true;
    auto request = ResourceTable::global().get_as<FetchRequest>(*rid);
    if (!request) return reply.reject("no request with resource id " + std::to_string(*rid)), true;
    if (command == "fetch_send") {
      (void)ctx.app.runtime().spawn_blocking([request, reply] { request->perform(reply); });
    } else if (command == "fetch_read_body") {
      (void)ctx.app.runtime().spawn_blocking([request, reply, rid = *rid] {
        auto piece = request->read_piece();
        if (!piece) {
          // A failed read closes the request in the table, as does the empty piece that marks the
          // end.
          ResourceTable::global().close(rid);
          return reply.reject(piece.error());
        }
        if (piece->empty()) ResourceTable::global().close(rid);
        resolve_binary(reply, std::move(*piece));
      });
    } else {
      // Both cancel commands close the table entry and answer at once, without waiting for the
      // transfer to stop.
      ResourceTable::global().close(*rid);
      reply.resolve(nullptr);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell::plugins
