// The notification plug-in talks to a real notification service: a private session bus with a
// stand-in service that records what it is asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "shell/gobject_ptr.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/env_var.hpp"
#include "support/plugin_call.hpp"

namespace {

using nlohmann::json;

// The service's bus object is registered with the first interface described here. Its method
// signatures fix what argument tuples on_call receives.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// The three strings kept from one Notify call.
struct Shown {
  std::string app, summary, body;
};

// Starts a private dbus-daemon and points the session bus variable at it. It then serves the
// notification interface on its own thread and main loop. shown() answers a copy of everything
// Notify received, taken under mu_.
class NotificationService {
 public:
  NotificationService() {
    // With --nofork the daemon stays attached to the pipe. It prints its address and then its pid,
    // one per line, which the two fgets calls read in that order.
    FILE* out = popen("dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = g_strstrip(line);
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    daemon_ = out;
    // With no address, the bus variable is left as it was and no thread starts, so ready() stays
    // false.
    if (address_.empty()) return;
    bus_address_.set(address_);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    // Waits up to 10 seconds for serve to report whether it took the name. If time runs out, the
    // constructor returns with owned_ still false.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return owned_; });
  }
  ~NotificationService() {
    // Quitting the loop lets serve return, so the join can finish. Only after that is the daemon
    // signalled and its pipe closed.
    if (loop_) g_main_loop_quit(loop_.get());
    if (thread_.joinable()) thread_.join();
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (daemon_) pclose(daemon_);
  }
  // True only once the bus has granted the notification name.
  bool ready() const { return owned_; }
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  // Runs on thread_. Pushing a fresh thread-default context makes the connection and the
  // registered object dispatch on this thread's loop, not the process's default one.
  void serve() {
    shell::GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    loop_.reset(g_main_loop_new(context.get(), FALSE));
    shell::GErrorPtr err;
    auto bus = shell::adopt(
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, shell::out_ptr(err)));
    // Both branches notify, so the constructor wakes at once whether or not the connection worked,
    // instead of waiting out its timeout.
    if (bus) {
      shell::GDBusNodeInfoPtr info(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
              GDBusMethodInvocation* invocation,
              gpointer self) { static_cast<NotificationService*>(self)->on_call(method, params, invocation); },
          nullptr,
          nullptr,
          {}};
      // this is passed as user data and cast back in the vtable thunk. The service therefore has
      // to outlive any call the loop can still dispatch; the destructor joins the thread before
      // its members are destroyed.
      g_dbus_connection_register_object(bus.get(), "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Asks the bus daemon for the well-known notification name. A null reply, meaning the call
      // failed, leaves owned_ false.
      shell::GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "RequestName",
                                                           g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      {
        std::lock_guard lock(mu_);
        // Set under mu_, because the constructor's wait predicate reads it on another thread.
        owned_ = static_cast<bool>(reply);
      }
      cv_.notify_all();
      g_main_loop_run(loop_.get());
    } else {
      cv_.notify_all();
    }
    g_main_context_pop_thread_default(context.get());
  }

  void on_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    std::string m(method);
    if (m == "GetCapabilities") {
      // The capability list holds only "body", so the caller can tell that a body will be shown.
      const gchar* caps[] = {"body", nullptr};
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    }
    if (m == "GetServerInformation")
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      // Only the app name, summary and body are kept; the actions, hints and timeout are skipped
      // by passing nullptr. The & forms borrow strings from params, and those are copied into a
      // Shown before the call returns.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard lock(mu_);
        shown_.push_back({app, summary, body});
      }
      // Every Notify answers the same id, 1.
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
    // Any other method, such as CloseNotification, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  // The private bus is the session bus while the service lives; the next test in this program finds
  // the machine's again, not the address of a daemon that has ended.
  testsupport::EnvVar bus_address_{"DBUS_SESSION_BUS_ADDRESS"};
  int pid_ = 0;
  FILE* daemon_ = nullptr;
  std::thread thread_;
  shell::GMainLoopPtr loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false;
  std::vector<Shown> shown_;
};

TEST(NotificationPlugin, SendsThroughTheDesktopNotificationService) {
  NotificationService service;
  // Skips instead of failing when no daemon could be started or the name could not be taken.
  if (!service.ready()) GTEST_SKIP() << "no dbus-daemon to host a notification service";
  testsupport::TestApp app;
  auto plugin = shell::plugins::make_notification();
  plugin->setup(app.handle);
  auto call = [&](const std::string& command, json args) {
    return testsupport::call_plugin(*plugin, app.handle, command, std::move(args), std::chrono::seconds(20));
  };
  // The Chinese title and body check that non-ASCII text arrives intact through the bus.
  auto sent = call("notify", {{"options", {{"title", "切片完成"}, {"body", "model.gcode 已保存"}}}});
  ASSERT_TRUE(std::holds_alternative<json>(sent)) << std::get<shell::Rejection>(sent).message;
  EXPECT_EQ(std::get<json>(call("is_permission_granted", json::object())), true);
  // Read straight after notify resolves, so the Notify call must already have been recorded by
  // then.
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "切片完成");
  EXPECT_EQ(shown[0].body, "model.gcode 已保存");
}

}  // namespace
