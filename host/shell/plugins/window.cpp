// Window plug-in: what the page may ask of the window it runs in (state, size, position) and
// what it may tell it to do (maximise, minimise, move, close, ...).
#include <optional>
#include <string_view>
#include <unordered_map>

#include "plugins.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {

using Handler = void (*)(Window&, const Reply&);

// Resolves with null, the answer for a command that only acts on the window and has nothing to
// report.
void resolve_done(const Reply& reply) { reply.resolve(nullptr); }

// An absent value resolves with null instead of rejecting, so the page sees "no such monitor" as
// an ordinary answer.
template <class T>
void resolve_optional(const Reply& reply, const std::optional<T>& value) {
  value ? reply.resolve(*value) : reply.resolve(nullptr);
}

// Queries a system without the feature answers as a window that simply lacks it.
const std::unordered_map<std::string_view, Handler>& handler_table() {
  // Built once, on the first call, and shared by every later lookup; the lambdas capture nothing,
  // so each converts to a plain Handler pointer. Entries that never consult the window answer with
  // fixed values.
  static const std::unordered_map<std::string_view, Handler> table = {
      {"title", [](Window& w, const Reply& r) { r.resolve(w.title()); }},
      {"is_maximized", [](Window& w, const Reply& r) { r.resolve(w.is_maximized()); }},
      {"is_minimized", [](Window& w, const Reply& r) { r.resolve(w.is_minimized()); }},
      {"is_visible", [](Window& w, const Reply& r) { r.resolve(w.is_visible()); }},
      {"is_focused", [](Window& w, const Reply& r) { r.resolve(w.is_focused()); }},
      {"is_decorated", [](Window& w, const Reply& r) { r.resolve(w.is_decorated()); }},
      {"is_resizable", [](Window& w, const Reply& r) { r.resolve(w.is_resizable()); }},
      {"is_fullscreen", [](Window&, const Reply& r) { r.resolve(false); }},
      {"is_always_on_top", [](Window&, const Reply& r) { r.resolve(false); }},
      {"is_minimizable", [](Window&, const Reply& r) { r.resolve(true); }},
      {"is_maximizable", [](Window&, const Reply& r) { r.resolve(true); }},
      {"is_closable", [](Window&, const Reply& r) { r.resolve(true); }},
      {"is_enabled", [](Window&, const Reply& r) { r.resolve(true); }},
      {"scale_factor", [](Window& w, const Reply& r) { r.resolve(w.scale_factor()); }},
      {"inner_size", [](Window& w, const Reply& r) { r.resolve(w.physical_size()); }},
      {"outer_size", [](Window& w, const Reply& r) { r.resolve(w.physical_size()); }},
      {"inner_position", [](Window& w, const Reply& r) { r.resolve(w.physical_position()); }},
      {"outer_position", [](Window& w, const Reply& r) { r.resolve(w.physical_position()); }},
      {"theme", [](Window&, const Reply& r) { r.resolve(nullptr); }},
      {"get_all_windows", [](Window&, const Reply& r) { r.resolve(window_labels()); }},
      {"current_monitor", [](Window& w, const Reply& r) { resolve_optional(r, w.current_monitor()); }},
      {"primary_monitor", [](Window&, const Reply& r) { resolve_optional(r, primary_monitor()); }},
      {"available_monitors", [](Window&, const Reply& r) { r.resolve(available_monitors()); }},
      {"maximize", [](Window& w, const Reply& r) { w.maximize(), resolve_done(r); }},
      {"unmaximize", [](Window& w, const Reply& r) { w.unmaximize(), resolve_done(r); }},
      {"internal_toggle_maximize",
       [](Window& w, const Reply& r) { w.is_maximized() ? w.unmaximize() : w.maximize(), resolve_done(r); }},
      {"minimize", [](Window& w, const Reply& r) { w.minimize(), resolve_done(r); }},
      {"show", [](Window& w, const Reply& r) { w.show(), resolve_done(r); }},
      {"hide", [](Window& w, const Reply& r) { w.hide(), resolve_done(r); }},
      {"set_focus", [](Window& w, const Reply& r) { w.focus(), resolve_done(r); }},
      // The answer goes first: the page may be gone once the window is.
      {"close", [](Window& w, const Reply& r) { resolve_done(r), w.close(); }},
      {"start_dragging",
       [](Window& w, const Reply& r) {
         // A drag can only start while a mouse button is held, so a false result from the window
         // becomes a rejection instead of null.
         w.start_dragging() ? resolve_done(r) : r.reject("no mouse button is pressed");
       }},
  };
  return table;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  // Every command, known or not, returns true, so this plug-in always answers with a resolve or a
  // reject. The monitor_from_point command is checked before the table because it needs the call's
  // arguments, which a Handler never receives. Without a window it falls through to the lookup and
  // is rejected there.
  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    if (command == "monitor_from_point" && ctx.window) {
      // The point comes in device pixels, as the monitors' geometry goes out.
      const auto coordinate = [&call](const char* key) {
        auto it = call.args.find(key);
        // A missing or non-numeric coordinate counts as 0, and a fraction is cut toward zero: 12.7
        // gives 12 and -3.5 gives -3.
        return it != call.args.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
      };
      resolve_optional(call.reply, monitor_at({coordinate("x"), coordinate("y")}));
      return true;
    }
    auto it = handler_table().find(command);
    // An unknown command and a call that has no window are both rejected; the comma operator still
    // returns true, so the caller takes the command as answered.
    if (it == handler_table().end() || !ctx.window)
      return call.reply.reject("Command plugin:window|" + command + " not supported on this platform"), true;
    // The window is known to be present here, so it can be dereferenced.
    it->second(*ctx.window, call.reply);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell::plugins
