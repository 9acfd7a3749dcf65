// Shell plug-in: opens links, files and folders with the desktop's default handler through GIO
// (never through a command line, never by running the file), within the open rule. The process
// commands are granted but no program is configured for them, so they start nothing. Its page
// script sends clicks on external links with target "_blank" to the open command.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "open_rule.hpp"
#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/gobject_ptr.hpp"

namespace shell::plugins {

namespace {

constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  var internals = window.__CORVELA_INTERNALS__;
  if (!internals) return;
  var schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  function onClick(e) {
    var node = e.target;
    while (node && !(node.matches && node.matches('a'))) node = node.parentElement;
    if (!node) return;
    var href = node.href;
    if (typeof href !== 'string' || !href || node.target !== '_blank') return;
    for (var i = 0; i < schemes.length; i++) {
      if (href.indexOf(schemes[i]) === 0) {
        e.preventDefault();
        internals.invoke('plugin:shell|open', { path: href }).catch(function (err) { console.error('open link:', err); });
        return;
      }
    }
  }
  function attach() { document.body.addEventListener('click', onClick); }
  if (document.readyState === 'complete' || document.readyState === 'interactive') attach();
  else window.addEventListener('DOMContentLoaded', attach, true);
})();
)JS";

// What GIO should open: a URI as given, or the file: URI of an absolute path.
Result<std::string> uri_for(const std::string& target) {
  if (target.front() != '/') {
    // Drive letters pass the rule for the sake of Windows paths; on this system they are
    // relative names and open nothing.
    if (target.size() >= 2 && target[1] == ':' && g_ascii_isalpha(target[0]) &&
        (target.size() == 2 || target[2] == '\\' || target[2] == '/'))
      return error("cannot open " + target + ": not a path on this system");
    return target;
  }
  auto file = adopt(g_file_new_for_path(target.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return std::string(uri.get());
}

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  std::string page_script() const override { return kPageScript; }
  void setup(const AppHandle& app) override {
    const auto* context = app.context();
    if (!context || context->plugins.shell_open_rule.empty()) return;
    auto rule = OpenRule::compile(context->plugins.shell_open_rule);
    if (rule)
      rule_ = std::move(*rule);
    else
      spdlog::error("shell plug-in: {}", rule.error());
  }

  bool handle(const std::string& command, const Invocation& call, const CallContext&) override {
    const std::string full = "plugin:shell|" + command;
    if (command == "open") {
      auto target = text_arg(call, full, "path");
      if (!target) return true;
      if (auto with = optional_text(call.args, "with"))
        return call.reply.reject("opening with a named program is not allowed: " + *with), true;
      if (!rule_ || !rule_->admits(*target))
        return call.reply.reject("the open rule does not admit this target: " + *target), true;
      auto uri = uri_for(*target);
      if (!uri) return call.reply.reject(uri.error()), true;
      launch(*uri, call.reply);
      return true;
    }
    if (command == "execute" || command == "spawn") {
      auto program = text_arg(call, full, "program");
      if (!program) return true;
      call.reply.reject("program not allowed on the configured shell scope: " + *program);
      return true;
    }
    if (command == "kill" || command == "stdin_write") {
      call.reply.reject("no child process with this id");
      return true;
    }
    return false;
  }

 private:
  static void launch(const std::string& uri, const Reply& reply) {
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> launch_context;
    if (display) launch_context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    auto* pending = new Reply(reply);
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), launch_context.get(), nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Reply> r(static_cast<Reply*>(data));
          GErrorPtr err;
          if (g_app_info_launch_default_for_uri_finish(result, out_ptr(err))) return r->resolve(nullptr);
          r->reject(err ? err->message : "the system could not open the target");
        },
        pending);
  }

  std::optional<OpenRule> rule_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace shell::plugins
