// The SQL engine on a real database file: names, refusals, binding, rows, ordering, result codes,
// damage met while open, and a damaged file kept aside for a fresh one with what still reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "shell/plugins/sql_engine.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using shell::plugins::SqlEngine;

class SqlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = stdfs::temp_directory_path() / ("corvela-sql-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(folder_);
    engine_ = std::make_unique<SqlEngine>(folder_ / "config", runtime_);
    ASSERT_TRUE(engine_->load("sqlite:test.db"));
  }
  void TearDown() override {
    engine_.reset();
    stdfs::remove_all(folder_);
  }

  shell::Result<json> run(bool want_rows, const std::string& query, json values = json::array()) {
    auto answer = std::make_shared<std::promise<shell::Result<json>>>();
    auto future = answer->get_future();
    auto done = [answer](shell::Result<json> r) { answer->set_value(std::move(r)); };
    engine_->run("sqlite:test.db", query, std::move(values), want_rows, done);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return shell::error("timed out");
    return future.get();
  }
  json rows(const std::string& query, json values = json::array()) {
    auto r = run(true, query, std::move(values));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  shell::Result<json> set_aside(const std::string& name = "sqlite:test.db") {
    auto answer = std::make_shared<std::promise<shell::Result<json>>>();
    auto future = answer->get_future();
    engine_->set_aside(name, [answer](shell::Result<json> r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return shell::error("timed out");
    return future.get();
  }

  shell::Runtime runtime_{4};
  stdfs::path folder_;
  std::unique_ptr<SqlEngine> engine_;
};

std::string file_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a database file with SQLite itself, past the engine: the answer of `query`'s first column
// in its first row, or SQLite's error text.
std::string read_with_sqlite(const stdfs::path& file, const char* query) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
      out = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

TEST(SqlNames, OnlyPlainFileNamesInsideTheFolder) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"sqlite:halvard.db", true}, {"sqlite:a.b.db", true},        {"halvard.db", false},
      {"sqlite:", false},          {"sqlite:../x.db", false},      {"sqlite:a/b.db", false},
      {"sqlite:/etc/x.db", false}, {"sqlite:a\\b.db", false},      {"sqlite:..", false},
      {"sqlite:.", false},         {"sqlite:x..db", false},        {"sqlite:file:x.db", false},
      {"sqlite::memory:", false},  {"postgres:halvard.db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::plugins::sqlite_file_name(c.name).ok(), c.ok) << c.name;
}

TEST_F(SqlEngineTest, DatabaseFileLivesInTheFolderAndLoadIsIdempotent) {
  EXPECT_TRUE(stdfs::exists(folder_ / "config" / "test.db"));
  ASSERT_TRUE(run(false, "CREATE TABLE t (v)"));
  ASSERT_TRUE(engine_->load("sqlite:test.db"));  // same connection: the table is there
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t")[0]["n"], 0);
  auto refused = engine_->load("sqlite:../escape.db");
  EXPECT_FALSE(refused);
  EXPECT_FALSE(stdfs::exists(folder_ / "escape.db"));
}

TEST_F(SqlEngineTest, StatementsThatReachOtherFilesAreRefused) {
  const stdfs::path other = folder_ / "other.db";
  const std::string statements[] = {
      "ATTACH DATABASE '" + other.string() + "' AS other",
      "DETACH DATABASE main",
      "VACUUM INTO '" + other.string() + "'",
      "SELECT load_extension('libm.so.6')",
  };
  for (const auto& s : statements) {
    auto r = run(false, s);
    EXPECT_FALSE(r) << s;
    EXPECT_FALSE(stdfs::exists(other)) << s;
  }
  EXPECT_EQ(run(false, statements[0]).error(), "ATTACH and DETACH are not allowed");
  // The connection stays usable afterwards.
  EXPECT_TRUE(run(false, "CREATE TABLE ok (v)"));
}

TEST_F(SqlEngineTest, NumberedPlaceholdersBindByNumber) {
  ASSERT_TRUE(run(false, "CREATE TABLE t (a, b, c)"));
  // $2 appears twice and binds one value; the order in the text does not matter.
  auto r = run(false, "INSERT INTO t (a, b, c) VALUES ($2, $1, $2)", json::array({"first", "second"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["rowsAffected"], 1);
  EXPECT_EQ((*r)["lastInsertId"], 1);
  EXPECT_EQ(rows("SELECT a, b, c FROM t WHERE c = $1", json::array({"second"})),
            json::parse(R"([{"a":"second","b":"first","c":"second"}])"));
  auto missing = run(true, "SELECT $3", json::array({1, 2}));
  EXPECT_FALSE(missing);
}

TEST_F(SqlEngineTest, JsonValuesRoundTripThroughSqliteTypes) {
  ASSERT_TRUE(run(false, "CREATE TABLE v (x)"));
  struct Case {
    json in;
    json out;
    const char* type;
  } cases[] = {
      {nullptr, nullptr, "null"},
      {true, 1, "integer"},
      {false, 0, "integer"},
      {42, 42, "integer"},
      {-7, -7, "integer"},
      {9007199254740993LL, 9007199254740993LL, "integer"},
      {1.5, 1.5, "real"},
      {"中文 text", "中文 text", "text"},
      {"", "", "text"},
      {json::array({"a", 1}), R"(["a",1])", "text"},
      {json{{"k", 1}}, R"({"k":1})", "text"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(false, "DELETE FROM v"));
    ASSERT_TRUE(run(false, "INSERT INTO v (x) VALUES ($1)", json::array({c.in})));
    auto got = rows("SELECT x, typeof(x) AS t FROM v");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["x"], c.out) << c.in.dump();
    EXPECT_EQ(got[0]["t"], c.type) << c.in.dump();
  }
}

TEST_F(SqlEngineTest, RowsAreRecordsKeyedByColumnName) {
  ASSERT_TRUE(run(false, "CREATE TABLE images (id TEXT, user_id TEXT, size INTEGER, note TEXT)"));
  ASSERT_TRUE(run(false, "INSERT INTO images VALUES ('img-1', 'u1', 10, NULL), ('img-2', 'u2', 20, 'x')"));
  EXPECT_EQ(rows("SELECT * FROM images WHERE user_id = $1", json::array({"u1"})),
            json::parse(R"([{"id":"img-1","user_id":"u1","size":10,"note":null}])"));
  EXPECT_EQ(rows("SELECT * FROM images WHERE user_id = $1", json::array({"nobody"})), json::array());
}

// Stores send writes without waiting and read right after: every caller must see its own writes,
// whatever the other threads do meanwhile.
TEST_F(SqlEngineTest, CallOrderIsKeptUnderInterleavedCallsFromSeveralThreads) {
  ASSERT_TRUE(run(false, "CREATE TABLE log (who INTEGER, seq INTEGER)"));
  constexpr int kThreads = 6, kSteps = 40;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::future<shell::Result<json>>>> reads(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        engine_->run("sqlite:test.db", "INSERT INTO log VALUES ($1, $2)", json::array({t, i}), /*want_rows=*/false,
                     [](auto) {});
        auto answer = std::make_shared<std::promise<shell::Result<json>>>();
        reads[t].push_back(answer->get_future());
        engine_->run("sqlite:test.db", "SELECT count(*) AS n, max(seq) AS last FROM log WHERE who = $1",
                     json::array({t}), /*want_rows=*/true,
                     [answer](shell::Result<json> r) { answer->set_value(std::move(r)); });
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSteps; ++i) {
      auto& f = reads[t][i];
      ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      auto r = f.get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)[0]["n"], i + 1) << "thread " << t;
      EXPECT_EQ((*r)[0]["last"], i) << "thread " << t;
    }
  }
}

