// The CAD engine download against a server on 127.0.0.1.
#include "cad_engine_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "http_test_server.hpp"
#include "support/loopback_env.hpp"
#include "support/minisign_signer.hpp"

namespace halvard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::RawRequest;
using testing::response;
using testing::send_all;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Hashes the bytes with OpenSSL's SHA-256 and spells each of the 32 digest bytes as two lowercase
// hex digits, so the result is 64 characters. It is compared with the "sha256" the download
// reports, and with the wrong digests in DigestCheck.
std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  // Two hex digits plus the terminating null; snprintf is bounded by sizeof buf, so each byte
  // writes exactly "%02x".
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

// Opened in binary mode so archive bytes and engine contents come back unchanged for exact
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One archive member. For a Link, `data` is the link's target path. `kind` picks the Unix type
// bits. `mode` holds only permission bits and defaults to 0644, so entries that give no mode are
// not executable.
struct ZipEntry {
  std::string name;
  std::string data;
  enum Kind { File, Dir, Link } kind = File;
  unsigned mode = 0644;
};

// Builds a ZIP archive in memory (through a scratch file) with Unix modes on every entry.
std::string make_zip(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
  int err = 0;
  // ZIP_TRUNCATE makes a reused scratch path, as in the loops that call this with the same
  // root_/scratch.zip, start from an empty archive.
  zip_t* za = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index;
    // Regular file unless a later branch changes it; these type bits are later OR-ed with the
    // entry's mode.
    unsigned type = S_IFREG;
    if (e.kind == ZipEntry::Dir) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = S_IFDIR;
    } else {
      // The buffer is not copied and is read only when the archive is written at zip_close, so
      // `entries` must outlive that call, which it does here.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      // ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry instead of failing the
      // add.
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A link is stored as a file whose content is its target; only the S_IFLNK type bit set
      // below marks it as a link.
      if (e.kind == ZipEntry::Link) type = S_IFLNK;
    }
    // libzip returns a negative index when adding fails.
    if (index < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    // Unix external attributes carry st_mode in the upper 16 bits. For example, a regular file
    // with mode 0755 gives (0100000 | 0755) << 16 = 0x81ED0000.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (type | e.mode) << 16);
  }
  // The archive is written to disk only here, so the scratch file has no bytes to read before this
  // call.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  // The bytes are read back and the scratch file is deleted, which leaves the name free for the
  // next call.
  std::string bytes = read_file(scratch);
  fs::remove(scratch);
  return bytes;
}

