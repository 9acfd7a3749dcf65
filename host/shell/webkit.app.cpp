// Building and running the application on GTK + WebKitGTK: the persistent web context, the app's
// scheme, downloads, WebDriver automation, the windows of the context and GTK's main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application.hpp"
#include "downloads.hpp"
#include "gobject_ptr.hpp"
#include "gtk.color_scheme.hpp"
#include "main_thread.hpp"
#include "page_origin.hpp"
#include "painting.hpp"
#include "reply_bytes_message.hpp"
#include "web_data.hpp"
#include "webkit.ipc.hpp"
#include "webkit.scheme.hpp"
#include "webkit.window.hpp"

namespace shell {

namespace {

// The running application: what it was built from, and the parts it is made of.
struct WebKitApp {
  AppHandle handle;
  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<AppScheme> scheme;
  std::unique_ptr<MessageChannel> channel;
  GObjectPtr<WebKitWebContext> web_context;
  std::vector<std::unique_ptr<WebViewWindow>> windows;
  int open_windows = 0;
};

// The application while its main loop runs.
WebKitApp* g_app = nullptr;

// The session bus, reached once on the main thread before GTK and WebKit start threads and
// processes. Without a bus address GIO starts one through dbus-launch and waits for its output;
// done by GTK's settings thread while WebKit spawns its network process, that process inherited
// the output pipe's write end, the wait never ended and the window never showed. Kept for the
// process's life: GIO hands the same connection to every later caller.
void connect_session_bus_first() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)bus;
}

// Pages keep localStorage and IndexedDB under the application's data folder across restarts.
GObjectPtr<WebKitWebContext> make_web_context(const Paths& paths) {
  auto data_dir = paths.app_data_dir();
  auto cache_dir = paths.app_cache_dir();
  if (!data_dir || !cache_dir) throw std::runtime_error("cannot resolve the application data folder");
  std::string data = web_view_data_dir(*data_dir).string(), cache = (*cache_dir / "webview").string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Without the extension (a folder missing beside the program) reply bytes still reach the page,
  // fetched from the app's scheme.
  if (auto extensions = paths.resolve_resource(corvela::kExtensionFolder))
    webkit_web_context_set_web_extensions_directory(web_context.get(), extensions->c_str());
  return web_context;
}

// WebKitWebDriver drives the main window's view (started with --automation only).
void allow_automation(WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     WebKitApplicationInfoPtr info(webkit_application_info_new());
                     webkit_application_info_set_name(info.get(), g_app->context.identity.product_name.c_str());
                     webkit_application_info_set_version(info.get(), 0, 1, 0);
                     webkit_automation_session_set_application_info(session, info.get());
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                        Window* main = find_window("main");
                                        return main ? static_cast<WebViewWindow*>(main)->view() : nullptr;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
}

}  // namespace

Window* find_window(const std::string& label) {
  if (!g_app) return nullptr;
  for (auto& w : g_app->windows)
    if (w->label() == label && w->view()) return w.get();
  return nullptr;
}

std::vector<std::string> window_labels() {
  std::vector<std::string> labels;
  if (g_app)
    for (auto& w : g_app->windows) labels.push_back(w->label());
  return labels;
}

int Builder::run(AppContext context) {
  // Before GTK starts any thread that could read the environment.
  const bool cpu_painting = paint_on_cpu_without_gpu();
  connect_session_bus_first();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  follow_desktop_color_scheme();
  if (!context.assets) throw std::runtime_error("the context holds no assets");
  core_->paths = Paths::from_environment(context.identity.identifier);
  auto state = std::make_unique<WebKitApp>();
  state->handle = AppHandle(core_);
  state->context = std::move(context);
  state->plugins = std::move(plugins_);
  g_app = state.get();
  core_->context = &state->context;
  core_->events.add_sink([](const std::string& event, const nlohmann::json& payload) {
    post_to_main([event, payload] {
      if (g_app && g_app->channel) g_app->channel->deliver_event(event, payload);
    });
  });
  for (auto& p : state->plugins) p->setup(state->handle);

  const AppContext& ctx = state->context;
  WebViewSettings settings;
  settings.icon_rgba = ctx.icon_rgba;
  settings.automation = options_.automation;
  settings.developer_extras = ctx.dev_url.has_value();
  settings.dev_server = dev_server_url(ctx, std::getenv("CORVELA_DEV_SERVER"));
  std::map<std::string, Plugin*> plugins_by_name;
  for (auto& p : state->plugins) {
    plugins_by_name[std::string(p->name())] = p.get();
    settings.page_scripts.push_back(p->page_script());
  }
  if (cpu_painting) settings.page_scripts.push_back(cpu_painting_script());
  settings.cpu_painting = cpu_painting;
  state->channel = std::make_unique<MessageChannel>(state->handle, ctx, std::move(plugins_by_name), std::move(handler_),
                                                    settings.dev_server, options_.report_first_command);
  state->scheme = std::make_unique<AppScheme>(*ctx.assets, csp_with_digests(ctx.csp, *ctx.assets));

  state->web_context = make_web_context(core_->paths);
  WebKitWebContext* web_context = state->web_context.get();
  state->scheme->register_on(web_context);
  install_download_handler(web_context);
  if (options_.automation) allow_automation(web_context);

  for (const auto& config : ctx.windows) {
    auto window = std::make_unique<WebViewWindow>(config, web_context, settings, state->handle, [app = state.get()] {
      if (--app->open_windows <= 0) gtk_main_quit();
    });
    ++state->open_windows;
    state->channel->connect(*window);
    window->load(settings.dev_server ? *settings.dev_server : std::string(kOrigin) + "/" + config.url);
    state->windows.push_back(std::move(window));
  }

  if (setup_) {
    auto result = setup_(state->handle);
    if (!result) throw std::runtime_error(result.error());
  }
  gtk_main();
  g_app = nullptr;
  state.release();  // windows and plug-ins live until the process ends
  return 0;
}

}  // namespace shell
