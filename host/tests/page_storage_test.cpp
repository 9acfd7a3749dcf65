// The data folder's health at start, and the copy of the page's local storage that brings sign-in
// and settings back when WebKit's store came up missing, unreadable or empty. Stores are made and
// read back with SQLite directly, as WebKit keeps them (one table, ItemTable).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "page_storage.hpp"

namespace {

namespace fs = std::filesystem;
using halvard::StoreKeeping;
using Items = std::map<std::string, std::string>;

class Db {
 public:
  explicit Db(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

void insert(Db& db, const Items& items) {
  for (const auto& [key, value] : items)
    db.exec("INSERT INTO ItemTable VALUES (" + quoted(key) + ", CAST(" + quoted(value) + " AS BLOB))");
}

constexpr const char* kSchema =
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)";

// What a store file is like before the start.
enum class Kind {
  missing,
  garbage,       // not a database
  items,         // items in the database file
  items_in_wal,  // items only in the write-ahead log, as WebKit leaves them when killed
  log_only,      // the database file removed, its write-ahead log of other items left behind
};

void make_store(const fs::path& file, Kind kind, const Items& items) {
  fs::create_directories(file.parent_path());
  if (kind == Kind::missing) return;
  if (kind == Kind::garbage) {
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
    return;
  }
  if (kind == Kind::log_only) {
    make_store(file, Kind::items_in_wal, {{"stale", "old"}});
    fs::remove(file);
    return;
  }
  Db db(file);
  db.exec(kSchema);
  if (kind == Kind::items) {
    insert(db, items);
    return;
  }
  db.exec("PRAGMA journal_mode=WAL");
  int unused = 0;
  ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &unused), SQLITE_OK);
  insert(db, items);
}

