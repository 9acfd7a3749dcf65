#pragma once
// What the parts of the GTK + WebKitGTK backend share: the running application's context,
// plug-ins, windows and web context (main thread only), and the app's own origin.
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"
#include "gobject_ptr.hpp"

namespace shell {

class WebViewWindow;

// The page's origin never changes: the stored data of the page (localStorage, IndexedDB) is
// kept per origin.
inline constexpr const char* kScheme = "corvela";
inline constexpr const char* kOrigin = "corvela://localhost";

struct WebKitApp {
  AppHandle handle;
  AppContext context;
  std::map<std::string, Plugin*> plugins;
  std::vector<std::unique_ptr<Plugin>> plugin_store;
  InvokeHandler handler;
  RunOptions options;
  std::vector<std::unique_ptr<WebViewWindow>> windows;
  GObjectPtr<WebKitWebContext> web_context;
  std::string csp_header;
  /// The development server the windows were loaded from; none when they show the embedded assets.
  std::optional<std::string> dev_server;
  std::atomic<long long> next_event_id{1};
  int open_windows = 0;
};

/// The development server to load the windows from: a debug build's server, and only when the
/// CORVELA_DEV_SERVER variable (`dev_server_variable`, null when unset) asks for it.
std::optional<std::string> dev_server_url(const AppContext& context, const char* dev_server_variable);

/// Whether the URI is one of the app's own pages: its scheme, or the development server the
/// windows were loaded from (`dev_server`). A server the pages did not come from is a stranger.
bool own_origin(const char* uri, const std::optional<std::string>& dev_server);

}  // namespace shell
