// The GTK + WebKitGTK backend of the shell: the window and its web view, the app's URI scheme,
// page-to-host messages with replies, host-to-page events and the built-in plug-ins (event, window).
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "application.hpp"
#include "downloads.hpp"
#include "gobject_ptr.hpp"
#include "ipc_script.hpp"
#include "main_thread.hpp"
#include "window.hpp"

namespace shell {

namespace {

// The scheme under which every page and asset of the app is served; it is registered on the web
// context in run and checked by own_origin and the navigation policy.
constexpr const char* kScheme = "corvela";
// Pages keep their stored data per origin, so this prefix is both the load address of each window
// and the test for the app's own pages.
constexpr const char* kOrigin = "corvela://localhost";
// Width in view pixels of the band along each edge where a left press starts a resize in an
// undecorated window; for a view 800 wide, x < 6 is the left band and x >= 794 the right one.
constexpr int kResizeBorder = 6;

// Uses the named logger when one has been registered and falls back to spdlog's default logger
// otherwise, so callers never get a null logger.
std::shared_ptr<spdlog::logger> shell_log() {
  auto log = spdlog::get("halvard_lib");
  return log ? log : spdlog::default_logger();
}

// Declared ahead because WebViewWindow holds a reference to the application state defined below
// it.
struct AppState;

// One GTK toplevel holding a single web view; the Window interface maps straight onto GTK calls,
// and the object also keeps the last mouse press for drags and its page's event subscriptions.
class WebViewWindow final : public Window {
 public:
  WebViewWindow(AppState& app, const WindowConfig& config, WebKitWebContext* context);
  ~WebViewWindow() override;

