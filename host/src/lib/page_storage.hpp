#pragma once
// The page's stored state (sign-in, settings, the tools' saved forms) lives in WebKit's local
// storage. WebKit takes a store it cannot open or read for an empty one and deletes an empty
// store's file when it quits, so a start on a full disk would lose it for good: the host refuses
// such a start, and keeps a copy of the store that it puts back when the store came up empty.
#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace halvard {

/// Free space below which the app does not start on its data folder.
inline constexpr std::uint64_t kMinFreeDataBytes = 64ull << 20;

/// Why the data folder cannot take the page's writes: each cause asks the user for something else.
enum class DataDiskCause {
  none,           ///< usable
  no_space,       ///< too little free space, or the disk (or the user's quota) ran full
  no_permission,  ///< the user may not write (or create) the folder
  read_only,      ///< the folder's file system is mounted read-only
  other,          ///< any other failure (`problem` says which)
};

/// Whether the data folder can take the page's writes.
struct DataDisk {
  bool usable = false;
  DataDiskCause cause = DataDiskCause::other;
  /// The folder that was checked.
  std::filesystem::path folder;
  /// Bytes free for this user on the folder's file system (0 when unknown).
  std::uint64_t free_bytes = 0;
  /// Why it cannot be used (free space, or the failed probe write), for the log.
  std::string problem;
  /// The system's words for the failure (empty for too little free space).
  std::string system_reason;
};

/// Creates `data_dir` when missing, reads its file system's free space and writes and syncs a probe
/// file there (removed again). Usable with at least `min_free` bytes free and the probe written.
DataDisk check_data_disk(const std::filesystem::path& data_dir, std::uint64_t min_free = kMinFreeDataBytes);

/// The start-up dialog's text for a data folder that cannot be used, naming its cause.
std::string data_disk_message(const DataDisk& disk);

/// Where the host keeps its copy of the page's local storage in the data folder (outside the web
/// view's own folder, which WebKit manages).
std::filesystem::path local_storage_copy_file(const std::filesystem::path& data_dir);

/// What `keep_local_storage` did.
enum class StoreKeeping {
  none,      ///< neither store nor copy holds items
  copied,    ///< the store had items; the copy now holds them
  restored,  ///< the store was missing, unreadable or empty; it now holds the copy's items
};

/// Before the web view opens `store`: a store with items is copied to `copy`; a store that is
/// missing, unreadable or empty while `copy` has items is replaced by it. Each file is written whole
/// beside its target and renamed over it, so a failure leaves both as they were.
shell::Result<StoreKeeping> keep_local_storage(const std::filesystem::path& store, const std::filesystem::path& copy);

}  // namespace halvard
