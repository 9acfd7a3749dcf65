// The SQLite connections behind the SQL plug-in: opening, the ordered statement queue per
// database, binding, rows, the authorizer that keeps statements inside their file, and a damaged
// file kept aside for a fresh one that holds what still reads of it.
#include "sql_engine.hpp"

#include <sqlite3.h>

#include <cmath>
#include <ctime>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "shell/gobject_ptr.hpp"
#include "sql_salvage.hpp"

namespace shell::plugins {

namespace {

namespace stdfs = std::filesystem;

using Database = UniqueHandle<sqlite3, sqlite3_close_v2>;
using Statement = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;

constexpr const char* kPrefix = "sqlite:";

struct Refusal {
  std::string message;
};

// Statements may not reach other files: ATTACH and DETACH (VACUUM INTO is reported as an ATTACH
// of its target) and the SQL function that loads extensions are refused.
int authorize(void* data, int action, const char*, const char* b, const char*, const char*) {
  auto* refusal = static_cast<Refusal*>(data);
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
    refusal->message = "ATTACH and DETACH are not allowed";
    return SQLITE_DENY;
  }
  if (action == SQLITE_FUNCTION && b && sqlite3_stricmp(b, "load_extension") == 0) {
    refusal->message = "loading extensions is not allowed";
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

Result<void> bind_value(sqlite3_stmt* stmt, int index, const nlohmann::json& v) {
  int rc;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case nlohmann::json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case nlohmann::json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      rc = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u))
               : sqlite3_bind_double(stmt, index, static_cast<double>(u));
      break;
    }
    case nlohmann::json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case nlohmann::json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: {
      // Lists and records are stored as their JSON text.
      std::string text = v.dump();
      rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  if (rc != SQLITE_OK) return error(sqlite3_errstr(rc), sqlite_code_name(rc));
  return {};
}

// "$3", "?3", ":3" and "@3" all name the third value, however often they appear in the
// statement (SQLite gives one name one parameter index). A bare "?" takes its position.
Result<void> bind_all(sqlite3_stmt* stmt, const nlohmann::json& values) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    size_t number = static_cast<size_t>(i);
    if (name) {
      std::string digits(name + 1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return error(std::string("unsupported placeholder ") + name + ": use numbered placeholders ($1, $2, ...)");
      number = std::stoul(digits);
    }
    if (number == 0 || number > values.size())
      return error("placeholder $" + std::to_string(number) + " has no value (" + std::to_string(values.size()) +
                   " given)");
    if (auto bound = bind_value(stmt, i, values[number - 1]); !bound) return bound;
  }
  return {};
}

nlohmann::json column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, col);
      return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
      int size = sqlite3_column_bytes(stmt, col);
      nlohmann::json bytes = nlohmann::json::array();
      for (int i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

Result<Database> open_file(const std::string& path) {
  Database db;
  int rc = sqlite3_open_v2(path.c_str(), out_ptr(db),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) return error(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc), sqlite_code_name(rc));
  return db;
}

// The files SQLite keeps beside a database, named by their suffix; a fresh database must not find
// the old one's: a journal left there would be rolled back into it.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

stdfs::path with_suffix(stdfs::path path, const std::string& suffix) {
  path += suffix;
  return path;
}

// "<file>.damaged-<YYYYMMDD-HHMMSS>" in local time; "-2", "-3"... when that name is taken.
stdfs::path free_damaged_name(const stdfs::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const stdfs::path base = with_suffix(file, std::string(".damaged-") + stamp);
  stdfs::path candidate = base;
  std::error_code ec;
  for (int n = 2; stdfs::exists(candidate, ec) || stdfs::exists(with_suffix(candidate, "-journal"), ec); ++n)
    candidate = with_suffix(base, "-" + std::to_string(n));
  return candidate;
}