  const std::string& label() const override { return label_; }
  bool is_maximized() const override { return gtk_window_is_maximized(window_); }
  void maximize() override { gtk_window_maximize(window_); }
  void unmaximize() override { gtk_window_unmaximize(window_); }
  void minimize() override { gtk_window_iconify(window_); }
  void close() override { gtk_window_close(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  // Needs a press recorded by on_button_press; returns false when none has happened yet.
  bool start_dragging() override;
  void* native_handle() const override { return window_; }

  // Becomes null once the GTK window is destroyed, which find_window and deliver_event use to skip
  // windows that are gone.
  WebKitWebView* view() const { return view_; }
  void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

  // Event subscriptions of this view's page: event name -> listener ids.
  std::map<std::string, std::set<long long>> subscriptions;

 private:
  // GTK and WebKit callbacks: each receives this object as its user data pointer and casts it
  // back.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self);
  static gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // Returning null refuses every request of the page for a new view (window.open,
  // target="_blank"), so each window keeps exactly one view.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  bool edge_at(double x, double y, GdkWindowEdge& edge) const;
  void emit_resize();

  // Held by reference; run releases the state instead of deleting it, so it outlives every window.
  AppState& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // An owned copy of the most recent button press, freed when replaced and in the destructor;
  // start_dragging needs its button, root coordinates and time.
  GdkEvent* last_press_ = nullptr;
  // Start at -1 so the first configure event always counts as a size change and emits a resize.
  int last_width_ = -1, last_height_ = -1;
  bool resizable_ = true;
  // Whether this code set a resize cursor, so leaving the edge resets only a cursor it set itself.
  bool edge_cursor_ = false;
};

// Everything the running application holds; a single instance is reached through g_app while the
// main loop runs.
struct AppState {
  AppHandle handle;
  AppContext context;
  std::map<std::string, Plugin*> plugins;
  std::vector<std::unique_ptr<Plugin>> plugin_store;
  InvokeHandler handler;
  RunOptions options;
  std::vector<std::unique_ptr<WebViewWindow>> windows;
  GObjectPtr<WebKitWebContext> web_context;
  // Built once in run from the context's policy and the assets; sent with every HTML asset.
  std::string csp_header;
  // Atomic so events can be numbered from any thread; each delivered event takes the next value.
  std::atomic<long long> next_event_id{1};
  // Counted up by each window's constructor and down in on_destroy; reaching zero ends the main
  // loop.
  int open_windows = 0;
};

// Set in run before any window or plug-in can call back, and cleared when the main loop returns.
AppState* g_app = nullptr;

bool own_origin(const char* uri, const AppContext& ctx) {
  if (!uri) return false;
  std::string u(uri);
  auto starts = [&](const std::string& prefix) { return u.compare(0, prefix.size(), prefix) == 0; };
  if (starts(std::string(kOrigin) + "/")) return true;
  return ctx.dev_url && starts(*ctx.dev_url);
}

// ---- URI scheme -------------------------------------------------------------------------------

constexpr std::string_view kBytesPath = "/__ipc/bytes/";

// Reply bytes waiting for the page to fetch them (main thread only).
std::map<std::string, Bytes>& pending_bytes() {
  // Entries are keyed by token and removed when the page fetches them.
  static std::map<std::string, Bytes> pending;
  return pending;
}

// Main thread only, since the counter is not atomic. The counter keeps tokens distinct within the
// process and the random UUID makes a token impossible to derive from the counter alone, giving
// for example "7-" followed by the UUID.
std::string next_bytes_token() {
  static unsigned long long counter = 0;
  GCharPtr random(g_uuid_string_random());
  return std::to_string(++counter) + "-" + random.get();
}

// Moves the text onto the heap and hands it to GBytes with a free function, so the response body
// is never copied again and the string is deleted when the stream drops the last reference.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string text, const char* content_type,
                       SoupMessageHeaders* headers) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // Read before the local reference is dropped; the memory stream keeps its own reference to the
  // bytes.
  gsize size = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every failure is reported as not found, whatever the cause; the error is freed after the request
// is finished with it.
void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Returns false only when the path is outside kBytesPath, so the caller goes on to assets; any
// path inside it is answered here, found or not. For "/__ipc/bytes/3-x" the token looked up is
// "3-x".
bool serve_reply_bytes(WebKitURISchemeRequest* request, std::string_view path) {
  if (path.substr(0, kBytesPath.size()) != kBytesPath) return false;
  auto it = pending_bytes().find(std::string(path.substr(kBytesPath.size())));
  if (it == pending_bytes().end()) {
    fail_request(request, "reply bytes not found");
    return true;
  }
  // The entry is erased on its first fetch, so fetching the same token twice fails the second time
  // with "reply bytes not found".
  std::string data(it->second.begin(), it->second.end());
  pending_bytes().erase(it);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // no-store keeps the one-time body out of WebKit's cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  finish_with_bytes(request, std::move(data), "application/octet-stream", headers);
  return true;
}

// The handler of every corvela: request. Reply bytes are tried first; a missing path is treated as
// "" for reply bytes and as "/" for assets.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const AppState& app = *g_app;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (serve_reply_bytes(request, path ? path : "")) return;
  auto resolved = resolve_asset(*app.context.assets, path ? path : "/");
  if (!resolved) return fail_request(request, "asset not found");
  // Logs each fallback key listed before the one that was finally resolved; with fallbacks a, b, c
  // resolving to c, it logs lines for a and b.
  for (const auto& key : resolved->fallbacks) {
    if (key == resolved->key) break;
    shell_log()->debug("asset {} not found, trying {}", path ? path : "/", key);
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only keys ending in ".html" get the policy header: "index.html" does, "app.js" does not, and
  // the length check keeps compare within keys shorter than five characters.
  if (resolved->key.size() >= 5 && resolved->key.compare(resolved->key.size() - 5, 5, ".html") == 0)
    soup_message_headers_append(headers, "Content-Security-Policy", app.csp_header.c_str());
  // no-cache makes WebKit revalidate assets instead of serving stale copies.
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  finish_with_bytes(request, std::move(resolved->bytes), resolved->content_type.c_str(), headers);
}

// ---- replies --------------------------------------------------------------------------------

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // References taken here keep the reply and JS context alive after the signal handler returns,
  // since the answer may come much later from another thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  struct Holder {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    ~Holder() {
      // The last owner may be a worker; WebKit objects are touched on the main thread only. A
      // reply dropped without an answer would leave the page waiting for ever.
      post_to_main([r = reply, c = context] {
        // A reply still set means no outcome was ever delivered, so the page's call is answered
        // with an error; after an outcome the pointer is null and only the context is released.
        if (r) {
          webkit_script_message_reply_return_error_message(r, "the host dropped the call");
          webkit_script_message_reply_unref(r);
        }
        g_object_unref(c);
      });
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->reply = reply;
  holder->context = context;
  // Each copy of the Reply shares the holder; the outcome is moved into a task run on the main
  // thread, because WebKit objects may only be used there.
  return Reply([holder](Outcome outcome) mutable {
    post_to_main([holder, outcome = std::move(outcome)]() mutable {
      WebKitScriptMessageReply* r = holder->reply;
      holder->reply = nullptr;
      // A rejection becomes an error message, which the page's IPC script receives as a failed
      // call.
      if (auto* rejection = std::get_if<Rejection>(&outcome)) {
        webkit_script_message_reply_return_error_message(r, rejection->message.c_str());
      } else if (auto* bytes = std::get_if<Bytes>(&outcome)) {
        // Bytes wait under a one-time token; the page fetches them from the app's own scheme as
        // an ArrayBuffer, so binary data never goes through JSON.
        std::string token = next_bytes_token();
        // The page receives the string "b:" plus the token and fetches the bytes from
        // /__ipc/bytes/ followed by that token.
        pending_bytes()[token] = std::move(*bytes);
        auto value = adopt(jsc_value_new_string(holder->context, ("b:" + token).c_str()));
        webkit_script_message_reply_return_value(r, value.get());
      } else {
        // Values travel as JSON text and are parsed in the page: a structured reply would lose the
        // order of object keys on its way to the web process.
        std::string text = "j:" + std::get<nlohmann::json>(outcome).dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
        auto value = adopt(jsc_value_new_string(holder->context, text.c_str()));
        webkit_script_message_reply_return_value(r, value.get());
      }
      // Drops the reference taken in make_reply; the holder's pointer was cleared above, so its
      // destructor will not answer a second time.
      webkit_script_message_reply_unref(r);
    });
  });
}

// ---- built-in plug-ins ----------------------------------------------------------------------

void handle_event_plugin(WebViewWindow& window, const std::string& command, const Invocation& call) {
  // Handles listen, unlisten, emit and emit_to; anything else is rejected as not found.
  const auto& args = call.args;
  if (command == "listen" || command == "unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) {
      call.reply.reject("invalid args `event` for command `" + command + "`: expected a string");
      return;
    }
    std::string event = args["event"].get<std::string>();
    // listen names its id "handler" and unlisten "eventId"; both must be JSON integers.
    const char* id_key = command == "listen" ? "handler" : "eventId";
    if (!args.contains(id_key) || !args[id_key].is_number_integer()) {
      call.reply.reject("invalid args `" + std::string(id_key) + "` for command `" + command + "`: expected an integer");
      return;
    }
    long long id = args[id_key].get<long long>();
    if (command == "listen") {
      // listen {event:"x", handler:4} adds 4 to the set for "x" and resolves 4; a repeated listen
      // with the same id leaves the set unchanged.
      window.subscriptions[event].insert(id);
      call.reply.resolve(id);
    } else {
      auto it = window.subscriptions.find(event);
      if (it != window.subscriptions.end()) {
        // unlisten {event:"x", eventId:4} removes 4 and drops the "x" entry once empty; an unknown
        // event or id still resolves null.
        it->second.erase(id);
        if (it->second.empty()) window.subscriptions.erase(it);
      }
      call.reply.resolve(nullptr);
    }
    return;
  }
  if (command == "emit" || command == "emit_to") {
    if (!args.contains("event") || !args["event"].is_string()) {
      call.reply.reject("invalid args `event` for command `" + command + "`: expected a string");
      return;
    }
    // emit_to is handled exactly like emit: the event goes through the app handle, reaching every
    // window with a listener. A missing payload becomes JSON null.
    g_app->handle.emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()));
    call.reply.resolve(nullptr);
    return;
  }
  call.reply.reject("Command plugin:event|" + command + " not found");
}

