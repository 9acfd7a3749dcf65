// Answers the page's <input type="file"> with the host's own dialog instead of WebKit's English one.
#include "webkit.file_chooser.hpp"

#include <memory>

#include "file_chooser.hpp"
#include "gobject_ptr.hpp"

namespace shell {

namespace {

// Copies the request's MIME types into a vector, which stays empty when the request gives no list.
std::vector<std::string> accepted_types(WebKitFileChooserRequest* request) {
  std::vector<std::string> accept;
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
    for (; *types; ++types) accept.emplace_back(*types);
  return accept;
}

// Returning TRUE tells WebKit the host will answer the request itself, so WebKit shows no chooser
// of its own.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  OpenDialogOptions options;
  options.title = "选择文件";
  options.multiple = webkit_file_chooser_request_get_select_multiple(request);
  options.filters = filters_for_accept(accepted_types(request));
  options.parent = window;
  // The request lives until the dialog answers it.
  auto held = std::make_shared<GObjectPtr<WebKitFileChooserRequest>>(retain(request));
  show_open_dialog(options, [held](std::vector<std::string> paths) {
    // An empty list means the dialog was cancelled, so the page's request is cancelled too.
    if (paths.empty()) {
      webkit_file_chooser_request_cancel(held->get());
      return;
    }
    // The pointers borrow from paths, which outlives the call, and the trailing null ends the
    // array WebKit reads.
    std::vector<const gchar*> files;
    for (const auto& p : paths) files.push_back(p.c_str());
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(held->get(), files.data());
  });
  return TRUE;
}

}  // namespace

// The window is stored unowned as signal data and becomes each dialog's parent.
void answer_file_choosers(WebKitWebView* view, GtkWidget* window) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), window);
}

}  // namespace shell
