#pragma once
// The user-visible cache figure and its clearing, confined to the application's cache folder.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

struct CacheUsage {
  std::uint64_t bytes = 0;
};
void to_json(nlohmann::json& j, const CacheUsage& usage);

/// Bytes of the regular files below `dir` (links are not followed); 0 for a missing folder.
std::uint64_t folder_bytes(const std::filesystem::path& dir);

/// Removes what the host may throw away below the cache folder: the updater's downloads (unless one
/// is being downloaded or installed) and every ".part" leftover. The web view's own cache folder is
/// left to WebKit.
void remove_disposable_files(const std::filesystem::path& cache_dir);

/// `get_cache_usage`: the size of the application's cache folder.
shell::Result<CacheUsage> get_cache_usage(const shell::AppHandle& app);

/// `clear_cache`: clears the web view's caches through WebKit, then the disposable files and the
/// partial engine downloads an ended run left; resolves with what is left.
shell::Result<CacheUsage> clear_cache(const shell::AppHandle& app);

}  // namespace halvard