// State changes go through the Window interface; the remaining queries read the GTK window
// directly. Unknown commands are rejected as not supported.
void handle_window_plugin(WebViewWindow& window, const std::string& command, const Invocation& call) {
  const auto& reply = call.reply;
  if (command == "is_maximized") return reply.resolve(window.is_maximized());
  if (command == "maximize") return window.maximize(), reply.resolve(nullptr);
  if (command == "unmaximize") return window.unmaximize(), reply.resolve(nullptr);
  if (command == "internal_toggle_maximize") {
    window.is_maximized() ? window.unmaximize() : window.maximize();
    return reply.resolve(nullptr);
  }
  if (command == "minimize") return window.minimize(), reply.resolve(nullptr);
  // The answer is queued before the window is asked to close, unlike the other commands here that
  // act first.
  if (command == "close") return reply.resolve(nullptr), window.close();
  if (command == "show") return window.show(), reply.resolve(nullptr);
  if (command == "hide") return window.hide(), reply.resolve(nullptr);
  if (command == "set_focus") return window.focus(), reply.resolve(nullptr);
  if (command == "start_dragging") {
    // Rejected when no press has been recorded, since GTK needs the press's button, position and
    // time.
    if (!window.start_dragging()) return reply.reject("no mouse button is pressed");
    return reply.resolve(nullptr);
  }
  auto* gtk_window = GTK_WINDOW(window.native_handle());
  if (command == "title") return reply.resolve(gtk_window_get_title(gtk_window) ? gtk_window_get_title(gtk_window) : "");
  if (command == "is_visible") return reply.resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window))));
  if (command == "is_focused") return reply.resolve(static_cast<bool>(gtk_window_is_active(gtk_window)));
  if (command == "is_decorated") return reply.resolve(static_cast<bool>(gtk_window_get_decorated(gtk_window)));
  if (command == "is_resizable") return reply.resolve(static_cast<bool>(gtk_window_get_resizable(gtk_window)));
  // Fixed answers, not read from GTK.
  if (command == "is_fullscreen" || command == "is_always_on_top") return reply.resolve(false);
  if (command == "is_minimizable" || command == "is_maximizable" || command == "is_closable" ||
      command == "is_enabled")
    return reply.resolve(true);
  if (command == "is_minimized") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    return reply.resolve(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
  }
  if (command == "scale_factor") return reply.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window)));
  // Reported in device pixels: a window 800 by 600 at scale 2 gives width 1600 and height 1200.
  // Inner and outer size give the same value.
  if (command == "inner_size" || command == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window, &w, &h);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
    return reply.resolve({{"height", h * scale}, {"width", w * scale}});
  }
  // Position is scaled the same way as size; inner and outer position are the same.
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
    return reply.resolve({{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "theme") return reply.resolve(nullptr);
  if (command == "get_all_windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (auto& w : g_app->windows) labels.push_back(w->label());
    return reply.resolve(labels);
  }
  reply.reject("Command plugin:window|" + command + " not supported on this platform");
}

// Two routes: names that split into plug-in and command are checked against the permissions for
// this window's label and origin, then go to the built-in event and window plug-ins or a
// registered one; all other names are host commands.
void dispatch(WebViewWindow& window, const Invocation& call) {
  const AppState& app = *g_app;
  std::string plugin, command;
  if (split_plugin_command(call.command, plugin, command)) {
    const char* uri = webkit_web_view_get_uri(window.view());
    if (auto allowed = app.context.permissions.check(call.command, window.label(), own_origin(uri, app.context));
        !allowed) {
      call.reply.reject(allowed.error());
      return;
    }
    if (plugin == "event") return handle_event_plugin(window, command, call);
    if (plugin == "window") return handle_window_plugin(window, command, call);
    auto it = app.plugins.find(plugin);
    CallContext ctx{app.handle, window.label(), &window};
    // A plug-in returns false for a command it does not know, which is answered as not found.
    if (it == app.plugins.end() || !it->second->handle(command, call, ctx))
      call.reply.reject("Command " + call.command + " not found");
    return;
  }
  // Host commands need no grant, but only the app's own pages in the main window may call them.
  if (window.label() != "main" || !own_origin(webkit_web_view_get_uri(window.view()), app.context)) {
    call.reply.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  // The host handler returns false for commands it does not know; with no handler every host
  // command is not found.
  if (!app.handler || !app.handler(app.handle, call)) call.reply.reject("Command " + call.command + " not found");
}

// ---- window ---------------------------------------------------------------------------------

WebViewWindow::WebViewWindow(AppState& app, const WindowConfig& config, WebKitWebContext* context)
    : app_(app), label_(config.label), resizable_(config.resizable) {
  // Builds the window, then the content manager with its scripts and message handler, then the
  // view, which takes the manager at construction, so that order must be kept.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  // A minimum size is applied only when both minimum width and height are given.
  if (config.min_width && config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(*config.min_width);
    geometry.min_height = static_cast<int>(*config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The icon bytes are read as 32 by 32 RGBA pixels with rows of 128 bytes, so at least 4096 bytes
  // are needed; the pixbuf owns a copy, freed by g_free with it.
  if (!app.context.icon_rgba.empty()) {
    auto* copy = static_cast<guchar*>(g_memdup2(app.context.icon_rgba.data(), app.context.icon_rgba.size()));
    auto icon = adopt(gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               [](guchar* p, gpointer) { g_free(p); }, nullptr));
    gtk_window_set_icon(window_, icon.get());
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Scripts go into the top frame at document start, so the IPC bridge exists before any page
  // script runs; empty sources are skipped.
  auto add_script = [&](const std::string& source) {
    if (source.empty()) return;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  // Added first, so it is injected before the plug-ins' scripts that may use it.
  add_script(kIpcScript);
  for (auto& plugin : app.plugin_store) add_script(plugin->page_script());
  // The signal detail must match the handler name registered on the next line; connecting first
  // means no message arrives before a handler is attached.
  g_signal_connect(ucm, "script-message-with-reply-received::corvela", G_CALLBACK(on_message_with_reply), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvela", nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "is-controlled-by-automation", app.options.automation ? TRUE : FALSE,
                                       nullptr));
  // The view holds its own reference to the manager, so this releases only the local one.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The inspector is available only when the context has a development URL.
  webkit_settings_set_enable_developer_extras(settings, app.context.dev_url.has_value());
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);

  // Without these masks the view would not deliver presses and motion to the resize and drag
  // handlers.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  // A page's window.close() destroys the GTK window, which leads to on_destroy and the open-window
  // count.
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
  // Balanced by the decrement in on_destroy.
  ++app.open_windows;
}

WebViewWindow::~WebViewWindow() {
  if (last_press_) gdk_event_free(last_press_);
}

// Starts the window manager's move from the last recorded press, using its button, root position
// and time.
bool WebViewWindow::start_dragging() {
  if (!last_press_) return false;
  GdkEventButton* b = &last_press_->button;
  gtk_window_begin_move_drag(window_, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                             static_cast<gint>(b->y_root), b->time);
  return true;
}

bool WebViewWindow::edge_at(double x, double y, GdkWindowEdge& edge) const {
  // Edges apply only to resizable, undecorated, unmaximized windows; decorated ones have the
  // window manager's borders. For an 800 by 600 view, (3,3) is north-west, (400,598) south and
  // (400,300) no edge.
  if (!resizable_ || gtk_window_get_decorated(window_) || gtk_window_is_maximized(window_)) return false;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder, top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

// Every press, of any button, replaces the stored copy for start_dragging. A left single press on
// an edge starts a resize and returns TRUE so the page does not see it; all else goes on to the
// page.
gboolean WebViewWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  if (self->last_press_) gdk_event_free(self->last_press_);
  self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  GdkWindowEdge edge;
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
  // Outside the edge bands the motion belongs to the page.
  if (!self->edge_at(event->x, event->y, edge)) {
    // Leaving the edge: hand the cursor back to the page.
    if (self->edge_cursor_) {
      self->edge_cursor_ = false;
      gdk_window_set_cursor(gtk_widget_get_window(widget), nullptr);
    }
    return FALSE;
  }
  self->edge_cursor_ = true;
  // Edges map to standard cursor names; at() cannot fail because edge_at only yields these eight
  // edges.
  static const std::map<GdkWindowEdge, const char*> cursors = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"}};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The GdkWindow keeps its own reference to the cursor, so the local one can be dropped.
  auto cursor = adopt(gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursors.at(edge)));
  gdk_window_set_cursor(gdk, cursor.get());
  return TRUE;  // the page would reset the cursor at once
}

// Sends the size in device pixels to every page listening for the resize event, through the app
// handle.
void WebViewWindow::emit_resize() {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  app_.handle.emit("corvela://resize", {{"height", h * scale}, {"width", w * scale}});
}

// Configure events also arrive for moves; only a change of width or height emits, so moving a
// window without resizing sends nothing. FALSE lets GTK's own handling continue.
gboolean WebViewWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    self->emit_resize();
  }
  return FALSE;
}

