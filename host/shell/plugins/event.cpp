// Event plug-in: the page registers and removes its listeners, and sends events of its own, which
// reach every window and host-side listener like the host's.
#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/window.hpp"

namespace shell::plugins {

namespace {

// Routes the page's event commands. listen and unlisten change the calling window's listener table
// under a numeric id, while emit and emit_to pass the event name and payload to the
// application-wide emitter. A failed argument check rejects the reply and still returns true, so
// any matching command name counts as handled. Only unknown names return false.
class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    if (command == "listen" || command == "unlisten") return change_listener(command, call, ctx), true;
    if (command == "emit" || command == "emit_to") {
      if (!event_arg(command, call)) return true;
      ctx.app.emit(call.args["event"].get<std::string>(), call.args.value("payload", nlohmann::json()));
      call.reply.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  // The listener commands and the emit commands both need a string `event`. On failure the reply
  // is already rejected, and callers just stop.
  static bool event_arg(const std::string& command, const Invocation& call) {
    if (call.args.contains("event") && call.args["event"].is_string()) return true;
    call.reply.reject(invalid_arg(command, "event", "expected a string"));
    return false;
  }

  static void change_listener(const std::string& command, const Invocation& call, const CallContext& ctx) {
    const auto& args = call.args;
    if (!event_arg(command, call)) return;
    std::string event = args["event"].get<std::string>();
    // listen takes its id as `handler` and unlisten takes it as `eventId`. Either one must be a
    // JSON integer.
    const char* id_key = command == "listen" ? "handler" : "eventId";
    if (!args.contains(id_key) || !args[id_key].is_number_integer())
      return call.reply.reject(invalid_arg(command, id_key, "expected an integer"));
    // The window check comes after the argument checks, so a bad argument is reported even when no
    // window is attached.
    if (!ctx.window) return call.reply.reject("command " + command + " needs the calling window");
    long long id = args[id_key].get<long long>();
    if (command == "listen") {
      ctx.window->listeners().add(event, id);
      // listen answers with the same id it stored.
      call.reply.resolve(id);
    } else {
      ctx.window->listeners().remove(event, id);
      call.reply.resolve(nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event() { return std::make_unique<EventPlugin>(); }

}  // namespace shell::plugins
