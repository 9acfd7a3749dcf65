// Building and running the application on GTK + WebKitGTK: the persistent web context, the app's
// scheme, downloads, WebDriver automation, the windows of the context and GTK's main loop.
#include "webkit.app.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

#include "downloads.hpp"
#include "gtk.color_scheme.hpp"
#include "main_thread.hpp"
#include "reply_bytes_message.hpp"
#include "webkit.ipc.hpp"
#include "webkit.scheme.hpp"
#include "webkit.window.hpp"

namespace shell {

namespace {

// The application while its main loop runs.
WebKitApp* g_app = nullptr;

// Pages keep localStorage and IndexedDB under the application's data folder across restarts.
GObjectPtr<WebKitWebContext> make_web_context(const Paths& paths) {
  auto data_dir = paths.app_data_dir();
  auto cache_dir = paths.app_cache_dir();
  if (!data_dir || !cache_dir) throw std::runtime_error("cannot resolve the application data folder");
  std::string data = (*data_dir / "webview").string(), cache = (*cache_dir / "webview").string();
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

std::optional<std::string> dev_server_url(const AppContext& context, const char* dev_server_variable) {
  if (!context.dev_url || !dev_server_variable) return std::nullopt;
  return context.dev_url;
}

bool own_origin(const char* uri, const std::optional<std::string>& dev_server) {
  if (!uri) return false;
  std::string u(uri);
  auto starts = [&](const std::string& prefix) { return u.compare(0, prefix.size(), prefix) == 0; };
  if (starts(std::string(kOrigin) + "/")) return true;
  return dev_server && starts(*dev_server);
}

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
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  follow_desktop_color_scheme();
  if (!context.assets) throw std::runtime_error("the context holds no assets");
  core_->paths = Paths::from_environment(context.identity.identifier);
  auto state = std::make_unique<WebKitApp>();
  state->handle = AppHandle(core_);
  state->context = std::move(context);
  state->handler = std::move(handler_);
  state->options = options_;
  state->csp_header = csp_with_digests(state->context.csp, *state->context.assets);
  for (auto& p : plugins_) state->plugins[std::string(p->name())] = p.get();
  state->plugin_store = std::move(plugins_);
  g_app = state.get();
  core_->context = &state->context;
  core_->events.add_sink([](const std::string& event, const nlohmann::json& payload) {
    post_to_main([event, payload] {
      if (g_app) deliver_event(*g_app, event, payload);
    });
  });
  for (auto& p : state->plugin_store) p->setup(state->handle);

  state->web_context = make_web_context(core_->paths);
  WebKitWebContext* web_context = state->web_context.get();
  register_app_scheme(web_context, *state);
  install_download_handler(web_context);
  if (state->options.automation) allow_automation(web_context);

  state->dev_server = dev_server_url(state->context, std::getenv("CORVELA_DEV_SERVER"));
  for (const auto& config : state->context.windows) {
    auto window = std::make_unique<WebViewWindow>(*state, config, web_context);
    std::string url = state->dev_server ? *state->dev_server : std::string(kOrigin) + "/" + config.url;
    window->load(url);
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
