#pragma once
// The application context: everything the shell needs to create the window and serve the page.
// Built once from constants before the event loop starts; read-only afterwards.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acl.hpp"
#include "assets.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string url;  ///< page inside the app origin, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool drag_drop = true;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name, version, authors, description, package_name;
};

struct PluginSettings {
  std::string shell_open_rule;  ///< regular expression, anchored at both ends when applied
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  ///< minisign public key text in base64
};

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  /// The policy without the script digests (the scheme handler adds them to script-src).
  std::string csp;
  std::optional<std::string> dev_url;  ///< debug builds only
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  PluginSettings plugins;
  PackageInfo package;
  PermissionSet permissions;
  /// Granted commands ("plugin:<name>|<command>") that have no handler on this platform.
  std::set<std::string> not_provided;
  const AssetTable* assets = nullptr;
  /// Window icon: 32 x 32 RGBA pixels.
  std::vector<unsigned char> icon_rgba;
};

/// The policy text with the digests of every script added to script-src.
std::string csp_with_digests(const std::string& csp, const AssetTable& assets);

}  // namespace shell