// Maximizing, fullscreen or tiling changes emit at once, without comparing against the last size.
gboolean WebViewWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED))
    static_cast<WebViewWindow*>(data)->emit_resize();
  return FALSE;
}

gboolean WebViewWindow::on_message_with_reply(WebKitUserContentManager*, JSCValue* message,
                                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  // Cleared on the first message, so the marker is printed and flushed to stderr only once.
  if (self->app_.options.report_first_command) {
    self->app_.options.report_first_command = false;
    std::fprintf(stderr, "corvela-bench: first-command\n");
    std::fflush(stderr);
  }
  Invocation call;
  // The reply is created before any check, so even a malformed message gets an answer.
  call.reply = make_reply(reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    call.reply.reject("malformed message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(message));
  // Parsed without exceptions; the expected shape is an object with a string "cmd" and an optional
  // "args", which defaults to an empty object.
  auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    call.reply.reject("malformed message");
    return TRUE;
  }
  call.command = parsed["cmd"].get<std::string>();
  call.args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  // Exceptions thrown while dispatching, such as a JSON type error in a handler, become a
  // rejection carrying the exception's text.
  try {
    dispatch(*self, call);
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
  }
  // TRUE on every path: each one answers through call.reply, now or later.
  return TRUE;
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
  // A main-frame document response from blob: or data: is turned into a download instead of
  // replacing the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A blob: or data: document that would replace the page (a link without `download`) is
    // saved instead of shown.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && uri &&
        (std::strncmp(uri, "blob:", 5) == 0 || std::strncmp(uri, "data:", 5) == 0)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The view never leaves the app's origin: external links go to the system's handler through
  // the shell plug-in, and a dropped file does not replace the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri, g_app->context)) return FALSE;
  // `<a download>` of the page's own blobs and of data: URLs: WebKit turns these into downloads
  // (the response decision above catches the ones without `download`).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      (std::strncmp(uri, "data:", 5) == 0 ||
       (std::strncmp(uri, "blob:", 5) == 0 && own_origin(uri + 5, g_app->context))))
    return FALSE;
  // about: pages such as about:blank are allowed unless reached by a redirect; every other
  // decision, new-window requests included, is ignored.
  if (uri && std::strncmp(uri, "about:", 6) == 0 && !webkit_navigation_action_is_redirect(action)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebViewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebViewWindow*>(data);
  // The window object stays in the window list; a null view marks it as gone for find_window and
  // deliver_event.
  self->view_ = nullptr;
  if (--self->app_.open_windows <= 0) gtk_main_quit();
}

