// Salvage of a damaged database, row by row. A damaged page stops a scan of its table where it
// lies, so each table is read forwards and backwards, its rowids are also taken from every index
// that still reads, and the rows between are looked up one by one.
#include "sql_salvage.hpp"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "shell/glib_ptr.hpp"

namespace shell::plugins {

namespace {

using SalvageDatabase = UniqueHandle<sqlite3, sqlite3_close_v2>;
using SalvageStatement = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;

// Rowids further apart than this are not looked up one by one: only those an index names are.
constexpr sqlite3_int64 kMostLookups = 200000;

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A file: URI under which SQLite reads `path` as it is: no lock, and no journal applied to it.
std::string immutable_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

SalvageStatement prepare(sqlite3* db, const std::string& sql) {
  SalvageStatement statement;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), out_ptr(statement), nullptr) != SQLITE_OK)
    return {};
  return statement;
}

std::string text_column(sqlite3_stmt* stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

struct Table {
  std::string name;
  std::string sql;
  bool rowid = true;
};

// The ordinary tables of the main schema, in the order they were made; none when the schema does
// not read.
std::vector<Table> tables_of(sqlite3* db) {
  std::vector<Table> tables;
  auto list = prepare(db, "PRAGMA main.table_list");
  auto sql = prepare(db, "SELECT sql FROM main.sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!list || !sql) return tables;
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    Table table{text_column(list.get(), 1), {}, sqlite3_column_int(list.get(), 4) == 0};
    if (text_column(list.get(), 2) != "table" || table.name.rfind("sqlite_", 0) == 0) continue;
    sqlite3_reset(sql.get());
    sqlite3_bind_text(sql.get(), 1, table.name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(sql.get()) != SQLITE_ROW) continue;
    table.sql = text_column(sql.get(), 0);
    tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<std::string> indexes_of(sqlite3* db, const std::string& table) {
  std::vector<std::string> names;
  auto list = prepare(db, "SELECT name FROM main.sqlite_schema WHERE type = 'index' AND tbl_name = ?1");
  if (!list) return names;
  sqlite3_bind_text(list.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(list.get()) == SQLITE_ROW) names.push_back(text_column(list.get(), 0));
  return names;
}

// One table's rows on their way into the fresh database.
class TableCopy {
 public:
  TableCopy(sqlite3* from, sqlite3* into, const Table& table) : from_(from), into_(into), table_(table) {}

  // Creates the table in the fresh database; false when its statement is not one that makes a table.
  bool create() {
    // The statement comes from the damaged file: only the first statement of its text runs, and only
    // when it makes a table.
    if (sqlite3_strnicmp(table_.sql.c_str(), "CREATE TABLE", 12) != 0) return false;
    auto create = prepare(into_, table_.sql);
    return create && sqlite3_step(create.get()) == SQLITE_DONE;
  }

  Salvage copy() {
    if (!table_.rowid) {
      // Without rowids a damaged page ends what can be found: the rows before it.
      scan("SELECT * FROM " + quoted(table_.name), /*with_rowid=*/false, 0);
      return {stored_, failed_};
    }
    const std::string rows = "SELECT rowid, * FROM " + quoted(table_.name);
    scan(rows + " ORDER BY rowid", true, +1);
    scan(rows + " ORDER BY rowid DESC", true, -1);
    for (const auto& index : indexes_of(from_, table_.name)) {
      auto ids = prepare(from_, "SELECT rowid FROM " + quoted(table_.name) + " INDEXED BY " + quoted(index));
      if (!ids) continue;
      // An entry without a rowid is a zeroed cell of a damaged page, not a row.
      while (sqlite3_step(ids.get()) == SQLITE_ROW)
        if (sqlite3_column_type(ids.get(), 0) == SQLITE_INTEGER) exist_.insert(sqlite3_column_int64(ids.get(), 0));
    }
    if (!exist_.empty()) {
      auto one = prepare(from_, rows + " WHERE rowid = ?1");
      auto look_up = [&](sqlite3_int64 id) {
        if (tried_.count(id) || !one) return;
        sqlite3_reset(one.get());
        sqlite3_bind_int64(one.get(), 1, id);
        if (sqlite3_step(one.get()) == SQLITE_ROW) take(one.get(), true);
      };
      const sqlite3_int64 first = *exist_.begin(), last = *exist_.rbegin();
      if (last - first <= kMostLookups) {
        for (sqlite3_int64 id = first; id <= last; ++id) look_up(id);
      } else {
        for (sqlite3_int64 id : std::set<sqlite3_int64>(exist_)) look_up(id);
      }
    }
    long long lost = 0;
    for (sqlite3_int64 id : exist_) lost += stored_ids_.count(id) ? 0 : 1;
    return {stored_, lost};
  }

 private:
  // Copies the rows of `query` until it ends or fails. Rowids come in the `direction` of the
  // query (+1 rising, -1 falling): a row out of that order was read from a damaged page (a zeroed
  // cell reads as rowid 0) and ends the scan there.
  void scan(const std::string& query, bool with_rowid, int direction) {
    auto rows = prepare(from_, query);
    if (!rows) return;
    bool first = true;
    sqlite3_int64 previous = 0;
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      if (with_rowid) {
        const sqlite3_int64 id = sqlite3_column_int64(rows.get(), 0);
        if (!first && (direction > 0 ? id <= previous : id >= previous)) return;
        first = false;
        previous = id;
      }
      take(rows.get(), with_rowid);
    }
  }

  void take(sqlite3_stmt* row, bool with_rowid) {
    sqlite3_int64 id = with_rowid ? sqlite3_column_int64(row, 0) : 0;
    if (with_rowid) {
      exist_.insert(id);
      if (!tried_.insert(id).second) return;
    }
    if (!insert_ && !prepare_insert(row, with_rowid)) {
      ++failed_;
      return;
    }
    sqlite3_reset(insert_.get());
    const int columns = sqlite3_column_count(row);
    for (int c = 0; c < columns; ++c) sqlite3_bind_value(insert_.get(), c + 1, sqlite3_column_value(row, c));
    if (sqlite3_step(insert_.get()) == SQLITE_DONE) {
      ++stored_;
      if (with_rowid) stored_ids_.insert(id);
    } else {
      ++failed_;
    }
  }

  bool prepare_insert(sqlite3_stmt* row, bool with_rowid) {
    const int columns = sqlite3_column_count(row);
    std::string names, values;
    for (int c = 0; c < columns; ++c) {
      names += (c ? ", " : "") + (with_rowid && c == 0 ? std::string("rowid") : quoted(sqlite3_column_name(row, c)));
      values += (c ? ", ?" : "?") + std::to_string(c + 1);
    }
    insert_ = prepare(into_, "INSERT INTO " + quoted(table_.name) + " (" + names + ") VALUES (" + values + ")");
    return static_cast<bool>(insert_);
  }

  sqlite3* from_;
  sqlite3* into_;
  const Table& table_;
  SalvageStatement insert_;
  std::set<sqlite3_int64> exist_;       ///< rowids some read shows to exist
  std::set<sqlite3_int64> tried_;       ///< rowids whose row was read
  std::set<sqlite3_int64> stored_ids_;  ///< rowids whose row is in the fresh database
  long long stored_ = 0;
  long long failed_ = 0;  ///< rows read that the fresh database did not take
};

}  // namespace

Salvage salvage_rows(const std::filesystem::path& damaged, sqlite3* fresh) {
  Salvage total;
  SalvageDatabase from;
  const std::string uri = immutable_uri(damaged);
  if (sqlite3_open_v2(uri.c_str(), out_ptr(from), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
    return total;
  sqlite3_db_config(from.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // A file shorter than its header says is refused whole, unless the schema counts as writable:
  // then SQLite reads the pages that are there (as its own dump does). The file is open read-only.
  sqlite3_exec(from.get(), "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
  sqlite3_exec(fresh, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& table : tables_of(from.get())) {
    TableCopy copy(from.get(), fresh, table);
    if (!copy.create()) continue;
    auto salvaged = copy.copy();
    total.kept += salvaged.kept;
    total.lost += salvaged.lost;
  }
  if (sqlite3_exec(fresh, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Nothing of it was stored after all.
    sqlite3_exec(fresh, "ROLLBACK", nullptr, nullptr, nullptr);
    return {0, total.kept + total.lost};
  }
  return total;
}

}  // namespace shell::plugins
