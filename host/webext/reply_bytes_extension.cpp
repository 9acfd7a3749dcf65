// WebKitGTK web-process extension: hands reply bytes to the page as an ArrayBuffer read from the
// sealed memory file the host sends, instead of the page fetching them from the app's scheme
// (which WebKit streams in 8 KiB pieces: seconds for a model of fifty megabytes). It also offers
// the pages a way to give a closed page's memory back (memory_give_back.cpp).
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <string>

#include "glib_ptr.hpp"
#include "memory_give_back.hpp"
#include "reply_bytes_message.hpp"
#include "unique_fd.hpp"

namespace {

using shell::adopt;
using shell::GObjectPtr;

// The page's own buffer, filled straight from the host's sealed file: one copy, no pieces. (A
// buffer over the mapped file itself is not allowed: the web process keeps every ArrayBuffer in its
// caged heap and aborts on outside memory.)
GObjectPtr<JSCValue> read_into_array_buffer(JSCContext* js, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return nullptr;
  std::string make = "new ArrayBuffer(" + std::to_string(st.st_size) + ")";
  auto buffer = adopt(jsc_context_evaluate(js, make.c_str(), -1));
  if (!buffer || !jsc_value_is_array_buffer(buffer.get())) return nullptr;
  gsize size = 0;
  auto* data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer.get(), &size));
  gsize done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<gsize>(n);
  }
  return buffer;
}

/// Gives the page the bytes under their token; true when the page took them.
bool deliver(WebKitWebPage* page, const char* token, int fd) {
  // Deprecated for pages whose frames may live in other processes; the app's pages have one frame
  // of their own origin, and this is the only way to reach its scripts.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return false;
  auto js = adopt(webkit_frame_get_js_context(frame));
  auto buffer = read_into_array_buffer(js.get(), fd);
  if (!buffer) return false;
  auto internals = adopt(jsc_context_get_value(js.get(), corvela::kPageInternals));
  if (!jsc_value_is_object(internals.get()) ||
      !jsc_value_object_has_property(internals.get(), corvela::kTakeBytesFunction))
    return false;
  auto result = adopt(jsc_value_object_invoke_method(internals.get(), corvela::kTakeBytesFunction, G_TYPE_STRING, token,
                                                     JSC_TYPE_VALUE, buffer.get(), G_TYPE_NONE));
  return result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get());
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), corvela::kReplyBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool taken = false;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) && fds && g_unix_fd_list_get_length(fds) == 1) {
    shell::UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
    if (fd) taken = deliver(page, g_variant_get_string(params, nullptr), fd.get());
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(taken ? corvela::kBytesTaken : corvela::kBytesRefused, nullptr));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  corvela::offer_memory_give_back(extension);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
                   }),
                   nullptr);
}