// Moves `file` and its journals to a free damaged name; the name, or why nothing was moved. Once the
// file itself has moved, a journal that cannot follow is removed.
Result<stdfs::path> move_aside(const stdfs::path& file) {
  const stdfs::path target = free_damaged_name(file);
  std::error_code ec;
  stdfs::rename(file, target, ec);
  if (ec) return error("failed to move " + file.string() + " aside: " + ec.message());
  for (const char* suffix : kJournalSuffixes) {
    const stdfs::path journal = with_suffix(file, suffix);
    if (!stdfs::exists(journal, ec)) continue;
    stdfs::rename(journal, with_suffix(target, suffix), ec);
    if (ec && !stdfs::remove(journal, ec))
      return error("failed to move " + journal.string() + " aside: " + ec.message());
  }
  return target;
}

// The verdict of SQLite's quick check: none when the database is sound, else what is wrong; an
// error when the check itself could not run to its end for another cause than damage.
Result<std::optional<std::string>> damage_of(sqlite3* db) {
  Statement check;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, out_ptr(check), nullptr);
  std::string found;
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
      const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
      if (line && std::string_view(line) != "ok") found += (found.empty() ? "" : "; ") + std::string(line);
    }
  }
  if (rc == SQLITE_DONE) return found.empty() ? std::nullopt : std::optional<std::string>(found);
  int primary = sqlite3_extended_errcode(db) & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return std::optional<std::string>(sqlite3_errmsg(db));
  return error(sqlite3_errmsg(db), sqlite_code_name(sqlite3_extended_errcode(db)));
}

}  // namespace

std::string sqlite_code_name(int rc) {
  static constexpr const char* kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT",   "SQLITE_BUSY",
      "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",   "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY",   "SQLITE_SCHEMA",
      "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",   "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE",      "SQLITE_NOTADB",   "SQLITE_NOTICE",    "SQLITE_WARNING",
  };
  const int primary = rc & 0xff;
  if (primary >= 0 && primary < static_cast<int>(std::size(kNames))) return kNames[primary];
  return "SQLITE_" + std::to_string(primary);
}

Result<std::string> sqlite_file_name(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return error("invalid database name " + name + ": expected sqlite:<file name>");
  std::string file = name.substr(std::char_traits<char>::length(kPrefix));
  bool plain = !file.empty() && file.find_first_of("/\\:") == std::string::npos &&
               file.find("..") == std::string::npos && file.find('\0') == std::string::npos && file != ".";
  if (!plain) return error("invalid database name " + name + ": a plain file name is required");
  return file;
}

class SqlEngine::Connection {
 public:
  Connection(Database db, stdfs::path path, Runtime& runtime) : path_(std::move(path)), runtime_(runtime) {
    use(std::move(db));
  }