TEST_F(SqlEngineTest, CloseRunsQueuedStatementsFirstAndLoadReopens) {
  ASSERT_TRUE(run(false, "CREATE TABLE t (v)"));
  auto answer = std::make_shared<std::promise<bool>>();
  engine_->run("sqlite:test.db", "INSERT INTO t VALUES (1)", json::array(), /*want_rows=*/false,
               [answer](shell::Result<json> r) { answer->set_value(r.ok()); });
  EXPECT_TRUE(engine_->close("sqlite:test.db"));
  EXPECT_TRUE(answer->get_future().get());
  EXPECT_FALSE(engine_->close("sqlite:test.db"));
  auto after_close = run(true, "SELECT 1");
  EXPECT_FALSE(after_close);
  ASSERT_TRUE(engine_->load("sqlite:test.db"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t")[0]["n"], 1);
}

// Each row of `query`'s first column until SQLite fails (a damaged page) or the rows end, read from
// the file with SQLite itself, past the engine, as SQLite's own dump reads a damaged file.
std::vector<std::string> rows_until_failure(const stdfs::path& file, const std::string& query) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// The ids of `table`'s rows 1 to `last` that SQLite still reads from `file`, each looked up alone.
std::set<std::string> readable_ids(const stdfs::path& file, const std::string& table, int last) {
  std::set<std::string> ids;
  for (int rowid = 1; rowid <= last; ++rowid)
    for (const auto& id :
         rows_until_failure(file, "SELECT id FROM " + table + " WHERE rowid = " + std::to_string(rowid)))
      ids.insert(id);
  return ids;
}

// Overwrites page `page` (numbered from 1) of `file` with random bytes that no page starts with.
void overwrite_page(const stdfs::path& file, int page, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(4096, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  bytes[0] = '\x7f';  // no page type
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(page - 1) * 4096);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An image table as the libraries keep one, with `count` rows and the index on the user.
constexpr const char* kImages =
    "CREATE TABLE images (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL); "
    "CREATE INDEX idx_images_user_id ON images(user_id); "
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
    "INSERT INTO images SELECT 'img-' || i, '7', printf('%.300c', 'n') FROM n; "
    "CREATE TABLE tags (v TEXT); INSERT INTO tags VALUES ('a'), ('b'), ('c')";

TEST_F(SqlEngineTest, ADamagedFileIsKeptAsideWithoutItsJournalAndAFreshDatabaseServesWhatStillReads) {
  const stdfs::path config = folder_ / "config";
  ASSERT_TRUE(
      run(false,
          "CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
          "INSERT INTO t SELECT printf('%.300c', 'x') FROM n"));
  ASSERT_TRUE(engine_->close("sqlite:test.db"));
  // A crash or a full disk cut the file short.
  stdfs::resize_file(config / "test.db", stdfs::file_size(config / "test.db") / 2);
  const std::string damaged = file_bytes(config / "test.db");
  const auto readable = rows_until_failure(config / "test.db", "SELECT v FROM t");
  ASSERT_GT(readable.size(), 0u);
  ASSERT_LT(readable.size(), 200u);
  ASSERT_TRUE(engine_->load("sqlite:test.db"));
  auto check = run(true, "PRAGMA quick_check");
  ASSERT_FALSE(check.ok() && (*check)[0].begin().value() == "ok") << "the cut file still reads as sound";
  // A journal beside it must not meet the fresh database: SQLite would roll it back into it.
  std::ofstream(config / "test.db-journal") << "journal of the damaged file";

  auto kept = set_aside();
  ASSERT_TRUE(kept) << kept.error();
  const std::string name = (*kept)["file"].get<std::string>();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(test\.db\.damaged-\d{8}-\d{6})"))) << name;
  EXPECT_EQ(file_bytes(config / name), damaged) << "the kept file is only read";
  // SQLite's check before the move found the journal not worth rolling back and dropped it; a
  // journal that stays goes with the kept file.
  EXPECT_FALSE(stdfs::exists(config / "test.db-journal"));

  // The same name now serves a fresh database with the rows that still read, read back past the engine.
  EXPECT_EQ((*kept)["kept"], readable.size());
  EXPECT_LE((*kept)["kept"].get<int>() + (*kept)["lost"].get<int>(), 200) << "a zeroed cell is no row";
  EXPECT_EQ(rows_until_failure(config / "test.db", "SELECT v FROM t"), readable);
  EXPECT_EQ(rows("PRAGMA quick_check")[0]["quick_check"], "ok");
  ASSERT_TRUE(run(false, "INSERT INTO t VALUES ('new')"));
  EXPECT_EQ(read_with_sqlite(config / "test.db", "SELECT v FROM t ORDER BY rowid DESC LIMIT 1"), "new");

  // Damaged again within the same second, it takes the next free name.
  ASSERT_TRUE(engine_->close("sqlite:test.db"));
  stdfs::resize_file(config / "test.db", 1000);
  ASSERT_TRUE(engine_->load("sqlite:test.db"));
  auto again = set_aside();
  ASSERT_TRUE(again) << again.error();
  const std::string second = (*again)["file"].get<std::string>();
  if (second.substr(0, name.size()) == name) {
    EXPECT_EQ(second, name + "-2");
  }
  EXPECT_EQ(file_bytes(config / second).size(), 1000u);
}

TEST_F(SqlEngineTest, DamagedPagesLoseOnlyTheirRowsAndTheCountsSaySo) {
  const stdfs::path config = folder_ / "config";
  ASSERT_TRUE(run(false, kImages));
  // Two leaves of the table in its middle: a scan from either end stops at one of them.
  auto leaves = rows("SELECT pageno FROM dbstat WHERE name = 'images' AND pagetype = 'leaf' ORDER BY pageno");
  ASSERT_GE(leaves.size(), 8u);
  ASSERT_TRUE(engine_->close("sqlite:test.db"));
  overwrite_page(config / "test.db", leaves[2]["pageno"].get<int>(), 1);
  overwrite_page(config / "test.db", leaves[5]["pageno"].get<int>(), 2);
  const auto readable = readable_ids(config / "test.db", "images", 300);
  ASSERT_LT(readable.size(), 300u);
  ASSERT_GT(readable.size(), 200u);

  ASSERT_TRUE(engine_->load("sqlite:test.db"));
  auto kept = set_aside();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["kept"], readable.size() + 3);
  EXPECT_EQ((*kept)["lost"], 300 - readable.size());
  const auto fresh = rows_until_failure(config / "test.db", "SELECT id FROM images");
  EXPECT_EQ(std::set<std::string>(fresh.begin(), fresh.end()), readable) << "the rows between the damaged pages too";
  EXPECT_EQ(rows_until_failure(config / "test.db", "SELECT group_concat(v) FROM tags"),
            std::vector<std::string>{"a,b,c"});
  // Under their rowids, as the tables made them (the index is made again by its owner).
  EXPECT_EQ(read_with_sqlite(config / "test.db", "SELECT id FROM images WHERE rowid = 300"), "img-300");
  EXPECT_EQ(read_with_sqlite(config / "test.db", "SELECT sql FROM sqlite_master WHERE name = 'images'"),
            "CREATE TABLE images (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL)");
}

TEST_F(SqlEngineTest, DamageDoneWhileTheDatabaseIsOpenIsMetByTheNextWriteAndCarriesItsCode) {
  const stdfs::path config = folder_ / "config";
  ASSERT_TRUE(run(false, kImages));
  // The last leaf, where the next row goes, read by the engine just before.
  auto leaves = rows("SELECT pageno FROM dbstat WHERE name = 'images' AND pagetype = 'leaf' ORDER BY pageno DESC");
  ASSERT_EQ(rows("SELECT count(*) AS n FROM images")[0]["n"], 300);
  overwrite_page(config / "test.db", leaves[0]["pageno"].get<int>(), 3);

  auto write = run(false, "INSERT INTO images VALUES ('img-new', '7', 'new')");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.code(), "SQLITE_CORRUPT") << write.error();
}

TEST_F(SqlEngineTest, FailuresCarrySqlitesResultCodeByName) {
  ASSERT_TRUE(run(false, "CREATE TABLE u (v UNIQUE); INSERT INTO u VALUES (1)"));
  struct Case {
    const char* query;
    const char* code;
  } cases[] = {
      {"INSERT INTO u VALUES (1)", "SQLITE_CONSTRAINT"},
      {"SELECT * FROM nowhere", "SQLITE_ERROR"},
      {"ATTACH DATABASE 'x.db' AS x", "SQLITE_AUTH"},
  };
  for (const auto& c : cases) {
    auto r = run(false, c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.code(), c.code) << c.query << ": " << r.error();
  }
  EXPECT_EQ(shell::plugins::sqlite_code_name(SQLITE_CORRUPT_INDEX), "SQLITE_CORRUPT");
  EXPECT_EQ(shell::plugins::sqlite_code_name(SQLITE_NOTADB), "SQLITE_NOTADB");
}

TEST_F(SqlEngineTest, ASoundDatabaseIsNotSetAsideAndQueuedStatementsRunFirst) {
  ASSERT_TRUE(run(false, "CREATE TABLE t (v)"));
  auto queued = std::make_shared<std::promise<bool>>();
  engine_->run("sqlite:test.db", "INSERT INTO t VALUES (1)", json::array(), /*want_rows=*/false,
               [queued](shell::Result<json> r) { queued->set_value(r.ok()); });
  auto refused = set_aside();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "数据库完好，未移走");
  EXPECT_TRUE(queued->get_future().get());
  for (const auto& entry : stdfs::directory_iterator(folder_ / "config"))
    EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
  EXPECT_EQ(read_with_sqlite(folder_ / "config" / "test.db", "SELECT count(*) FROM t"), "1");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t")[0]["n"], 1);
  EXPECT_FALSE(set_aside("sqlite:other.db"));
}

}  // namespace
