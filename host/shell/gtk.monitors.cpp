// The display's monitors through GDK: names, geometry and scale, in the device pixels the page
// works in.
#include <gtk/gtk.h>

#include "gtk.monitors.hpp"
#include "window.hpp"

namespace shell {

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // X11 names monitors by their output ("HDMI-1"); the model is what other backends report.
  const char* model = gdk_monitor_get_model(monitor);
  return {model ? model : "", {area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}, scale};
}

std::vector<Monitor> available_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
  return monitors;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Without a primary one set, the first stands in for it, as window managers take it.
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (!primary) return std::nullopt;
  return monitor_of(primary);
}

std::optional<Monitor> monitor_at(Point p) {
  for (const auto& m : available_monitors())
    if (p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
        p.y < m.position.y + m.size.height)
      return m;
  return std::nullopt;
}

}  // namespace shell
