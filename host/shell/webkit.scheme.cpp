// The app's own URI scheme on WebKitGTK: the embedded user interface (documents carry the CSP
// header) and the one-time fetch of reply bytes.
#include "webkit.scheme.hpp"

#include <gio/gunixinputstream.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string_view>

#include "gobject_ptr.hpp"
#include "page_origin.hpp"
#include "reply_bytes.hpp"

namespace shell {

namespace {

constexpr std::string_view kBytesPath = "/__ipc/bytes/";

std::shared_ptr<spdlog::logger> shell_log() {
  auto log = spdlog::get("halvard_lib");
  return log ? log : spdlog::default_logger();
}

// Reply bytes waiting for the page to fetch them (main thread only).
ReplyBytesStore& pending_bytes() {
  static ReplyBytesStore pending;
  return pending;
}

auto now() { return ReplyBytesStore::Clock::now(); }

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* content_type,
                        SoupMessageHeadersPtr headers) {
  auto response = adopt(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string text, const char* content_type,
                       SoupMessageHeadersPtr headers) {
  // The stream reads the string in place; GBytes deletes it when the response is done with it.
  auto* owned = new std::string(std::move(text));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish_with_stream(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), content_type,
                     std::move(headers));
}

void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

bool serve_reply_bytes(WebKitURISchemeRequest* request, std::string_view path) {
  if (path.substr(0, kBytesPath.size()) != kBytesPath) return false;
  auto file = pending_bytes().take(std::string(path.substr(kBytesPath.size())), now());
  struct stat st {};
  // The web process may share the file's offset; its reads never move it, and this one starts at 0.
  if (!file || fstat(file->get(), &st) != 0 || lseek(file->get(), 0, SEEK_SET) != 0) {
    fail_request(request, "reply bytes not found");
    return true;
  }
  // Streamed from the sealed file itself: no copy of the bytes in the host.
  auto stream = adopt(g_unix_input_stream_new(file->release(), TRUE));
  SoupMessageHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
  finish_with_stream(request, stream.get(), static_cast<gint64>(st.st_size), "application/octet-stream",
                     std::move(headers));
  return true;
}

}  // namespace

void AppScheme::serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& self = *static_cast<const AppScheme*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (serve_reply_bytes(request, path ? path : "")) return;
  auto resolved = resolve_asset(self.assets_, path ? path : "/");
  if (!resolved) return fail_request(request, "asset not found");
  for (const auto& key : resolved->fallbacks) {
    if (key == resolved->key) break;
    shell_log()->debug("asset {} not found, trying {}", path ? path : "/", key);
  }
  SoupMessageHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (resolved->key.size() >= 5 && resolved->key.compare(resolved->key.size() - 5, 5, ".html") == 0)
    soup_message_headers_append(headers.get(), "Content-Security-Policy", self.csp_header_.c_str());
  soup_message_headers_append(headers.get(), "Cache-Control", "no-cache");
  finish_with_bytes(request, std::move(resolved->bytes), resolved->content_type.c_str(), std::move(headers));
}

void AppScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void drop_reply_bytes(const std::string& token) { pending_bytes().drop(token); }

std::string hold_reply_bytes(UniqueFd file, long long call) {
  GCharPtr random(g_uuid_string_random());
  std::string token = std::to_string(call) + "." + random.get();
  pending_bytes().hold(token, std::move(file), now());
  // Nothing else may come by to sweep them: a timer makes sure unfetched bytes go.
  g_timeout_add_seconds(
      static_cast<guint>(kReplyBytesLifetime.count()) + 1,
      +[](gpointer) -> gboolean {
        pending_bytes().expire(now());
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return token;
}

}  // namespace shell
