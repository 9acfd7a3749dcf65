// The desktop's colour scheme on GTK: WebKitGTK shows pages dark (prefers-color-scheme: dark) while
// GTK's "gtk-application-prefer-dark-theme" is set, so the portal's choice is written there.
#include "gtk.color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "gobject_ptr.hpp"

namespace shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal's values: 0 no preference, 1 prefers dark, 2 prefers light.
enum class Scheme : guint32 { none = 0, dark = 1, light = 2 };

struct Follower {
  GObjectPtr<GDBusConnection> bus;
  // GTK's own value (settings.ini, XSETTINGS) before the portal overrode it: what "no preference"
  // goes back to.
  gboolean gtk_prefers_dark = FALSE;
  bool overriding = false;
};

Follower& follower() {
  static Follower f;
  return f;
}

void apply(Scheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  Follower& f = follower();
  if (!f.overriding) g_object_get(settings, "gtk-application-prefer-dark-theme", &f.gtk_prefers_dark, nullptr);
  gboolean dark = scheme == Scheme::dark ? TRUE : scheme == Scheme::light ? FALSE : f.gtk_prefers_dark;
  f.overriding = scheme != Scheme::none;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// Older portals wrap the value of Read twice; ReadOne wraps it once.
std::optional<Scheme> scheme_of(GVariant* value) {
  GVariantPtr v(g_variant_ref(value));
  while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v = GVariantPtr(g_variant_get_variant(v.get()));
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  guint32 n = g_variant_get_uint32(v.get());
  if (n > 2) return Scheme::none;
  return static_cast<Scheme>(n);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  GVariantPtr value(raw);
  if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
  if (auto scheme = scheme_of(value.get())) apply(*scheme);
}

void read_scheme(const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  const bool read_one = data != nullptr;
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  if (!reply) {
    // A portal older than ReadOne still answers Read; without any portal GTK's own setting holds.
    if (read_one && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return read_scheme("Read");
    spdlog::debug("no colour scheme from the desktop portal: {}", error ? error->message : "");
    return;
  }
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  if (auto scheme = scheme_of(value.get())) apply(*scheme);
}

void read_scheme(const char* method) {
  const bool read_one = g_strcmp0(method, "ReadOne") == 0;
  g_dbus_connection_call(follower().bus.get(), kPortal, kPortalPath, kSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_read, read_one ? GINT_TO_POINTER(1) : nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GErrorPtr error;
  GDBusConnection* bus = g_bus_get_finish(result, out_ptr(error));
  if (!bus) {
    spdlog::debug("no session bus for the colour scheme: {}", error ? error->message : "");
    return;
  }
  follower().bus = adopt(bus);
  // Subscribed before the first read, so a change in between is not missed.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  read_scheme("ReadOne");
}

}  // namespace

void follow_desktop_color_scheme() {
  // Without a session bus GIO would start one of its own just for this question.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  GCharPtr socket(runtime ? g_build_filename(runtime, "bus", nullptr) : nullptr);
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!(address && *address) && !(socket && g_file_test(socket.get(), G_FILE_TEST_EXISTS))) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace shell