// Events reach the pages of every window, only for listeners registered when the event is sent.
void deliver_event(const std::string& event, const nlohmann::json& payload) {
  // Each event gets one id shared across windows, and its payload is serialized once.
  if (!g_app) return;
  long long id = g_app->next_event_id++;
  std::string payload_text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (auto& window : g_app->windows) {
    if (!window->view()) continue;
    auto it = window->subscriptions.find(event);
    if (it == window->subscriptions.end() || it->second.empty()) continue;
    std::string ids;
    // Listener ids come from a set, so they are ascending: for listeners 7 and 2 the list is
    // "2,7".
    for (long long lid : it->second) ids += (ids.empty() ? "" : ",") + std::to_string(lid);
    // With event "x", id 5 and payload {"a":1}, the script calls __dispatch("x",5,{"a":1},[2,7]);
    // the name is JSON-encoded so quotes are escaped, and a page without the internals object
    // ignores it.
    std::string script = "window.__CORVELA_INTERNALS__&&window.__CORVELA_INTERNALS__.__dispatch(" +
                         nlohmann::json(event).dump() + "," + std::to_string(id) + "," + payload_text + ",[" + ids +
                         "]);";
    // Run without a completion callback; the result is not awaited.
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

// Only windows whose view still exists are found.
Window* find_window(const std::string& label) {
  if (!g_app) return nullptr;
  for (auto& w : g_app->windows)
    if (w->label() == label && w->view()) return w.get();
  return nullptr;
}

// Starts with empty paths; run replaces them with ones derived from the context's identifier.
Builder::Builder() : core_(std::make_shared<AppCore>(Paths())) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::options(RunOptions options) {
  options_ = options;
  return *this;
}

// Order matters: GTK starts first, the state and g_app are set before event sinks and plug-in
// setup can emit, then the web context, the windows and the setup hook. Throws when there is no
// display, no assets, no data folder or a failing setup hook.
int Builder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  if (!context.assets) throw std::runtime_error("the context holds no assets");
  core_->paths = Paths::from_environment(context.identity.identifier);
  auto state = std::make_unique<AppState>();
  state->handle = AppHandle(core_);
  state->context = std::move(context);
  state->handler = std::move(handler_);
  state->options = options_;
  state->csp_header = csp_with_digests(state->context.csp, *state->context.assets);
  // A later plug-in with the same name replaces an earlier one in the lookup, while both stay in
  // the store.
  for (auto& p : plugins_) state->plugins[std::string(p->name())] = p.get();
  state->plugin_store = std::move(plugins_);
  g_app = state.get();
  core_->context = &state->context;
  // Events may be emitted from any thread; the sink copies name and payload into a task on the
  // main thread, where views can be used.
  core_->events.add_sink([](const std::string& event, const nlohmann::json& payload) {
    post_to_main([event, payload] { deliver_event(event, payload); });
  });
  for (auto& p : state->plugin_store) p->setup(state->handle);

  auto data_dir = core_->paths.app_data_dir();
  auto cache_dir = core_->paths.app_cache_dir();
  if (!data_dir || !cache_dir) throw std::runtime_error("cannot resolve the application data folder");
  // Both folders get a webview subfolder, so stored page data persists across restarts under the
  // application's data folder.
  std::string data = (*data_dir / "webview").string(), cache = (*cache_dir / "webview").string();
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  state->web_context = adopt(webkit_web_context_new_with_website_data_manager(manager));
  // The web context keeps the manager, so the local reference can be released.
  g_object_unref(manager);
  WebKitWebContext* web_context = state->web_context.get();
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure and CORS-enabled, so pages on the scheme run as a secure context and can fetch from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  install_download_handler(web_context);

  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, g_app->context.identity.product_name.c_str());
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // WebDriver sessions drive the main window's view; without a live main
                       // window the session gets null.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          Window* main = find_window("main");
                                          return main ? static_cast<WebViewWindow*>(main)->view() : nullptr;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  for (const auto& config : state->context.windows) {
    auto window = std::make_unique<WebViewWindow>(*state, config, web_context);
    std::string url = state->context.dev_url && std::getenv("CORVELA_DEV_SERVER") ? *state->context.dev_url
                                                                                 : std::string(kOrigin) + "/" + config.url;
    window->load(url);
    state->windows.push_back(std::move(window));
  }

  // The setup hook runs once the windows exist and before the main loop; a failure stops run with
  // its message.
  if (setup_) {
    auto result = setup_(state->handle);
    if (!result) throw std::runtime_error(result.error());
  }
  // Blocks until the last window is destroyed.
  gtk_main();
  // Tasks still queued afterwards find no application and do nothing.
  g_app = nullptr;
  state.release();  // windows and plug-ins live until the process ends
  return 0;
}

}  // namespace shell
