// The data folder's health at start and the copy of the page's local storage.
#include "page_storage.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "shell/unique_fd.hpp"

namespace halvard {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProbeFileName = ".corvela-write-probe";
constexpr std::size_t kProbeBytes = 4096;
// The suffixes of SQLite's files beside a database; a leftover one would be replayed onto
// whatever database is put in the main file's place.
constexpr const char* kSidecarSuffixes[] = {"-wal", "-shm", "-journal"};

fs::path with_suffix(const fs::path& file, const char* suffix) { return fs::path(file.string() + suffix); }

// The nearest folder of `dir` that exists (itself, when it does), for its file system's figures.
fs::path existing_folder(fs::path dir) {
  std::error_code ec;
  while (!fs::is_directory(dir, ec) && dir.has_parent_path() && dir.parent_path() != dir) dir = dir.parent_path();
  return dir;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes a block to a new file in `dir` and syncs it: a full or read-only disk fails here. The
// system's error number when it failed, else 0.
int probe_write(const fs::path& dir) {
  const fs::path probe = dir / kProbeFileName;
  shell::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return errno;
  std::vector<char> block(kProbeBytes, '\0');
  std::size_t done = 0;
  int failure = 0;
  while (done < block.size()) {
    ssize_t n = ::write(fd.get(), block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
  fd.reset();
  ::unlink(probe.c_str());
  return failure;
}

// What a failed creation or probe write says about the folder.
DataDiskCause cause_of(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
      return DataDiskCause::no_space;
    case EACCES:
    case EPERM:
      return DataDiskCause::no_permission;
    case EROFS:
      return DataDiskCause::read_only;
    default:
      return DataDiskCause::other;
  }
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens an existing database for reading (read-write, so that SQLite may finish what a killed
// writer left in the write-ahead log), or null.
Database open_existing(const fs::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), 2000);
  return db;
}

// How many items a local-storage database holds: 0 for one that is missing or cannot be read, as
// WebKit counts it; none while another process holds it locked (it is in use, not lost).
std::optional<std::int64_t> item_count(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return 0;
  Database db = open_existing(file);
  if (!db) return 0;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM ItemTable", -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(statement.get(), 0);
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return std::nullopt;
  return 0;
}

shell::Result<void> sync_file(const fs::path& file, int flags) {
  shell::UniqueFd fd(::open(file.c_str(), flags | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return shell::error(errno_text(file.string()));
  return {};
}

// Copies database `from` with SQLite's online backup into a new file beside `to`, then renames it
// over `to`: until the rename, `to` stays as it was.
shell::Result<void> copy_database(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const fs::path incoming = with_suffix(to, ".incoming");
  fs::remove(incoming, ec);
  for (const char* suffix : kSidecarSuffixes) fs::remove(with_suffix(incoming, suffix), ec);

  Database source = open_existing(from);
  if (!source) return shell::error("无法打开 " + from.string());
  {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(incoming.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database target(raw);
    if (rc != SQLITE_OK) return shell::error(incoming.string() + ": " + sqlite3_errstr(rc));
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!backup) return shell::error(incoming.string() + ": " + sqlite3_errmsg(target.get()));
    rc = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
      target.reset();
      fs::remove(incoming, ec);
      return shell::error(incoming.string() + ": " + sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
    }
    // The copy keeps the source's write-ahead-log mark; a plain journal makes it one file that
    // any reader opens (WebKit turns its log on again when it opens a restored store).
    rc = sqlite3_exec(target.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      target.reset();
      fs::remove(incoming, ec);
      return shell::error(incoming.string() + ": " + sqlite3_errstr(rc));
    }
    rc = sqlite3_close(target.release());
    if (rc != SQLITE_OK) return shell::error(incoming.string() + ": " + sqlite3_errstr(rc));
  }
  if (auto synced = sync_file(incoming, O_RDONLY); !synced) {
    fs::remove(incoming, ec);
    return synced;
  }
  for (const char* suffix : kSidecarSuffixes) fs::remove(with_suffix(to, suffix), ec);
  fs::rename(incoming, to, ec);
  if (ec) {
    fs::remove(incoming, ec);
    return shell::error(to.string() + ": " + ec.message());
  }
  (void)sync_file(to.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace

DataDisk check_data_disk(const fs::path& data_dir, std::uint64_t min_free) {
  DataDisk disk;
  disk.folder = data_dir;
  std::error_code made;
  fs::create_directories(data_dir, made);
  struct statvfs figures {};
  bool read_only_mount = false;
  if (::statvfs(existing_folder(data_dir).c_str(), &figures) == 0) {
    disk.free_bytes = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
    read_only_mount = (figures.f_flag & ST_RDONLY) != 0;
  }
  auto failed = [&](int error_number, const std::string& what) {
    // A read-only mount may also be full or deny the user: remounting it is what helps first.
    disk.cause = read_only_mount ? DataDiskCause::read_only : cause_of(error_number);
    disk.system_reason = std::strerror(error_number);
    disk.problem = what + ": " + disk.system_reason;
  };
  if (made) {
    failed(made.value(), data_dir.string());
  } else if (read_only_mount) {
    failed(EROFS, data_dir.string());
  } else if (disk.free_bytes < min_free) {
    disk.cause = DataDiskCause::no_space;
    disk.problem = "剩余 " + std::to_string(disk.free_bytes) + " 字节";
  } else if (int probe = probe_write(data_dir); probe != 0) {
    failed(probe, (data_dir / kProbeFileName).string());
  } else {
    disk.usable = true;
    disk.cause = DataDiskCause::none;
  }
  return disk;
}

std::string data_disk_message(const DataDisk& disk) {
  const std::string folder = disk.folder.string();
  switch (disk.cause) {
    case DataDiskCause::no_permission:
      return "没有写入数据目录的权限（" + folder + "），请检查该目录的权限后再启动 Corvela";
    case DataDiskCause::read_only:
      return "数据目录所在的文件系统是只读的（" + folder + "），请将其以可写方式挂载后再启动 Corvela";
    case DataDiskCause::other:
      return "无法写入数据目录（" + folder + "：" + disk.system_reason + "），请检查该目录所在的磁盘后再启动 Corvela";
    case DataDiskCause::none:
    case DataDiskCause::no_space:
      break;
  }
  return "数据目录所在磁盘空间不足（剩余 " + std::to_string(disk.free_bytes >> 20) +
         " MB），请释放空间后再启动 Corvela";
}

fs::path local_storage_copy_file(const fs::path& data_dir) {
  return data_dir / "webview-copy" / "localstorage.sqlite3";
}

shell::Result<StoreKeeping> keep_local_storage(const fs::path& store, const fs::path& copy) {
  auto in_store = item_count(store);
  if (!in_store) return shell::error(store.string() + ": 正被其他进程占用");
  if (*in_store > 0) {
    if (auto copied = copy_database(store, copy); !copied) return shell::error(copied.error());
    return StoreKeeping::copied;
  }
  if (item_count(copy).value_or(0) > 0) {
    if (auto restored = copy_database(copy, store); !restored) return shell::error(restored.error());
    return StoreKeeping::restored;
  }
  return StoreKeeping::none;
}

}  // namespace halvard
