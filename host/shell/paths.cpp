// The resource folder and the per-user XDG folders of the application.
#include "paths.hpp"

#include <cstdlib>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;

namespace {

// An empty or relative value in the variable is ignored and the folder falls back below $HOME;
// with no HOME either, the empty path leaves the folder unknown.
fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return fs::path(home) / fallback_below_home;
}

// An empty path, one no source could supply, becomes an error whose text ends with `what`, the
// folder's label.
Result<fs::path> known(const fs::path& p, const char* what) {
  if (p.empty()) return error(std::string("无法解析") + what);
  return p;
}

}  // namespace

Paths Paths::from_environment(std::string_view identifier) {
  Paths p;
  std::error_code ec;
  // On Linux this link names the running executable; if it cannot be read, resource_ stays empty
  // and resource_dir() and resolve_resource() fail.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) p.resource_ = exe.parent_path();
  if (auto d = xdg_dir("XDG_DATA_HOME", ".local/share"); !d.empty()) p.data_ = d / identifier;
  if (auto d = xdg_dir("XDG_CONFIG_HOME", ".config"); !d.empty()) p.config_ = d / identifier;
  if (auto d = xdg_dir("XDG_CACHE_HOME", ".cache"); !d.empty()) p.cache_ = d / identifier;
  return p;
}

Paths Paths::fixed(fs::path resource_dir, fs::path data_dir, fs::path config_dir) {
  Paths p;
  p.resource_ = std::move(resource_dir);
  // Set before data_dir is moved from: in the other order "cache" would be joined to an emptied
  // path.
  p.cache_ = data_dir / "cache";
  p.data_ = std::move(data_dir);
  p.config_ = std::move(config_dir);
  return p;
}

Result<fs::path> Paths::resource_dir() const { return known(resource_, "程序目录"); }

Result<fs::path> Paths::resolve_resource(std::string_view relative) const {
  auto dir = resource_dir();
  if (!dir) return dir;
  return *dir / fs::path(relative);
}

Result<fs::path> Paths::app_data_dir() const { return known(data_, "应用数据目录"); }
// Shares data_ with app_data_dir(); only the label in the error differs.
Result<fs::path> Paths::local_app_data_dir() const { return known(data_, "本地应用数据目录"); }
Result<fs::path> Paths::app_config_dir() const { return known(config_, "应用配置目录"); }
Result<fs::path> Paths::app_cache_dir() const { return known(cache_, "应用缓存目录"); }

}  // namespace shell
