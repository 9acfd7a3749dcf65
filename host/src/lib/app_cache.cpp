// Measuring and clearing the application's cache folder; stored data, libraries and engines live
// elsewhere and are never reached from here.
#include "app_cache.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

#include "cad_engine_download.hpp"
#include "shell/web_data.hpp"
#include "update/updater.hpp"

namespace halvard {

namespace fs = std::filesystem;

// The updater keeps its packages here (see the updater plug-in).
constexpr const char* kUpdatesFolder = "updates";
// WebKit's base cache folder: its files are WebKit's to delete while it runs.
constexpr const char* kWebViewFolder = "webview";

void to_json(nlohmann::json& j, const CacheUsage& usage) { j = nlohmann::json{{"bytes", usage.bytes}}; }

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec) && !it->is_symlink(fec)) {
      auto size = it->file_size(fec);
      if (!fec) total += size;
    }
  }
  return total;
}

void remove_disposable_files(const fs::path& cache_dir) {
  std::error_code ec;
  // A package being downloaded or installed is left alone, its folder included.
  std::unique_lock updating(update::package_in_use(), std::try_to_lock);
  if (updating.owns_lock()) {
    for (fs::directory_iterator it(cache_dir / kUpdatesFolder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rec;
      fs::remove_all(it->path(), rec);
      if (rec) spdlog::warn("clear_cache: cannot remove {}: {}", it->path().string(), rec.message());
    }
  }
  std::vector<fs::path> parts;
  for (fs::recursive_directory_iterator it(cache_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const bool skipped =
        it->path().filename() == kWebViewFolder || (!updating.owns_lock() && it->path().filename() == kUpdatesFolder);
    if (it.depth() == 0 && skipped) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code fec;
    if (it->path().extension() == ".part" && !it->is_directory(fec)) parts.push_back(it->path());
  }
  for (const auto& p : parts) fs::remove(p, ec);
}

shell::Result<CacheUsage> get_cache_usage(const shell::AppHandle& app) {
  auto dir = app.paths().app_cache_dir();
  if (!dir) return shell::error(dir.error());
  return CacheUsage{folder_bytes(*dir)};
}

shell::Result<CacheUsage> clear_cache(const shell::AppHandle& app) {
  auto dir = app.paths().app_cache_dir();
  if (!dir) return shell::error(dir.error());
  // Without a running application (tests) there is no web view whose caches could be cleared.
  if (app.context() && !shell::clear_web_view_caches()) spdlog::warn("clear_cache: WebKit did not clear its caches");
  remove_disposable_files(*dir);
  remove_stale_engine_parts(app.paths());
  return CacheUsage{folder_bytes(*dir)};
}

}  // namespace halvard
