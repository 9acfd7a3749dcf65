#pragma once
// What the parts of the GTK + WebKitGTK backend share: the running application's context,
// plug-ins, windows and web context (main thread only), and the app's own origin.
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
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
  std::atomic<long long> next_event_id{1};
  int open_windows = 0;
};

/// Whether the URI is one of the app's own pages: its scheme, or the dev server in debug builds.
bool own_origin(const char* uri, const AppContext& context);

}  // namespace shell
