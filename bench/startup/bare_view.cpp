// A bare WebKitGTK window that serves the app's embedded assets on the same scheme and reports the
// page's first command, with nothing else of the host: the floor of the start-up benchmark.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/assets.hpp"
#include "shell/ipc_script.hpp"

namespace {

// Answers each corvela request from the embedded assets by its path; an unknown path finishes the
// request with a not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  auto resolved = shell::resolve_asset(shell::embedded_assets(), webkit_uri_scheme_request_get_path(request));
  if (!resolved) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes move into a heap string owned by the GBytes: its free function deletes the string
  // when the last reference drops, so the data outlives this call.
  auto* text = new std::string(std::move(resolved->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   resolved->content_type.c_str());
  // Only this function's references are dropped here; the string is freed with the bytes' last
  // one.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Prints only for the first message, the start-up mark the benchmark waits for; every message gets
// an error reply, and TRUE says the reply has been given.
gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  static bool first = true;
  if (first) {
    first = false;
    std::fprintf(stderr, "corvela-bench: first-command\n");
    std::fflush(stderr);
  }
  webkit_script_message_reply_return_error_message(reply, "bare view");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // BARE_VIEW_DATA, when set, holds both the data and the cache; otherwise both go to
  // /tmp/bare-view.
  const char* data_dir = g_getenv("BARE_VIEW_DATA");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir ? data_dir : "/tmp/bare-view", "base-cache-directory",
      data_dir ? data_dir : "/tmp/bare-view", nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "corvela", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "corvela");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string channel = shell::ipc_script("bare-view");
  // Injected at document start so the channel exists before any page script can send its first
  // command.
  WebKitUserScript* script = webkit_user_script_new(channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  // The corvela detail matches the handler name registered next, so on_message sees only that
  // channel's messages.
  g_signal_connect(ucm, "script-message-with-reply-received::corvela", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvela", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvela://localhost/index.html");
  // Runs until the window's destroy signal quits the loop.
  gtk_main();
  return 0;
}