// The items a store holds; none when it is missing or unreadable.
std::optional<Items> read_items(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::optional<Items> items;
  if (sqlite3_prepare_v2(db, "SELECT key, CAST(value AS TEXT) FROM ItemTable", -1, &statement, nullptr) == SQLITE_OK) {
    items.emplace();
    while (sqlite3_step(statement) == SQLITE_ROW)
      (*items)[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return items;
}

class PageStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/corvela-page-storage-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
    store_ = root_ / "webview" / "localstorage" / "corvela_localhost_0.localstorage";
    copy_ = root_ / "webview-copy" / "localstorage.sqlite3";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, store_, copy_;
};

const Items kSignedIn = {{"halvard-auth", R"({"state":{"isLoggedIn":true},"version":0})"},
                         {"halvard-settings", R"({"state":{"settings":{"theme":"light"}},"version":0})"}};
const Items kOlder = {{"halvard-settings", R"({"state":{"settings":{"theme":"dark"}},"version":0})"}};

struct KeepCase {
  const char* name;
  Kind store;
  Items store_items;
  std::optional<Kind> copy;  // none: no copy
  Items copy_items;
  StoreKeeping outcome;
  std::optional<Items> store_after;  // none: still missing or unreadable
  std::optional<Items> copy_after;
};

const KeepCase kKeepCases[] = {
    {"store_with_items_is_copied",
     Kind::items,
     kSignedIn,
     std::nullopt,
     {},
     StoreKeeping::copied,
     kSignedIn,
     kSignedIn},
    {"store_replaces_an_older_copy", Kind::items, kSignedIn, Kind::items, kOlder, StoreKeeping::copied, kSignedIn,
     kSignedIn},
    {"items_a_killed_app_left_in_the_log_are_copied",
     Kind::items_in_wal,
     kSignedIn,
     std::nullopt,
     {},
     StoreKeeping::copied,
     kSignedIn,
     kSignedIn},
    {"missing_store_is_restored",
     Kind::missing,
     {},
     Kind::items,
     kSignedIn,
     StoreKeeping::restored,
     kSignedIn,
     kSignedIn},
    {"empty_store_is_restored", Kind::items, {}, Kind::items, kSignedIn, StoreKeeping::restored, kSignedIn, kSignedIn},
    {"unreadable_store_is_restored",
     Kind::garbage,
     {},
     Kind::items,
     kSignedIn,
     StoreKeeping::restored,
     kSignedIn,
     kSignedIn},
    {"a_removed_stores_log_does_not_replay_over_the_restored_one",
     Kind::log_only,
     {},
     Kind::items,
     kSignedIn,
     StoreKeeping::restored,
     kSignedIn,
     kSignedIn},
    {"empty_store_without_copy_stays", Kind::items, {}, std::nullopt, {}, StoreKeeping::none, Items{}, std::nullopt},
    {"nothing_anywhere_makes_nothing",
     Kind::missing,
     {},
     std::nullopt,
     {},
     StoreKeeping::none,
     std::nullopt,
     std::nullopt},
    {"an_empty_copy_restores_nothing", Kind::missing, {}, Kind::items, {}, StoreKeeping::none, std::nullopt, Items{}},
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class KeepLocalStorage : public PageStorageTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepLocalStorage, KeepsTheStoreAndItsCopy) {
  const KeepCase& c = GetParam();
  make_store(store_, c.store, c.store_items);
  if (c.copy) make_store(copy_, *c.copy, c.copy_items);
  auto kept = halvard::keep_local_storage(store_, copy_);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, c.outcome);
  EXPECT_EQ(read_items(store_), c.store_after);
  EXPECT_EQ(read_items(copy_), c.copy_after);
  // Whatever it was copied from, a copy is one plain database file (no write-ahead log needed).
  if (fs::exists(copy_)) {
    std::ifstream in(copy_, std::ios::binary);
    char header[20] = {};
    in.read(header, sizeof header);
    EXPECT_EQ(header[18], 1) << "write version";
    EXPECT_EQ(header[19], 1) << "read version";
  }
  EXPECT_FALSE(fs::exists(copy_.string() + ".incoming"));
  EXPECT_FALSE(fs::exists(store_.string() + ".incoming"));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepLocalStorage, ::testing::ValuesIn(kKeepCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A store another process holds locked is in use, not lost: neither file changes.
TEST_F(PageStorageTest, AStoreInUseIsLeftAlone) {
  make_store(store_, Kind::items, {});
  make_store(copy_, Kind::items, kOlder);
  Db holder(store_);
  holder.exec("BEGIN EXCLUSIVE");
  auto kept = halvard::keep_local_storage(store_, copy_);
  holder.exec("ROLLBACK");
  EXPECT_FALSE(kept);
  EXPECT_EQ(read_items(store_), Items{});
  EXPECT_EQ(read_items(copy_), kOlder);
}

TEST_F(PageStorageTest, AHealthyDataFolderIsUsableAndKeepsNoProbe) {
  auto disk = halvard::check_data_disk(root_ / "data", 1);
  EXPECT_TRUE(disk.usable) << disk.problem;
  EXPECT_GT(disk.free_bytes, 0u);
  EXPECT_TRUE(fs::is_directory(root_ / "data"));
  EXPECT_TRUE(fs::is_empty(root_ / "data"));
}

TEST_F(PageStorageTest, TooLittleFreeSpaceIsRefusedWithTheFreeFigure) {
  auto disk = halvard::check_data_disk(root_ / "data", std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(disk.usable);
  ASSERT_GT(disk.free_bytes, 0u);
  EXPECT_EQ(
      halvard::data_disk_message(disk),
      "数据目录所在磁盘空间不足（剩余 " + std::to_string(disk.free_bytes >> 20) + " MB），请释放空间后再启动 Corvela");
}

TEST_F(PageStorageTest, AFolderThatCannotBeMadeIsRefused) {
  { std::ofstream(root_ / "a-file") << "x"; }
  auto disk = halvard::check_data_disk(root_ / "a-file" / "data", 1);
  EXPECT_FALSE(disk.usable);
  EXPECT_NE(disk.problem.find("a-file"), std::string::npos) << disk.problem;
  // Neither full nor denied: the text names the folder and the system's reason.
  EXPECT_EQ(halvard::data_disk_message(disk), "无法写入数据目录（" + (root_ / "a-file" / "data").string() + "：" +
                                                  std::strerror(ENOTDIR) +
                                                  "），请检查该目录所在的磁盘后再启动 Corvela");
}

// Runs `check_data_disk` in a child process that first makes the folder's trouble with `prepare`
// (which returns what went wrong, or nothing): permissions and mounts can then be changed for that
// process alone. The child's dialog text, or a line saying why the case could not be made.
std::string message_in_child(const fs::path& data, const std::function<std::string()>& prepare) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text = prepare();
    if (text.empty()) {
      auto disk = halvard::check_data_disk(data, 1);
      text = disk.usable ? "usable" : halvard::data_disk_message(disk);
    } else {
      text = "could not make the case: " + text;
    }
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Root may write anywhere: the check runs as an unprivileged user then, which the folder (mode
// 0555) lets read but not write.
std::string as_a_user_who_may_not_write() {
  if (::geteuid() != 0) return {};
  if (::setgroups(0, nullptr) != 0) return system_error_text("setgroups");
  if (::setresgid(65534, 65534, 65534) != 0) return system_error_text("setresgid");
  if (::setresuid(65534, 65534, 65534) != 0) return system_error_text("setresuid");
  return {};
}

bool write_text(const char* file, const std::string& text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The folder bound read-only onto itself in a mount namespace of this process alone (root makes
// one directly; another user makes it inside a user namespace of its own).
std::function<std::string()> mounted_read_only(const fs::path& folder) {
  return [folder] {
    if (::unshare(CLONE_NEWNS) != 0) {
      uid_t uid = ::geteuid();
      gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return system_error_text("unshare");
      if (!write_text("/proc/self/setgroups", "deny") ||
          !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return system_error_text("user namespace maps");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return system_error_text("mount private");
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return system_error_text("bind");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return system_error_text("remount read-only");
    return std::string();
  };
}

// Each cause of an unusable data folder gets a text that names it, so that the user knows what to
// do; a folder that cannot be written is not a full disk.
TEST_F(PageStorageTest, EachCauseOfAnUnusableDataFolderHasItsOwnText) {
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  // Readable by the unprivileged user the permission case runs as.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  struct Case {
    const char* name;
    fs::perms mode;
    std::function<std::string()> prepare;
    std::string message;
  };
  const fs::perms readable_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {
      {"no permission", readable_only, as_a_user_who_may_not_write,
       "没有写入数据目录的权限（" + data.string() + "），请检查该目录的权限后再启动 Corvela"},
      {"read-only mount", fs::perms::owner_all, mounted_read_only(data),
       "数据目录所在的文件系统是只读的（" + data.string() + "），请将其以可写方式挂载后再启动 Corvela"},
      {"writable", fs::perms::owner_all, [] { return std::string(); }, "usable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(data, c.mode);
    EXPECT_EQ(message_in_child(data, c.prepare), c.message);
    EXPECT_TRUE(fs::is_empty(data)) << "the probe stayed";
  }
  fs::permissions(data, fs::perms::owner_all);
}

TEST(DataDiskMessage, NamesWholeMegabytesLeft) {
  halvard::DataDisk disk;
  disk.cause = halvard::DataDiskCause::no_space;
  for (auto [bytes, text] :
       {std::pair<std::uint64_t, const char*>{0, "0"}, {(5ull << 20) + 1, "5"}, {63ull << 20, "63"}}) {
    disk.free_bytes = bytes;
    EXPECT_EQ(halvard::data_disk_message(disk),
              std::string("数据目录所在磁盘空间不足（剩余 ") + text + " MB），请释放空间后再启动 Corvela");
  }
}

}  // namespace
