#pragma once
// SQLite databases of the page: one connection per database file, statements run in the order in
// which they were submitted, numbered placeholders bound by number, rows as records keyed by
// column name. Names are plain file names inside one folder; ATTACH, DETACH and extension loading
// are refused so that a statement cannot reach another file.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace shell::plugins {

/// The file name inside the folder for a name of the form "sqlite:<file>", or an error when the
/// name is of another form or would leave the folder.
Result<std::string> sqlite_file_name(const std::string& name);

/// The name of a SQLite result code's primary code ("SQLITE_CORRUPT" for SQLITE_CORRUPT_INDEX):
/// the code a failed statement carries to the page.
std::string sqlite_code_name(int rc);

/// What `set_aside` says of a database that SQLite finds sound.
inline constexpr const char* kSoundDatabase = "数据库完好，未移走";

class SqlEngine {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;

  SqlEngine(std::filesystem::path folder, Runtime& runtime);
  ~SqlEngine();

  /// Opens (creating it when needed) the database; a name that is already open reuses its
  /// connection. Resolves with the name.
  Result<std::string> load(const std::string& name);
  /// Queues the statements of `query` with its numbered values. `done` gets the list of rows when
  /// `want_rows` (the page's select), else {lastInsertId, rowsAffected} (its execute). A failure
  /// carries SQLite's result code by name (`sqlite_code_name`). Each statement reads the file as it
  /// is at that moment, so damage done to it meanwhile is met, not hidden by pages read before.
  void run(const std::string& name, std::string query, nlohmann::json values, bool want_rows, Done done);
  /// After the statements already queued, checks the database with SQLite's quick check and, only
  /// when SQLite finds it damaged, moves its file and journals aside, beside it as
  /// "<file>.damaged-<YYYYMMDD-HHMMSS>" (plus the journal's own suffix), and opens a fresh database
  /// under the same name holding every row of the old one that still reads (`salvage_rows`). `done`
  /// gets {file: the name the old one now has, kept, lost}; a sound database fails with
  /// kSoundDatabase and stays where it is.
  void set_aside(const std::string& name, Done done);
  /// Closes one database (or all when `name` is empty) after the statements already queued.
  /// False when the named database is not open.
  bool close(const std::string& name);

 private:
  class Connection;
  std::shared_ptr<Connection> find(const std::string& name);

  std::filesystem::path folder_;
  Runtime& runtime_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Connection>> open_;  ///< by file name
};

}  // namespace shell::plugins
