// desktop_portal SCHEME: owns org.freedesktop.portal.Desktop on the session bus and answers the
// Settings interface's Read and ReadOne for "org.freedesktop.appearance" "color-scheme" with SCHEME
// (0 none, 1 dark, 2 light). Each number then read from stdin becomes the value and is announced
// with SettingChanged. Prints "ready" once the name is owned; ends when stdin closes.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Read and ReadOne share one signature (namespace, key in; variant out). on_get answers the
// version property, and main registers only interfaces[0], so this interface is the one the bus
// object serves.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

// g_scheme is set once from argv in main and then by each stdin line in on_stdin; on_call reads it
// on every request, so a Read always sees the latest announced value.
guint32 g_scheme = 0;
GDBusConnection* g_bus = nullptr;
GMainLoop* g_loop = nullptr;

// Serves both Read and ReadOne through one path. Any namespace or key other than
// appearance/color-scheme gets the portal's NotFound error instead of a value.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &ns, &key);
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  // The fresh value is floating until g_variant_new("(v)") sinks it into the reply. For Read, the
  // reply body is (v) holding v holding u; for ReadOne it is (v) holding u.
  GVariant* value = g_variant_new_uint32(g_scheme);
  // Read wraps the value twice, as the portal always has; ReadOne once.
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Every property read gets 2 whatever its name; version is the only property declared.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

// Runs for G_IO_IN and G_IO_HUP. At end of input or on error, read_line does not return NORMAL, so
// the loop quits and main returns 0.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(g_loop);
    return FALSE;
  }
  // strtoul reads a leading number and ignores the rest. A line with no number (an empty line,
  // say) sets the scheme to 0.
  g_scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_free(line);
  g_dbus_connection_emit_signal(
      g_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(g_scheme)), nullptr);
  // The flush pushes SettingChanged onto the bus before "changed" is printed. A test that waits
  // for that line can then expect the signal to have been sent.
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
  std::printf("changed %u\n", g_scheme);
  std::fflush(stdout);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the scheme starts at 0.
  g_scheme = argc > 1 ? static_cast<guint32>(std::strtoul(argv[1], nullptr, 10)) : 0;
  GError* error = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The callbacks cover method calls and property reads. No set-property handler is given,
  // matching the read-only version property.
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(g_bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, nullptr,
                                    nullptr, &error);
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object already in place.
  GVariant* owned =
      g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "cannot own the portal's name: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  g_loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  // "ready" comes only after RequestName has returned a reply.
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(g_loop);
  return 0;
}