// Each test gets its own folder and a loopback HTTP server that answers by path from routes_. A
// signer's public key is set as the trusted key. download() runs download_engine against that
// folder and records every progress report in events_.
class CadEngineDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::clear_proxy_environment();
    // The process id and test name keep tests and concurrent runs apart; remove_all clears
    // anything left under the same name.
    root_ = fs::temp_directory_path() / ("corvela-cad-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Only the data folder is made, so tests can check whether the download itself creates the
    // engines folder.
    fs::create_directories(root_ / "data");
    // serve() signs with vendor_, so its packages verify against this key; the tests that replace
    // or drop the signature expect a refusal.
    options_.signing_key = vendor_.public_setting();
    // The handler runs on the server's side. It copies its route under mu_ and calls it after
    // unlocking, because handlers block on futures or poll reported(), which takes mu_ too;
    // holding the lock across the handler would deadlock the download's progress callback.
    server_ = std::make_unique<LoopbackServer>([this](const RawRequest& req, int fd, LoopbackServer& s) {
      std::function<void(int, LoopbackServer&)> handler;
      {
        std::lock_guard lock(mu_);
        // Everything from '?' on is ignored, so "/pkg/Engine.ZIP?token=abc" finds the route
        // "/pkg/Engine.ZIP".
        auto it = routes_.find(req.target.substr(0, req.target.find('?')));
        if (it != routes_.end()) handler = it->second;
      }
      // An unknown path gets a 404, which is also how a package with no ".minisig" route looks to
      // the client.
      if (handler)
        handler(fd, s);
      else
        send_all(fd, response(404, "Not Found", {}, "no such package"));
    });
  }
  void TearDown() override {
    server_->stop();
    fs::remove_all(root_);
  }

  // Serves `body` at `path`, signed by the vendor's key beside it.
  void serve(const std::string& path, std::string body) {
    // The signature covers exactly these bytes, so any other body served at the path fails
    // verification.
    serve_signature(path, vendor_.sign(body, true));
    serve_unsigned(path, std::move(body));
  }
  void serve_unsigned(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    // Assigning into the map replaces an earlier route for the same path; the body is moved into
    // the handler and sent whole on each request.
    routes_[path] = [body = std::move(body)](int fd, LoopbackServer&) {
      send_all(fd, response(200, "OK", {"Content-Type: application/octet-stream"}, body));
    };
  }
  void serve_signature(const std::string& path, std::string signature) {
    std::lock_guard lock(mu_);
    // The signature lives at the package path plus ".minisig", the name that signature_url gives.
    routes_[path + ".minisig"] = [signature = std::move(signature)](int fd, LoopbackServer&) {
      send_all(fd, response(200, "OK", {"Content-Type: text/plain"}, signature));
    };
  }
  // Gives the test control of timing and raw bytes; nothing is signed here, so callers add
  // serve_signature or expect a refusal.
  void serve_with(const std::string& path, std::function<void(int, LoopbackServer&)> handler) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(handler);
  }

  // The engines land under root_/data/engines. The callback appends under mu_ because tests may
  // read events_ while a download runs on another thread. `expected` is the optional SHA-256 to
  // check.
  shell::Result<nlohmann::json> download(const std::string& url, std::optional<std::string> expected = std::nullopt) {
    return download_engine(
        shell::Paths::fixed(root_ / "res", root_ / "data", root_ / "config"),
        [this](const nlohmann::json& p) {
          std::lock_guard lock(mu_);
          events_.push_back(p);
        },
        url, expected, options_);
  }
  // The "phase" of each recorded report, in the order the reports came.
  std::vector<std::string> phases() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e["phase"]);
    return out;
  }
  fs::path engines() const { return root_ / "data" / "engines"; }
  fs::path target() const { return engines() / "cad_engine_bridge"; }
  // Leaves a recognisable installed engine, so a failed download can be shown to leave it
  // untouched. It can be called again on an existing folder.
  void install_old_engine() {
    fs::create_directories(engines());
    std::ofstream(target()) << "old engine";
  }
  // Sorted relative paths of everything below `dir`, hidden ".part" files included. Comparing with
  // {"cad_engine_bridge"} therefore proves no temporary or staging file remained. Symlinked
  // folders are listed but not entered.
  std::vector<std::string> listing(const fs::path& dir) const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Whether the download's file holds `bytes` bytes: the client has taken what was sent so far.
  bool part_file_holds(std::uintmax_t bytes) const {
    // Either name may be in use, depending on whether the URL names an archive. The error_code
    // overload reports a missing file through `ec` instead of throwing, so the `!ec` test rejects
    // its error value.
    std::error_code ec;
    for (const char* part : {".cad_engine.zip.part", ".cad_engine.bin.part"})
      if (fs::file_size(engines() / part, ec) == bytes && !ec) return true;
    return false;
  }
  // Whether a progress report with `downloaded` bytes went out.
  bool reported(std::uint64_t downloaded) {
    // Looks for a "downloading" report whose "downloaded" equals the count; reports without the
    // field count as 0.
    std::lock_guard lock(mu_);
    return std::any_of(events_.begin(), events_.end(), [&](const nlohmann::json& e) {
      return e.value("phase", "") == "downloading" && e.value("downloaded", std::uint64_t{0}) == downloaded;
    });
  }
  // Waits for what the client did, not for a time.
  static bool eventually(const std::function<bool()>& condition) {
    // Polls every 2 ms for up to 30 s. Handlers that get false return early, and the test then
    // fails on its own assertions.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  static bool executable(const fs::path& p) {
    // Only the owner's execute bit is checked.
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
  }

  fs::path root_;
  // Guards routes_ and events_, which the server thread, the download's callback and the test body
  // all touch.
  std::mutex mu_;
  std::map<std::string, std::function<void(int, LoopbackServer&)>> routes_;
  std::vector<nlohmann::json> events_;
  std::unique_ptr<LoopbackServer> server_;
  testsupport::Signer vendor_;
  CadDownloadOptions options_;
};

