#pragma once
// A window as the plug-ins see it: what the page may ask of it and the listeners its page holds;
// implemented by the backend (GTK in webkit.window.cpp).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "events.hpp"

namespace shell {

struct Extent {
  int width = 0, height = 0;
};
struct Point {
  int x = 0, y = 0;
};
inline void to_json(nlohmann::json& j, const Extent& e) { j = {{"height", e.height}, {"width", e.width}}; }
inline void to_json(nlohmann::json& j, const Point& p) { j = {{"x", p.x}, {"y", p.y}}; }

/// A monitor as the page sees it: position and size in device pixels.
struct Monitor {
  std::string name;
  Point position;
  Extent size;
  int scale_factor = 1;
};
inline void to_json(nlohmann::json& j, const Monitor& m) {
  j = {{"name", m.name}, {"position", m.position}, {"scaleFactor", m.scale_factor}, {"size", m.size}};
}

/// The monitors of the display, the primary one, and the one holding a point given in device
/// pixels (main thread only; implemented by the backend, gtk.monitors.cpp).
std::vector<Monitor> available_monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_at(Point device_point);

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  /// Device pixels per logical pixel.
  virtual int scale_factor() const = 0;
  /// In logical pixels.
  virtual Extent size() const = 0;
  virtual Point position() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  /// Starts a system move from the last button press seen on the view; false when there is none.
  virtual bool start_dragging() = 0;
  /// Native handle (GtkWindow*) for dialogs that want a parent; may be null.
  virtual void* native_handle() const = 0;
  /// The monitor the window is on; none when it is on no display.
  virtual std::optional<Monitor> current_monitor() const { return std::nullopt; }

  /// What the page sees: sizes and positions in device pixels.
  Extent physical_size() const {
    Extent e = size();
    return {e.width * scale_factor(), e.height * scale_factor()};
  }
  Point physical_position() const {
    Point p = position();
    return {p.x * scale_factor(), p.y * scale_factor()};
  }

  /// The event listeners of the window's page (main thread only).
  PageListeners& listeners() { return listeners_; }
  const PageListeners& listeners() const { return listeners_; }

 private:
  PageListeners listeners_;
};

/// Looks up a window by label (main thread only); null when there is none.
Window* find_window(const std::string& label);
/// The labels of every window the application made, in the order it made them (main thread only).
std::vector<std::string> window_labels();

}  // namespace shell
