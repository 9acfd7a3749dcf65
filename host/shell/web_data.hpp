#pragma once
// What the page's web view keeps on disk: where, and the caches the host may clear on the user's
// request.
#include <filesystem>

namespace shell {

/// The web view's base data folder below the application's data folder: local storage and
/// IndexedDB of the app's pages live there.
std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data_dir);

/// The file in which the web view keeps the local storage of the app's pages: an SQLite database
/// whose table ItemTable holds one row per item.
std::filesystem::path local_storage_file(const std::filesystem::path& app_data_dir);

/// Clears the web view's memory and disk caches through WebKit and waits until it has done so
/// (at most 10 s). Stored page data (local storage, IndexedDB) is never touched. Call it from a
/// worker thread while the application runs; returns false when WebKit did not confirm.
bool clear_web_view_caches();

}  // namespace shell