// A URL of only whitespace is rejected before any filesystem or network work: no engines folder is
// made and no connection is opened.
TEST_F(CadEngineDownloadTest, BlankUrlCreatesNothing) {
  auto r = download("  \t ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载地址为空，请先配置引擎包下载地址");
  EXPECT_FALSE(fs::exists(engines()));
  EXPECT_EQ(server_->connection_count(), 0);
}

// Without a route the server answers 404. The engines folder exists by then but stays empty, and
// no progress report went out.
TEST_F(CadEngineDownloadTest, HttpErrorStatusCreatesNoFile) {
  auto r = download(server_->url("/missing.zip"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载失败，HTTP 状态: 404 Not Found");
  EXPECT_TRUE(fs::is_directory(engines()));
  EXPECT_TRUE(fs::is_empty(engines()));
  EXPECT_TRUE(events_.empty());
}

// Port 1 on the loopback address is expected to have no listener, so the request itself fails.
TEST_F(CadEngineDownloadTest, RequestThatGetsNoAnswer) {
  auto r = download("http://127.0.0.1:1/engine");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("下载请求失败: "));
}

// A path that does not name an archive is installed as the engine itself. It replaces the old one
// and becomes executable, and the result reports its path, digest and size.
TEST_F(CadEngineDownloadTest, BareExecutableReplacesTheInstalledEngine) {
  install_old_engine();
  const std::string engine = "#!/bin/sh\necho engine\n";
  serve("/cad_engine_bridge", engine);
  auto r = download(server_->url("/cad_engine_bridge"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      *r,
      (nlohmann::json{
          {"path", target().string()}, {"sha256", sha256_hex(engine)}, {"size", engine.size()}, {"success", true}}));
  EXPECT_EQ(read_file(target()), engine);
  EXPECT_TRUE(executable(target()));
  EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"});  // no .part left
  // Fast enough for no "downloading" event; the other two always come.
  EXPECT_EQ(phases(), (std::vector<std::string>{"extracting", "done"}));
  EXPECT_EQ(events_.back(), (nlohmann::json{{"phase", "done"}, {"percent", 100}, {"path", target().string()}}));
}

TEST_F(CadEngineDownloadTest, ArchiveWithTheEngineAtItsRoot) {
  install_old_engine();
  const std::string zip = make_zip(root_ / "scratch.zip", {{"cad_engine_bridge", "new engine", ZipEntry::File, 0644},
                                                           {"lib/", "", ZipEntry::Dir, 0755},
                                                           {"lib/helper.so", "helper", ZipEntry::File, 0755},
                                                           {"README.txt", "readme"}});
  // The ".ZIP" ending in upper case still counts as an archive. The engine entry has mode 0644 yet
  // must come out executable, while helper.so keeps its 0755. The reported digest is the whole
  // archive's, not the engine's.
  serve("/pkg/Engine.ZIP", zip);
  // The path decides: a query after the file name does not make it a bare executable.
  auto r = download(server_->url("/pkg/Engine.ZIP?token=abc#top"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["sha256"], sha256_hex(zip));
  EXPECT_EQ(read_file(target()), "new engine");
  EXPECT_TRUE(executable(target()));
  EXPECT_TRUE(executable(engines() / "lib" / "helper.so"));
  EXPECT_EQ(listing(engines()), (std::vector<std::string>{"README.txt", "cad_engine_bridge", "lib", "lib/helper.so"}));
}

// Extraction overlays the engines folder. Packaged files overwrite theirs, unpackaged ones such as
// plugin.so stay, and a folder whose name the package uses for a file is replaced by that file.
TEST_F(CadEngineDownloadTest, ReinstallOverwritesFilesAndKeepsOthers) {
  fs::create_directories(engines() / "lib");
  std::ofstream(engines() / "lib" / "helper.so") << "old helper";
  std::ofstream(engines() / "lib" / "plugin.so") << "kept";
  fs::create_directories(engines() / "models" / "old");  // a folder the package replaces with a file
  serve("/pkg.zip", make_zip(root_ / "scratch.zip",
                             {{"cad_engine_bridge", "v2"}, {"lib/helper.so", "new helper"}, {"models", "now a file"}}));
  auto r = download(server_->url("/pkg.zip"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(engines() / "lib" / "helper.so"), "new helper");
  EXPECT_EQ(read_file(engines() / "lib" / "plugin.so"), "kept");
  EXPECT_EQ(read_file(engines() / "models"), "now a file");
  EXPECT_EQ(read_file(target()), "v2");
}

// Only a cad_engine_bridge at the archive root counts. Without one, the old engine stays, staging
// files go, and the last report is "extracting", with no "done".
TEST_F(CadEngineDownloadTest, ArchiveWithoutTheEngineAtItsRoot) {
  install_old_engine();
  serve("/pkg.zip", make_zip(root_ / "scratch.zip", {{"bin/cad_engine_bridge", "nested engine"}}));
  auto r = download(server_->url("/pkg.zip"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "解压完成但未找到 cad_engine_bridge，请确认压缩包内含该文件");
  EXPECT_EQ(read_file(target()), "old engine");
  EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"});  // temp file and staging gone
  EXPECT_EQ(phases(), std::vector<std::string>{"extracting"});
}

// Each case pairs a valid root engine with one entry that would write outside the engines folder.
// That entry is either a path that climbs or is absolute, or a file placed under a link that
// points outside. The whole install must fail and write nothing anywhere.
TEST_F(CadEngineDownloadTest, ArchiveEntriesLeadingOutsideAreRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"parent steps", {{"cad_engine_bridge", "e"}, {"../x", "escaped"}}},
      {"deeper parent steps", {{"cad_engine_bridge", "e"}, {"a/../../../outside/x", "escaped"}}},
      {"absolute name", {{"cad_engine_bridge", "e"}, {"/" + (outside / "x").string(), "escaped"}}},
      {"link to an absolute folder",
       {{"cad_engine_bridge", "e"}, {"link", outside.string(), ZipEntry::Link, 0777}, {"link/x", "escaped"}}},
      {"link that climbs", {{"cad_engine_bridge", "e"}, {"up", "../../..", ZipEntry::Link, 0777}, {"up/x", "escaped"}}},
  };
  // The engines folder is rebuilt for each case, so a leftover from one case cannot decide the
  // next.
  for (const auto& c : cases) {
    fs::remove_all(engines());
    install_old_engine();
    serve("/bad.zip", make_zip(root_ / "scratch.zip", c.entries));
    auto r = download(server_->url("/bad.zip"));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error(), StartsWith("解压失败: ")) << c.name;
    EXPECT_EQ(read_file(target()), "old engine") << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "data" / "x")) << c.name;
    EXPECT_FALSE(fs::exists(engines() / "x")) << c.name;
    EXPECT_FALSE(fs::exists(engines() / "link")) << c.name;
  }
}

