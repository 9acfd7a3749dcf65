// Where WebKit keeps the pages' data, and clearing its caches through the website data manager.
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "page_origin.hpp"
#include "web_data.hpp"
#include "webkit.window.hpp"
#include "window.hpp"

namespace shell {

std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "webview"; }

// WebKitGTK keeps each origin's local storage in "localstorage/" below the base data folder, in a
// file named after the origin's scheme, host and port (0 when it has none): the app's pages are
// always served from kOrigin.
std::filesystem::path local_storage_file(const std::filesystem::path& app_data_dir) {
  return web_view_data_dir(app_data_dir) / "localstorage" / (std::string(kScheme) + "_localhost_0.localstorage");
}

bool clear_web_view_caches() {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  post_to_main([done] {
    Window* main = find_window("main");
    WebKitWebView* view = main ? static_cast<WebViewWindow*>(main)->view() : nullptr;
    if (!view) {
      done->set_value(false);
      return;
    }
    // Only the caches: local storage, IndexedDB and cookies hold the user's state.
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE);
    auto* holder = new std::shared_ptr<std::promise<bool>>(done);
    webkit_website_data_manager_clear(
        webkit_web_view_get_website_data_manager(view), types, 0, nullptr,
        +[](GObject* manager, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<bool>>> promise(
              static_cast<std::shared_ptr<std::promise<bool>>*>(data));
          GError* raw = nullptr;
          bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &raw);
          GErrorPtr error(raw);
          (*promise)->set_value(ok);
        },
        holder);
  });
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
}

}  // namespace shell
