// Downloads that the page starts (`<a download>` of blob: and data: URLs, which the exports use)
// go where the user chooses in a save dialog; a cancelled dialog cancels the download.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "dialogs.hpp"
#include "downloads.hpp"
#include "gobject_ptr.hpp"

namespace shell {

namespace {

void* parent_window(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? top : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  SaveDialogOptions options;
  options.default_path = suggested && *suggested ? suggested : "download";
  options.parent = parent_window(download);
  // The answer comes later; WebKit waits for the destination as long as the signal was handled.
  show_save_dialog(options, [owned = retain(download)](std::string path) {
    WebKitDownload* held = owned.get();
    if (path.empty()) {
      webkit_download_cancel(held);
      return;
    }
    GErrorPtr err;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, out_ptr(err)));
    if (!uri) {
      spdlog::error("download: {}", err ? err->message : "invalid destination");
      webkit_download_cancel(held);
      return;
    }
    // The dialog has already asked before replacing an existing file.
    webkit_download_set_allow_overwrite(held, TRUE);
    webkit_download_set_destination(held, uri.get());
  });
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* err, gpointer) {
  if (g_error_matches(err, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  spdlog::error("download to {} failed: {}", destination ? destination : "(none)", err ? err->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handler(void* web_context) {
  g_signal_connect(WEBKIT_WEB_CONTEXT(web_context), "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
