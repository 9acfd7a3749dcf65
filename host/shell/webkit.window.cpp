// The GTK window and its web view: page scripts, navigation policy, the undecorated window's
// move and edge resizing, and the resize event.
#include "webkit.window.hpp"

#include <cstring>
#include <map>

#include "gtk.monitors.hpp"
#include "ipc_script.hpp"
#include "page_origin.hpp"
#include "webkit.file_chooser.hpp"
#include "webkit.painting.hpp"

namespace shell {

namespace {

// Width, in view pixels, of the band along each edge of the view that starts a resize; in a view
// 800 wide, x from 794 up counts as the right edge.
constexpr int kResizeBorder = 6;
// settings.icon_rgba is read as a square this many pixels a side at 4 bytes a pixel, so each row
// is 128 bytes and the whole icon 4096.
constexpr int kIconSide = 32;

void add_page_script(WebKitUserContentManager* ucm, const std::string& source) {
  // Empty sources are skipped; each other script goes to the top frame only and runs at document
  // start, before the document's own scripts.
  if (source.empty()) return;
  WebKitUserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace

// Builds the GTK window, then the content manager and its scripts, then the view, then connects
// the signals and shows everything. Every handler gets this object as its data, so it must stay at
// its address while the window lives.
WebViewWindow::WebViewWindow(const WindowConfig& config, WebKitWebContext* context, const WebViewSettings& settings,
                             AppHandle app, std::function<void()> on_destroyed)
    : app_(std::move(app)),
      on_destroyed_(std::move(on_destroyed)),
      dev_server_(settings.dev_server),
      label_(config.label),
      resizable_(config.resizable) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  // The minimum size hint is set only when both a minimum width and a minimum height are given;
  // one alone is ignored.
  if (config.min_width && config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(*config.min_width);
    geometry.min_height = static_cast<int>(*config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!settings.icon_rgba.empty()) {
    GBytesPtr pixels(g_bytes_new(settings.icon_rgba.data(), settings.icon_rgba.size()));
    auto icon = adopt(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4));
    gtk_window_set_icon(window_, icon.get());
  }

  auto ucm = adopt(webkit_user_content_manager_new());
  // Each window gets a fresh random key, and the channel script holding it is added first, so it
  // runs before settings.page_scripts.
  GCharPtr key(g_uuid_string_random());
  ipc_key_ = key.get();
  add_page_script(ucm.get(), ipc_script(ipc_key_));
  for (const auto& script : settings.page_scripts) add_page_script(ucm.get(), script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(),
                                       "is-controlled-by-automation", settings.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(view_settings, settings.developer_extras);
  webkit_settings_set_javascript_can_access_clipboard(view_settings, TRUE);
  webkit_settings_set_enable_webgl(view_settings, TRUE);
  // The result is ignored: where WebKit lacks the feature, the view keeps its defaults.
  if (settings.cpu_painting) scroll_boxes_with_the_page(view_settings);

  // The view must have button and motion events enabled for the two handlers below to receive
  // them; they drive the edge resize, its cursor and start_dragging.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // on_create returns null, so a page's request for a new view opens nothing.
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  answer_file_choosers(view_, GTK_WIDGET(window_));
  // A page closing itself destroys the GTK window, which in turn runs on_destroy.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     gtk_widget_destroy(GTK_WIDGET(static_cast<WebViewWindow*>(self)->window_));
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (config.focus) gtk_window_present(window_);
}

std::string WebViewWindow::title() const {
  const char* title = gtk_window_get_title(window_);
  return title ? title : "";
}

bool WebViewWindow::is_minimized() const {
  // Before the window is realized there is no GdkWindow, and the window counts as not minimized.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

Extent WebViewWindow::size() const {
  Extent e;
  gtk_window_get_size(window_, &e.width, &e.height);
  return e;
}

Point WebViewWindow::position() const {
  Point p;
  gtk_window_get_position(window_, &p.x, &p.y);
  return p;
}

std::optional<Monitor> WebViewWindow::current_monitor() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gdk_display_get_default();
  // None when the window is not realized, there is no default display, or no monitor is found for
  // it.
  if (!gdk || !display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::nullopt;
  return monitor_of(monitor);
}

bool WebViewWindow::start_dragging() {
  // The move reuses the button, root coordinates and timestamp of the last press that
  // on_button_press stored.
  if (!last_press_) return false;
  GdkEventButton* b = &last_press_->button;
  gtk_window_begin_move_drag(window_, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                             static_cast<gint>(b->y_root), b->time);
  return true;
}

bool WebViewWindow::edge_at(double x, double y, GdkWindowEdge& edge) const {
  // Only resizable, undecorated, unmaximized windows get edge resizing. x and y are relative to
  // the view, and corners win over sides: at (2, 3) in an 800 x 600 view, both top and left hold,
  // giving NORTH_WEST.
  if (!resizable_ || gtk_window_get_decorated(window_) || gtk_window_is_maximized(window_)) return false;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder, top = y < kResizeBorder,
       bottom = y >= h - kResizeBorder;
  if (top && left)
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return false;
  return true;
}

gboolean WebViewWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  // Every press is stored, including presses inside the page, so start_dragging can use it later.
  self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  GdkWindowEdge edge;
  // Only a single left press, not a double or triple click, inside the edge band starts a resize.
  // Returning TRUE keeps that press from the page.
  if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->edge_at(event->x, event->y, edge)) {
    gtk_window_begin_resize_drag(self->window_, edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  return FALSE;
}

gboolean WebViewWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  GdkWindowEdge edge;
  if (!self->edge_at(event->x, event->y, edge)) {
    // Leaving the edge: hand the cursor back to the page.
    if (self->edge_cursor_) {
      self->edge_cursor_ = false;
      gdk_window_set_cursor(gtk_widget_get_window(widget), nullptr);
    }
    return FALSE;
  }
  // edge_cursor_ records that the cursor was replaced, so leaving the band resets it only once.
  self->edge_cursor_ = true;
  static const std::map<GdkWindowEdge, const char*> cursors = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"}};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A cursor is created from the edge's name on each motion inside the band.
  auto cursor = adopt(gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursors.at(edge)));
  gdk_window_set_cursor(gdk, cursor.get());
  return TRUE;  // the page would reset the cursor at once
}

// The payload is in device pixels: a 400 x 300 window at scale factor 2 sends width 800 and height
// 600.
void WebViewWindow::emit_resize() { app_.emit("corvela://resize", physical_size()); }

gboolean WebViewWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  // Configure events also arrive for moves, and only a change of width or height emits. The
  // initial -1 values make the first configure event always emit.
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    self->emit_resize();
  }
  return FALSE;
}