// A link whose target stays inside the package is kept as a link, and reading through it reaches
// real/cad_engine_bridge. The root engine is still needed for the install to count.
TEST_F(CadEngineDownloadTest, LinksThatStayInsideAreKept) {
  serve("/pkg.zip", make_zip(root_ / "scratch.zip", {{"real/cad_engine_bridge", "engine", ZipEntry::File, 0755},
                                                     {"current", "real", ZipEntry::Link, 0777},
                                                     {"cad_engine_bridge", "engine at root", ZipEntry::File, 0644}}));
  auto r = download(server_->url("/pkg.zip"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_symlink(engines() / "current"));
  EXPECT_EQ(read_file(engines() / "current" / "cad_engine_bridge"), "engine");
}

// The ".zip" path sends these bytes to the archive reader, which fails to parse them.
TEST_F(CadEngineDownloadTest, NotAnArchive) {
  serve("/pkg.zip", "this is not a zip file");
  auto r = download(server_->url("/pkg.zip"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("解析压缩包失败: "));
}

// The expected digest is trimmed and compared regardless of case. An empty, blank or absent value
// means no check.
TEST_F(CadEngineDownloadTest, DigestCheck) {
  const std::string engine = "engine bytes";
  const std::string digest = sha256_hex(engine);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  serve("/engine", engine);

  // The upper-case digest with blanks around it must pass like the exact one.
  for (const std::optional<std::string>& passes :
       {std::optional<std::string>("  " + upper + "\t"), std::optional<std::string>(""),
        std::optional<std::string>("   "), std::optional<std::string>()}) {
    auto r = download(server_->url("/engine"), passes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["sha256"], digest);
  }

  // A digest of the wrong length, in either direction, and 64 wrong hex digits all fail. The
  // message quotes the trimmed expectation and the actual lowercase digest, and no report at all
  // went out before the refusal.
  for (const std::string& wrong : {std::string(64, 'A'), digest.substr(1), digest + "0"}) {
    install_old_engine();
    events_.clear();
    auto r = download(server_->url("/engine"), " " + wrong + " ");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "SHA256 校验失败: 期望 " + wrong + ", 实际 " + digest);
    EXPECT_EQ(read_file(target()), "old engine");
    EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"});
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(CadEngineDownloadTest, PercentArithmetic) {
  struct Case {
    std::uint64_t downloaded, total;
    std::uint32_t percent;
  };
  // The percentage is truncated, not rounded. A total of 0 yields 0. At the end, 2^64−1 bytes of a
  // 1-byte total saturates at the largest 32-bit value instead of wrapping.
  for (const auto& c : std::vector<Case>{{29, 100, 28},  // 0.29 x 100 is just below 29 in double precision
                                         {50, 100, 50},
                                         {0, 100, 0},
                                         {100, 100, 100},
                                         {1234, 0, 0},     // no length known
                                         {300, 100, 300},  // not capped
                                         {~0ull, 1, 4294967295u}})
    EXPECT_EQ(download_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
}

// A report goes out with a piece that arrives an interval or more after the last report (or the first
// piece). Each piece is sent once the client has taken the one before (its file holds it, or it has
// reported it) and three intervals have passed since: however late the client reads, the next piece
// comes too late to share a read with the one before and late enough to be reported.
TEST_F(CadEngineDownloadTest, ProgressEventsWhileReceiving) {
  // Trace: the first 10 bytes start the interval and are not reported. The next 19 arrive 300 ms
  // later and are reported as 29 of 100, which is 28%. The last 71 come after that report and are
  // reported as 100%, and then "extracting" and "done" follow.
  options_.progress_interval = 100ms;
  serve_with("/engine", [this](int fd, LoopbackServer&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(10, 'a'));
    if (!eventually([&] { return part_file_holds(10); })) return;
    std::this_thread::sleep_for(300ms);
    send_all(fd, std::string(19, 'b'));
    if (!eventually([&] { return reported(29); })) return;
    std::this_thread::sleep_for(300ms);
    send_all(fd, std::string(71, 'c'));
  });
  // serve_with signs nothing, so the signature covers the 100 bytes the handler sends in three
  // pieces.
  serve_signature("/engine", vendor_.sign(std::string(10, 'a') + std::string(19, 'b') + std::string(71, 'c'), true));
  auto r = download(server_->url("/engine"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(phases(), (std::vector<std::string>{"downloading", "downloading", "extracting", "done"}));
  EXPECT_EQ(events_[0],
            (nlohmann::json{{"phase", "downloading"}, {"downloaded", 29}, {"total", 100}, {"percent", 28}}));
  EXPECT_EQ(events_[1],
            (nlohmann::json{{"phase", "downloading"}, {"downloaded", 100}, {"total", 100}, {"percent", 100}}));
  EXPECT_EQ(events_[2], (nlohmann::json{{"phase", "extracting"}, {"percent", 100}}));
}

// No Content-Length and "Connection: close", so the body ends when the connection closes. The
// total is reported as 0 and the percentage as 0; the first 5 bytes are unreported, and the report
// after "second" holds 5 + 6 = 11.
TEST_F(CadEngineDownloadTest, UnknownLengthGivesZeroPercent) {
  options_.progress_interval = 100ms;
  serve_with("/engine", [this](int fd, LoopbackServer&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst");
    if (!eventually([&] { return part_file_holds(5); })) return;
    std::this_thread::sleep_for(300ms);
    send_all(fd, "second");
  });
  serve_signature("/engine", vendor_.sign("firstsecond", false));
  auto r = download(server_->url("/engine"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(phases().front(), "downloading");
  EXPECT_EQ(events_[0], (nlohmann::json{{"phase", "downloading"}, {"downloaded", 11}, {"total", 0}, {"percent", 0}}));
}

// The server sends 7 of 100 promised bytes, then keeps the connection open until it is stopped.
// Only stall_timeout can end the download, and the 10 s bound shows it did so. The old engine
// survives.
TEST_F(CadEngineDownloadTest, StalledTransferIsInterrupted) {
  options_.stall_timeout = 300ms;
  install_old_engine();
  serve_with("/engine", [](int fd, LoopbackServer& s) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    s.wait_until_stopped();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = download(server_->url("/engine"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("下载中断: "));
  // This bound is far above 300 ms but well below the 30 s the handlers ever wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(read_file(target()), "old engine");
}

TEST_F(CadEngineDownloadTest, ADownloadFailingMidBodyLeavesNoPartialFile) {
  install_old_engine();
  // Both the bare and the archive download paths must remove their own ".part" file when the body
  // ends short. No signature is served, and the error is still the interruption, not a refusal.
  for (const char* path : {"/engine", "/engine.zip"}) {
    SCOPED_TRACE(path);
    // The connection closes after seven of the hundred promised bytes.
    serve_with(path, [](int fd, LoopbackServer&) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
    });
    auto r = download(server_->url(path));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("下载中断: "));
    EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"});
  }
}

// Leftover ".part" files of both kinds are removed only when no download is running, and the
// engine itself is never removed.
TEST_F(CadEngineDownloadTest, StalePartialFilesAreClearedButNeverTheEngine) {
  install_old_engine();
  for (const char* part : {".cad_engine.zip.part", ".cad_engine.bin.part"}) std::ofstream(engines() / part) << "left";
  const auto paths = shell::Paths::fixed(root_ / "res", root_ / "data", root_ / "config");

  // While a download runs, its file is its own.
  std::promise<void> release, asked;
  // A shared_future is copied into the handler so it can block until the test releases it. `asked`
  // tells the test that the request reached the server.
  std::shared_future<void> released = release.get_future().share();
  serve_with("/slow", [released, &asked](int fd, LoopbackServer&) {
    asked.set_value();
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    released.wait();
    send_all(fd, "cd");
  });
  // Runs on another thread, which blocks mid-body inside the handler until released.
  auto running = std::async(std::launch::async, [&] { return download(server_->url("/slow")); });
  asked.get_future().wait();
  // Both leftovers must survive while the download runs, including the one its bare download does
  // not use.
  remove_stale_engine_parts(paths);
  EXPECT_TRUE(fs::exists(engines() / ".cad_engine.zip.part"));
  EXPECT_TRUE(fs::exists(engines() / ".cad_engine.bin.part"));
  release.set_value();
  running.wait();

  // After the download has ended, a recreated part file is stale and gets removed.
  std::ofstream(engines() / ".cad_engine.bin.part") << "left";
  remove_stale_engine_parts(paths);
  EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"});
}

// The first download is held mid-body. The second, made once the server has seen a request, must
// be refused at once without touching the network, and the first still completes with all 8 bytes.
TEST_F(CadEngineDownloadTest, SecondDownloadWhileOneRunsIsRefused) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  serve_with("/slow", [released](int fd, LoopbackServer&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nhalf");
    released.wait();
    send_all(fd, "done");
  });
  serve_signature("/slow", vendor_.sign("halfdone", true));
  serve("/engine", "other");
  auto first = std::async(std::launch::async, [this] { return download(server_->url("/slow")); });
  while (server_->requests().empty()) std::this_thread::sleep_for(5ms);

  // Every request the server logged starts with "/slow", including "/slow.minisig", so the refused
  // call opened no connection.
  auto second = download(server_->url("/engine"));
  release.set_value();
  auto r = first.get();
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error(), HasSubstr("已有引擎下载正在进行"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(target()), "halfdone");
  // The refused call sent nothing.
  for (const auto& request : server_->requests()) EXPECT_THAT(request.target, StartsWith("/slow"));
}

// Each case installs an unsigned or wrongly signed package. All must fail with the same refusal,
// keep the old engine, leave no file behind and send no report.
TEST_F(CadEngineDownloadTest, UnsignedOrWronglySignedPackagesAreRefused) {
  const std::string engine = "#!/bin/sh\necho engine\n";
  const testsupport::Signer stranger;
  // Holds the stranger's key under the vendor's key id, so only the key itself differs from the
  // trusted one.
  testsupport::Signer stranger_with_vendor_id = stranger;
  stranger_with_vendor_id.id = vendor_.id;
  const std::string archive = make_zip(root_ / "scratch.zip", {{"cad_engine_bridge", engine, ZipEntry::File, 0755}});
  struct Case {
    const char* what;
    std::string path, body;
    std::optional<std::string> signature;  // none: no ".minisig" beside the package
  };
  const std::vector<Case> cases = {
      {"no signature", "/engine", engine, std::nullopt},
      {"signature of other bytes", "/engine", engine, vendor_.sign(engine + "x", true)},
      {"another key", "/engine", engine, stranger.sign(engine, true)},
      {"another key under the vendor's id", "/engine", engine, stranger_with_vendor_id.sign(engine, false)},
      {"not a signature", "/engine", engine, "hello"},
      {"an unsigned archive", "/engine.zip", archive, std::nullopt},
  };
  for (const auto& c : cases) {
    install_old_engine();
    events_.clear();
    {
      std::lock_guard lock(mu_);
      // Routes are cleared so a signature served for an earlier case cannot be found in this one.
      routes_.clear();
    }
    serve_unsigned(c.path, c.body);
    if (c.signature) serve_signature(c.path, *c.signature);
    auto r = download(server_->url(c.path));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), "引擎包签名校验失败，已拒绝安装") << c.what;
    EXPECT_EQ(read_file(target()), "old engine") << c.what;
    EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"}) << c.what;
    EXPECT_TRUE(events_.empty()) << c.what;
  }

  // Without a key nothing is trusted, however the package is signed.
  serve("/engine", engine);
  // With the trusted key emptied, even a package correctly signed by the vendor is refused.
  options_.signing_key.clear();
  auto r = download(server_->url("/engine"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "引擎包签名校验失败，已拒绝安装");
}

// When the signature cannot be fetched, the failure is a request failure whose cause sits inside
// full-width brackets, for example "HTTP 503". It is not the signature refusal, and the old engine
// stays in place.
TEST_F(CadEngineDownloadTest, ASignatureThatCannotBeFetchedIsAFailedRequestNotARefusal) {
  const std::string engine = "#!/bin/sh\necho engine\n";
  struct Case {
    const char* what;
    std::function<void(int, LoopbackServer&)> package, signature;  // none: served as usual
    std::string cause;                                             // named in the failure; empty: libcurl's own words
  };
  // A `package` or `signature` handler left null falls back to this route or to the usual 404.
  const auto serve_engine = [&](int fd, LoopbackServer&) { send_all(fd, response(200, "OK", {}, engine)); };
  const std::vector<Case> cases = {
      {"a server error", serve_engine,
       [](int fd, LoopbackServer&) { send_all(fd, response(503, "Service Unavailable", {}, "later")); }, "HTTP 503"},
      {"an empty answer", serve_engine, [](int, LoopbackServer&) {}, ""},
      // The last byte of the package goes out once the port is closed: the signature finds it so.
      {"a closed port",
       [&](int fd, LoopbackServer& s) {
         const std::string whole = response(200, "OK", {}, engine);
         send_all(fd, std::string_view(whole).substr(0, whole.size() - 1));
         // The port stops accepting before the last byte goes out. The package is then complete,
         // but the signature request that follows finds no listener.
         s.stop_accepting();
         send_all(fd, std::string_view(whole).substr(whole.size() - 1));
       },
       nullptr, ""},
  };
  // The brackets are full-width, so they span several UTF-8 bytes each; the sizes below count
  // bytes.
  const std::string opening = "下载请求失败: 无法获取引擎包签名（", closing = "）";
  for (const auto& c : cases) {
    install_old_engine();
    events_.clear();
    {
      std::lock_guard lock(mu_);
      routes_.clear();
    }
    serve_with("/engine", c.package);
    if (c.signature) serve_with("/engine.minisig", c.signature);
    auto r = download(server_->url("/engine"));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_THAT(r.error(), StartsWith(opening)) << c.what;
    EXPECT_THAT(r.error(), ::testing::EndsWith(closing)) << c.what;
    const std::string& text = r.error();
    // The cause is cut out only when the text is long enough and starts with the opening. For
    // example, "…（HTTP 503）" gives "HTTP 503".
    const bool framed = text.size() >= opening.size() + closing.size() && text.starts_with(opening);
    const std::string cause = framed ? text.substr(opening.size(), text.size() - opening.size() - closing.size()) : "";
    if (c.cause.empty())
      EXPECT_FALSE(cause.empty()) << c.what;
    else
      EXPECT_EQ(cause, c.cause) << c.what;
    EXPECT_EQ(read_file(target()), "old engine") << c.what;
    EXPECT_EQ(listing(engines()), std::vector<std::string>{"cad_engine_bridge"}) << c.what;
  }
}

// ".minisig" is added to the path, before any query or fragment.
TEST(CadEngineSignatureUrl, LiesBesideThePackagePath) {
  EXPECT_EQ(signature_url("https://h/e/cad_engine_bridge.zip"), "https://h/e/cad_engine_bridge.zip.minisig");
  EXPECT_EQ(signature_url("https://h/e/pkg.zip?v=2#x"), "https://h/e/pkg.zip.minisig?v=2#x");
  EXPECT_EQ(signature_url("http://127.0.0.1:9/engine"), "http://127.0.0.1:9/engine.minisig");
}

}  // namespace
}  // namespace halvard
