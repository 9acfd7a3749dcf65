#pragma once
// A GTK window holding one web view that shows a page of the app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "config.hpp"
#include "gobject_ptr.hpp"
#include "window.hpp"

namespace shell {

/// What every window of the application shares.
struct WebViewSettings {
  /// Injected at document start into the top frame, after the channel script.
  std::vector<std::string> page_scripts;
  std::vector<unsigned char> icon_rgba;  ///< 32 x 32 RGBA; none: the desktop's default icon
  bool automation = false;               ///< driven by WebKitWebDriver
  bool developer_extras = false;
  /// The window is drawn on the CPU: the view leaves off what costs such a window whole frames.
  bool cpu_painting = false;
  /// The development server the pages come from; none when they come from the app's scheme.
  std::optional<std::string> dev_server;
};

class WebViewWindow final : public Window {
 public:
  /// `on_destroyed` runs once the GTK window is gone; the resize events go out through `app`.
  WebViewWindow(const WindowConfig& config, WebKitWebContext* context, const WebViewSettings& settings, AppHandle app,
                std::function<void()> on_destroyed);

  const std::string& label() const override { return label_; }
  std::string title() const override;
  bool is_maximized() const override { return gtk_window_is_maximized(window_); }
  bool is_minimized() const override;
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_focused() const override { return gtk_window_is_active(window_); }
  bool is_decorated() const override { return gtk_window_get_decorated(window_); }
  bool is_resizable() const override { return gtk_window_get_resizable(window_); }
  int scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  Extent size() const override;
  Point position() const override;
  void maximize() override { gtk_window_maximize(window_); }
  void unmaximize() override { gtk_window_unmaximize(window_); }
  void minimize() override { gtk_window_iconify(window_); }
  void close() override { gtk_window_close(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  bool start_dragging() override;
  void* native_handle() const override { return window_; }
  std::optional<Monitor> current_monitor() const override;

  /// The view; null once the window is destroyed.
  WebKitWebView* view() const { return view_; }
  void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
  /// The secret that only the channel script in the window's top frame holds (see ipc_script.hpp).
  const std::string& ipc_key() const { return ipc_key_; }
  /// The development server the page may come from; none when it comes from the app's scheme.
  const std::optional<std::string>& dev_server() const { return dev_server_; }

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  bool edge_at(double x, double y, GdkWindowEdge& edge) const;
  void emit_resize();

  AppHandle app_;
  std::function<void()> on_destroyed_;
  std::optional<std::string> dev_server_;
  std::string label_;
  std::string ipc_key_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEventPtr last_press_;
  int last_width_ = -1, last_height_ = -1;
  bool resizable_ = true;
  bool edge_cursor_ = false;
};

}  // namespace shell
