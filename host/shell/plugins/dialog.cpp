// Dialog plug-in: file open and save dialogs, message boxes and the yes/no confirmation. Its page
// script replaces the page's `alert` and `confirm`; `confirm` answers later, through a promise.
#include <gtk/gtk.h>

#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {

// Leaves the page's own alert and confirm in place where the channel object is missing; an
// undefined message is shown as an empty text, and a failed alert is only logged, since alert
// returns nothing to the page.
constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  var internals = window.__CORVELA_INTERNALS__;
  if (!internals) return;
  window.alert = function (message) {
    internals.invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) })
      .catch(function (e) { console.error('alert:', e); });
  };
  // The page's confirm cannot block here; it returns a promise of the answer instead.
  window.confirm = function (message) {
    return internals.invoke('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) });
  };
})();
)JS";

// An absent or null `filters` gives an empty list; any malformed filter fails the whole list, and
// that error becomes the call's rejection. The name may be missing but the extensions may not:
// {"extensions": ["png"]} yields one filter named "".
Result<std::vector<FileFilter>> parse_filters(const nlohmann::json& options) {
  std::vector<FileFilter> filters;
  if (!options.contains("filters") || options["filters"].is_null()) return filters;
  if (!options["filters"].is_array()) return error("expected a list of filters");
  for (const auto& f : options["filters"]) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
      return error("a filter needs `name` and `extensions`");
    FileFilter filter;
    filter.name = optional_text(f, "name").value_or("");
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) return error("filter extensions must be texts");
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Null when the call comes from no window, so the dialog opens without a parent.
void* parent_of(const CallContext& ctx) { return ctx.window ? ctx.window->native_handle() : nullptr; }

// Any kind but "warning" or "error", a missing one included, shows as info.
GtkMessageType message_type(const nlohmann::json& args) {
  auto kind = optional_text(args, "kind").value_or("info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// A modal message box. With a cancel label it is a two-button question whose default (Enter) is
// the OK button; `done` receives whether OK was chosen.
void show_message_box(void* parent, const nlohmann::json& args, const std::string& title, bool with_cancel,
                      std::function<void(bool)> done) {
  std::string message = optional_text(args, "message").value_or("");
  parent = dialog_parent(parent);
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(args), GTK_BUTTONS_NONE, "%s", message.c_str());
  // A title from the page wins over the plug-in's, which is the product name once setup has run.
  gtk_window_set_title(GTK_WINDOW(dialog), optional_text(args, "title").value_or(title).c_str());
  if (with_cancel)
    gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text(args, "cancelButtonLabel").value_or("取消").c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), optional_text(args, "okButtonLabel").value_or("确定").c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The callback lives on the heap until the response handler takes it back into a unique_ptr,
  // which frees it when the handler returns; the dialog is destroyed before `done` runs, so `done`
  // never sees it.
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK);
                   }),
                   callback);
  present_over_parent(dialog, parent);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override { return kPageScript; }
  void setup(const AppHandle& app) override {
    if (const auto* context = app.context()) title_ = context->identity.product_name;
  }

  // The full name is built only for the text of a rejection. Each known command returns true at
  // once and replies later, from its dialog's callback; false hands an unknown command back to the
  // caller.
  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    const std::string full = "plugin:dialog|" + command;
    if (command == "open") {
      auto options = record_arg(call.args, "options");
      auto filters = parse_filters(options);
      // A bad filter rejects the call without opening any dialog.
      if (!filters) return call.reply.reject(invalid_arg(full, "options", filters.error())), true;
      OpenDialogOptions o;
      o.directory = flag(options, "directory");
      o.multiple = flag(options, "multiple");
      o.filters = std::move(*filters);
      o.title = optional_text(options, "title").value_or("");
      o.default_path = optional_text(options, "defaultPath").value_or("");
      o.parent = parent_of(ctx);
      // Captured for the reply's shape: a cancelled dialog (no paths) resolves null, a multiple
      // one the whole list, any other its single path.
      bool multiple = o.multiple;
      show_open_dialog(o, [reply = call.reply, multiple](std::vector<std::string> paths) {
        if (paths.empty()) return reply.resolve(nullptr);
        if (multiple) return reply.resolve(paths);
        reply.resolve(paths.front());
      });
      return true;
    }
    if (command == "save") {
      auto options = record_arg(call.args, "options");
      auto filters = parse_filters(options);
      if (!filters) return call.reply.reject(invalid_arg(full, "options", filters.error())), true;
      SaveDialogOptions o;
      o.filters = std::move(*filters);
      o.title = optional_text(options, "title").value_or("");
      o.default_path = optional_text(options, "defaultPath").value_or("");
      o.parent = parent_of(ctx);
      // An empty path means the dialog was cancelled, so the page gets null.
      show_save_dialog(o, [reply = call.reply](std::string path) {
        if (path.empty()) return reply.resolve(nullptr);
        reply.resolve(path);
      });
      return true;
    }
    // The command behind the page's alert: it resolves null whatever closes the box.
    if (command == "message") {
      show_message_box(parent_of(ctx), call.args, title_, false,
                       [reply = call.reply](bool) { reply.resolve(nullptr); });
      return true;
    }
    // Both resolve true only for the OK button; Cancel, Escape or closing the window gives another
    // response and resolves false.
    if (command == "confirm" || command == "ask") {
      show_message_box(parent_of(ctx), call.args, title_, true, [reply = call.reply](bool ok) { reply.resolve(ok); });
      return true;
    }
    return false;
  }

 private:
  // Kept when the app has no context; setup replaces it with the product name.
  std::string title_ = "Corvela";
};

}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
