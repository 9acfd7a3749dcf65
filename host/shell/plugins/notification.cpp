// Notification plug-in: desktop notifications through the notification service (libnotify). Its
// page script replaces the page's `Notification` with one that sends through the plug-in.
#include <libnotify/notify.h>

#include <mutex>

#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/gobject_ptr.hpp"

namespace shell::plugins {

namespace {

// Shows desktop notifications through libnotify, and supplies a page script that replaces
// window.Notification. The script's constructor sends its title, body and icon through the notify
// command and reports the outcome through onshow or onerror. Permission always reads as granted,
// in the script and in the host commands alike. notify, show and batch do their sending on the
// blocking pool. There, a mutex lets one task at a time talk to the service, and libnotify is
// initialised on first use with the app name chosen at setup.
constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  var internals = window.__CORVELA_INTERNALS__;
  if (!internals) return;
  function Notification(title, options) {
    if (!(this instanceof Notification)) throw new TypeError("Failed to construct 'Notification': use 'new'");
    options = options || {};
    Object.defineProperty(this, 'title', { value: String(title), enumerable: true });
    Object.defineProperty(this, 'body', { value: options.body === undefined ? '' : String(options.body), enumerable: true });
    Object.defineProperty(this, 'icon', { value: options.icon === undefined ? '' : String(options.icon), enumerable: true });
    this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
    var self = this;
    internals.invoke('plugin:notification|notify', { options: { title: self.title, body: self.body, icon: self.icon || undefined } })
      .then(function () { if (typeof self.onshow === 'function') self.onshow(); },
            function (e) { if (typeof self.onerror === 'function') self.onerror(e); });
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: function () { return 'granted'; }, enumerable: true });
  Notification.requestPermission = function (callback) {
    var answer = internals.invoke('plugin:notification|request_permission', {}).then(
      function (state) { return state || 'granted'; }, function () { return 'denied'; });
    if (typeof callback === 'function') answer.then(callback);
    return answer;
  };
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();
)JS";

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::string page_script() const override { return kPageScript; }
  void setup(const AppHandle& app) override {
    const auto* context = app.context();
    // Without an app context the default name stays. It serves as libnotify's app name and as the
    // title when none is given.
    app_name_ = context ? context->identity.product_name : "Corvela";
  }

  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    const auto& reply = call.reply;
    if (command == "notify" || command == "show" || command == "batch") {
      // notify and show send the single options record, while batch sends each element of
      // notifications in order instead.
      nlohmann::json list = nlohmann::json::array({record_arg(call.args, "options")});
      if (command == "batch") {
        if (!call.args.contains("notifications") || !call.args["notifications"].is_array())
          return reply.reject(missing_key("plugin:notification|batch", "notifications")), true;
        list = call.args["notifications"];
      }
      // The service is reached over D-Bus, which may take seconds when it has to be started.
      (void)ctx.app.runtime().spawn_blocking([this, reply, list] {
        // The mutex also covers notify_init, so two tasks never initialise libnotify at the same
        // time.
        std::lock_guard lock(mu_);
        // Sending stops at the first failure. Notifications already shown in a batch stay shown,
        // and the reply is rejected with that error.
        for (const auto& n : list) {
          if (auto sent = send(n); !sent) return reply.reject(sent.error());
        }
        reply.resolve(nullptr);
      });
      return true;
    }
    // The user is never asked, so these answers are constant.
    if (command == "is_permission_granted") return reply.resolve(true), true;
    if (command == "request_permission" || command == "permission_state") return reply.resolve("granted"), true;
    if (command == "check_permissions") return reply.resolve({{"display", "granted"}}), true;
    // Nothing is tracked once shown, so these lists are always empty.
    if (command == "get_active" || command == "get_pending" || command == "list_channels")
      return reply.resolve(nlohmann::json::array()), true;
    // Channels, action types, scheduling and listeners have no counterpart in the desktop's
    // notification service; accepting them keeps pages written for other systems working.
    if (command == "cancel" || command == "create_channel" || command == "delete_channel" ||
        command == "register_action_types" || command == "register_listener" || command == "remove_active")
      return reply.resolve(nullptr), true;
    return false;
  }

 private:
  Result<void> send(const nlohmann::json& options) {
    // A failed initialisation is retried on each send, so the service can still be reached if it
    // becomes available later.
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return error("the notification service is not available");
    std::string title = optional_text(options, "title").value_or(app_name_);
    auto body = optional_text(options, "body");
    auto icon = optional_text(options, "icon");
    auto n =
        adopt(notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, icon ? icon->c_str() : nullptr));
    GErrorPtr err;
    if (notify_notification_show(n.get(), out_ptr(err))) return {};
    // Uses GLib's message when the service returns one.
    return error(err ? err->message : "the notification could not be shown");
  }

  std::string app_name_ = "Corvela";
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::plugins