  // Jobs run one at a time, in submission order, on the growing pool: a locked database keeps a
  // job waiting up to the busy time-out, which must not hold a command worker.
  void submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    (void)runtime_.spawn_blocking([self = self_.lock()] {
      if (self) self->drain();
    });
  }

  Result<nlohmann::json> run(const std::string& query, const nlohmann::json& values, bool want_rows) {
    if (!db_) return error("database " + path_.filename().string() + " is not open");
    // SQLite keeps the pages it read while the file's change counter stays the same, and damage
    // done to the file (a failing disk, another program) leaves that counter alone: without this,
    // a write would go on over pages that no longer hold what the connection remembers.
    sqlite3_db_release_memory(db_.get());
    nlohmann::json rows = nlohmann::json::array();
    long long changes = 0;
    const char* rest = query.c_str();
    const char* end = rest + query.size();
    while (rest < end) {
      Statement statement;
      refusal_.message.clear();
      int rc = sqlite3_prepare_v2(db_.get(), rest, static_cast<int>(end - rest), out_ptr(statement), &rest);
      if (rc != SQLITE_OK) return failure();
      if (!statement) continue;  // only white space or a comment
      sqlite3_stmt* stmt = statement.get();
      if (auto bound = bind_all(stmt, values); !bound) return error(bound.error(), bound.code());
      int columns = sqlite3_column_count(stmt);
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!want_rows) continue;
        nlohmann::json row = nlohmann::json::object();
        for (int c = 0; c < columns; ++c) row[sqlite3_column_name(stmt, c)] = column_value(stmt, c);
        rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) return failure();
      changes += sqlite3_changes64(db_.get());
    }
    if (want_rows) return rows;
    return nlohmann::json{{"lastInsertId", sqlite3_last_insert_rowid(db_.get())}, {"rowsAffected", changes}};
  }

  // Runs in the queue, so that no statement of the page meets the connection half replaced.
  Result<nlohmann::json> set_aside() {
    if (!db_) return error("database " + path_.filename().string() + " is not open");
    // Only SQLite's own verdict moves a library: a failure the page took for damage must not.
    sqlite3_db_release_memory(db_.get());
    auto damage = damage_of(db_.get());
    if (!damage) return error("the database could not be checked: " + damage.error(), damage.code());
    if (!*damage) return error(kSoundDatabase);
    db_.reset();
    auto moved = move_aside(path_);
    if (!moved) {
      // Nothing moved: the page goes on with the file it had.
      if (auto reopened = open_file(path_.string()); reopened) use(std::move(*reopened));
      return error(moved.error());
    }
    auto fresh = open_file(path_.string());
    if (!fresh)
      return error("failed to open a fresh " + path_.filename().string() + ": " + fresh.error(), fresh.code());
    use(std::move(*fresh));
    const Salvage salvaged = salvage_rows(*moved, db_.get());
    return nlohmann::json{{"file", moved->filename().string()}, {"kept", salvaged.kept}, {"lost", salvaged.lost}};
  }

  std::weak_ptr<Connection> self_;

 private:
  void use(Database db) {
    db_ = std::move(db);
    sqlite3_set_authorizer(db_.get(), authorize, &refusal_);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db_.get(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(db_.get(), 5000);
  }

  Error failure() const {
    const std::string code = sqlite_code_name(sqlite3_extended_errcode(db_.get()));
    return error(refusal_.message.empty() ? std::string(sqlite3_errmsg(db_.get())) : refusal_.message, code);
  }

  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  Database db_;
  stdfs::path path_;
  Runtime& runtime_;
  Refusal refusal_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

SqlEngine::SqlEngine(std::filesystem::path folder, Runtime& runtime) : folder_(std::move(folder)), runtime_(runtime) {}

SqlEngine::~SqlEngine() = default;

Result<std::string> SqlEngine::load(const std::string& name) {
  auto file = sqlite_file_name(name);
  if (!file) return error(file.error());
  std::lock_guard lock(mu_);
  if (open_.count(*file)) return name;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return error("failed to create the database folder " + folder_.string() + ": " + ec.message());
  const stdfs::path path = folder_ / *file;
  auto db = open_file(path.string());
  if (!db) return error("failed to open database " + name + ": " + db.error(), db.code());
  auto connection = std::make_shared<Connection>(std::move(*db), path, runtime_);
  connection->self_ = connection;
  open_[*file] = std::move(connection);
  return name;
}

std::shared_ptr<SqlEngine::Connection> SqlEngine::find(const std::string& name) {
  auto file = sqlite_file_name(name);
  if (!file) return nullptr;
  std::lock_guard lock(mu_);
  auto it = open_.find(*file);
  return it == open_.end() ? nullptr : it->second;
}

void SqlEngine::run(const std::string& name, std::string query, nlohmann::json values, bool want_rows, Done done) {
  auto connection = find(name);
  if (!connection) return done(error("database " + name + " not loaded"));
  if (!values.is_array()) values = nlohmann::json::array();
  connection->submit([connection, query = std::move(query), values = std::move(values), want_rows,
                      done = std::move(done)] { done(connection->run(query, values, want_rows)); });
}

void SqlEngine::set_aside(const std::string& name, Done done) {
  auto connection = find(name);
  if (!connection) return done(error("database " + name + " not loaded"));
  connection->submit([connection, done = std::move(done)] { done(connection->set_aside()); });
}

bool SqlEngine::close(const std::string& name) {
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard lock(mu_);
    if (name.empty()) {
      for (auto& [file, c] : open_) closing.push_back(c);
      open_.clear();
    } else {
      auto file = sqlite_file_name(name);
      if (!file) return false;
      auto it = open_.find(*file);
      if (it == open_.end()) return false;
      closing.push_back(it->second);
      open_.erase(it);
    }
  }
  // The connection closes when its last queued statement has run and dropped its reference.
  for (auto& c : closing) c->submit([keep = c] {});
  return true;
}

}  // namespace shell::plugins