gboolean WebViewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // A change of maximized, fullscreen or tiled state emits whether or not the size changed, so
  // on_configure may emit again for the same change.
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED))
    static_cast<WebViewWindow*>(data)->emit_resize();
  return FALSE;
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  const auto& dev_server = static_cast<WebViewWindow*>(data)->dev_server_;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A blob: or data: document that would replace the page (a link without `download`) is
    // saved instead of shown.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // Only the main frame's main resource becomes a download; subframes and subresources with
    // these URIs pass through.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && uri &&
        (std::strncmp(uri, "blob:", 5) == 0 || std::strncmp(uri, "data:", 5) == 0)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // Other responses are left to WebKit's default decision.
    return FALSE;
  }
  // From here on, the decision is a navigation or new-window action.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The view never leaves the app's origin: external links go to the system's handler through
  // the shell plug-in, and a dropped file does not replace the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri, dev_server)) return FALSE;
  // `<a download>` of the page's own blobs and of data: URLs: WebKit turns these into downloads
  // (the response decision above catches the ones without `download`).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      (std::strncmp(uri, "data:", 5) == 0 || (std::strncmp(uri, "blob:", 5) == 0 && own_origin(uri + 5, dev_server))))
    return FALSE;
  // about: URIs load unless reached by a redirect. Everything else is ignored, including any
  // new-window action, even one to the app's own origin.
  if (uri && std::strncmp(uri, "about:", 6) == 0 && !webkit_navigation_action_is_redirect(action)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  // view_ is cleared first, so view() returns null to callers such as clear_web_view_caches and to
  // on_destroyed_.
  self->view_ = nullptr;
  if (self->on_destroyed_) self->on_destroyed_();
}

}  // namespace shell
