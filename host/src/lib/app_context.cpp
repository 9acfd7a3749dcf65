// The application context from built-in values: windows, permissions, policy and plug-in settings.
#include "app_context.hpp"

#include <cmath>
#include <vector>

#include "build_config.hpp"

namespace halvard {

namespace {

// Deployment values of the vendor (object storage, file host, the LAN printer's fixed address).
constexpr const char* kTencentCos = "https://*.myqcloud.com";
constexpr const char* kVendorDomain = "https://*.corvela.com";
constexpr const char* kVendorBucket = "https://corvela.oss-cn-hangzhou.aliyuncs.com";
constexpr const char* kFileHost = "https://files.corvela-cdn.net";
constexpr const char* kVolcanoApi = "https://*.volces.com";
constexpr const char* kPrivateAddress = "http://192.168.1.100:*";
constexpr const char* kAssetOrigin = "https://asset.localhost";

// Joins the non-empty parts with single spaces, so an empty origin leaves no gap: {"'self'", "",
// "blob:"} gives "'self' blob:". This is how an empty files origin drops out of the policy.
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// A 32 x 32 RGBA window icon drawn from constants: a rounded square in the brand blue with a
// lighter inner diamond.
std::vector<unsigned char> window_icon() {
  // Zero-filled, so every pixel the loop skips stays fully transparent; pixels are stored row by
  // row, four bytes each in R, G, B, A order, at offset (y * 32 + x) * 4.
  std::vector<unsigned char> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // dx and dy measure how far the pixel centre lies beyond the central 23 x 23 square
      // (half-width 11.5 around 15.5). A pixel is inside when that distance is at most 4, which
      // rounds the corners. Corner (0, 0): dx = dy = 4, 32 > 16, so it stays transparent. Edge (0,
      // 15): dx = 4, dy = 0, 16, so it is painted.
      double dx = std::max(0.0, std::abs(x - 15.5) - 11.5), dy = std::max(0.0, std::abs(y - 15.5) - 11.5);
      bool inside = dx * dx + dy * dy <= 16.0;
      // The diamond is every pixel whose Manhattan distance from the centre is at most 9. (15, 6)
      // at 0.5 + 9.5 = 10 is outside it; (15, 7) at 0.5 + 8.5 = 9 is inside.
      bool diamond = std::abs(x - 15.5) + std::abs(y - 15.5) <= 9.0;
      unsigned char* p = &px[(y * 32 + x) * 4];
      // Checked before any byte is written, so pixels outside the rounded square keep alpha 0.
      if (!inside) continue;
      p[0] = diamond ? 0xE0 : 0x25;
      p[1] = diamond ? 0xF2 : 0x63;
      p[2] = diamond ? 0xFE : 0xEB;
      p[3] = 0xFF;
    }
  }
  return px;
}

}  // namespace

// Builds the policy one directive at a time. unsafe_eval only adds 'unsafe-eval' to script-src,
// while 'wasm-unsafe-eval' is always present. An empty api_origin or files_origin is dropped by
// join rather than leaving stray spaces.
std::string content_security_policy(const std::string& api_origin, bool unsafe_eval, const std::string& files_origin) {
  return "default-src 'self'; img-src " +
         join({"'self'", "asset:", kAssetOrigin, "data:", "blob:", kTencentCos, kVendorDomain, kVendorBucket, kFileHost,
               api_origin, files_origin}) +
         "; style-src 'self' 'unsafe-inline'; script-src 'self'" + (unsafe_eval ? " 'unsafe-eval'" : "") +
         // The DRACO and meshopt decoders compile WebAssembly, and DRACO decodes in a worker made
         // from a blob: address; nothing wider than that is granted.
         " 'wasm-unsafe-eval'" + "; connect-src " +
         join({"'self'", "blob:", "data:", "http://localhost:*", kPrivateAddress, api_origin, kVendorBucket, kFileHost,
               kVolcanoApi, kTencentCos, files_origin}) +
         "; worker-src 'self' blob:";
}

// A single grant, limited to the window labelled "main", which is the label build_app_context
// gives its only window. Each entry maps a plug-in name to the commands the page may call on it.
shell::PermissionSet ui_permissions() {
  shell::Grant grant;
  grant.windows = {"main"};
  grant.allowed = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "app_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "start_dragging",
        "theme",
        "title",
        "unmaximize"}},
      {"dialog", {"confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
      {"sql", {"close", "execute", "load", "select", "set_aside"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  shell::PermissionSet set;
  set.grants.push_back(std::move(grant));
  return set;
}

std::set<std::string> not_provided_on_linux() {
  // Images, menus, the tray and extra web views have no counterpart in this window: whatever the
  // page is granted of them answers clearly instead of "not found".
  static const std::set<std::string> windowless = {"image", "menu", "tray", "webview"};
  // Derived from ui_permissions on every call, so a command added there under image, menu, tray or
  // webview is listed here too, in the form "plugin:menu|popup". The set drops duplicates.
  std::set<std::string> names;
  for (const auto& grant : ui_permissions().grants)
    for (const auto& [plugin, commands] : grant.allowed)
      if (windowless.count(plugin))
        for (const auto& command : commands) names.insert("plugin:" + plugin + "|" + command);
  return names;
}

shell::AppContext build_app_context(const shell::AssetTable& assets) {
  shell::AppContext ctx;
  ctx.identity = {"Corvela", "0.1.0", "com.corvela.halvard"};

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Corvela";
  main.width = 1280;
  main.height = 800;
  // The minimum size lies below the 1280 x 800 opening size, so the user can shrink the window by
  // 256 x 160 pixels before resizing stops.
  main.min_width = 1024;
  main.min_height = 640;
  main.center = true;
  main.decorations = false;
  main.resizable = true;
  main.zoom_hotkeys = false;
  main.incognito = false;
  main.drag_drop = true;
  ctx.windows.push_back(main);

  ctx.csp = content_security_policy(build::kBaseUrl, false, build::kFilesUrl);
  // Only debug builds get a development server address; release builds leave dev_url as
  // default-constructed.
  if (build::kDebugBuild) ctx.dev_url = "http://localhost:1420/";
  ctx.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.external_bin = {"binaries/glb_optimizer_bridge"};
  ctx.plugins.shell_open_rule = kOpenRule;
  // The double-brace placeholders stay in the text as written; only the base address comes from
  // the build configuration.
  ctx.plugins.updater_endpoints = {std::string(build::kBaseUrl) +
                                   "/desktop/update/{{target}}/{{arch}}/{{current_version}}"};
  ctx.plugins.updater_pubkey = build::kUpdaterPubkey;
  ctx.package = {"Corvela", "0.1.0", "Corvela", "Corvela Windows桌面客户端 - 专业3D预览与云端AI建模", "halvard"};
  ctx.permissions = ui_permissions();
  // Computed from the same grants assigned just above, so the granted list and this list cannot
  // drift apart.
  ctx.not_provided = not_provided_on_linux();
  // Only the address is stored, so the asset table passed in must outlive the returned context.
  ctx.assets = &assets;
  ctx.icon_rgba = window_icon();
  return ctx;
}

// Adds nothing to build_app_context: each call builds a fresh context.
shell::AppContext context_thread_body(const shell::AssetTable& assets) { return build_app_context(assets); }

}  // namespace halvard
