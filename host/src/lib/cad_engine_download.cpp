// Downloading, checking and installing the CAD engine.
#include "cad_engine_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "http_curl.hpp"
#include "text_decode.hpp"
#include "update/minisign.hpp"
#include "zip_extract.hpp"

namespace halvard {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kArchivePart = ".cad_engine.zip.part";
constexpr const char* kBinaryPart = ".cad_engine.bin.part";
// Archives are unpacked here first and moved into "engines" only once they prove to hold the engine.
constexpr const char* kStaging = ".cad_engine.staging";

// Every run shares the temporary files, the staging folder and the target.
std::mutex g_download_running;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

using Digest = shell::UniqueHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

class TempFile {
 public:
  ~TempFile() { close_quietly(); }
  bool create(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  bool is_open() const { return fd_ >= 0; }
  // Writes all of it, repeating interrupted writes; a write that takes nothing is a failure.
  std::optional<std::string> write_all(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::strerror(errno);
      if (n == 0) return "write returned 0 bytes";
      data += n;
      size -= static_cast<size_t>(n);
    }
    return std::nullopt;
  }
  std::optional<std::string> close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return std::strerror(errno);
    return std::nullopt;
  }

 private:
  void close_quietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// The state of one transfer as libcurl's callbacks see it.
struct Transfer {
  CURL* easy = nullptr;
  const ProgressSink* emit = nullptr;
  std::chrono::milliseconds interval{};
  std::chrono::milliseconds stall_limit{};
  fs::path temp_path;
  Clock::time_point last_activity = Clock::now();

  bool head_done = false;      // the final response head (after redirects) has arrived
  bool location_seen = false;  // in the head being read: a redirect libcurl will follow
  bool body_started = false;
  std::optional<std::string> failure;  // a failure of our own that ended the transfer

  TempFile temp;
  Digest digest;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  Clock::time_point emit_timer;

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  static std::string status_failure(long code) {
    return "下载失败，HTTP 状态: " + std::to_string(code) + " " + std::string(http::reason_phrase(code));
  }

  // The accepted response's body begins: check the status, then create the temporary file.
  bool begin_body() {
    body_started = true;
    const long code = status();
    if (code < 200 || code > 299) {
      failure = status_failure(code);
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (!temp.create(temp_path)) {
      failure = std::string("创建临时文件失败: ") + std::strerror(errno);
      return false;
    }
    digest.reset(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
      failure = "创建临时文件失败: cannot start the SHA-256 digest";
      return false;
    }
    emit_timer = Clock::now();
    return true;
  }

  bool receive(const char* data, size_t size) {
    last_activity = Clock::now();
    if (!body_started && !begin_body()) return false;
    if (auto err = temp.write_all(data, size)) {
      failure = "写入失败: " + *err;
      return false;
    }
    EVP_DigestUpdate(digest.get(), data, size);
    downloaded += size;
    if (Clock::now() - emit_timer >= interval) {
      (*emit)({{"phase", "downloading"},
               {"downloaded", downloaded},
               {"total", total},
               {"percent", download_percent(downloaded, total)}});
      emit_timer = Clock::now();
    }
    return true;
  }

  // Gives up a transfer that has received nothing for too long, naming what was awaited.
  bool stalled() {
    if (Clock::now() - last_activity < stall_limit) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(stall_limit).count();
    const std::string detail = fmt::format("no data received for {:g} s", seconds);
    if (!head_done)
      failure = "下载请求失败: " + detail;
    else if (const long code = status(); code < 200 || code > 299)
      failure = status_failure(code);
    else
      failure = "下载中断: " + detail;
    return true;
  }

  std::string hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(digest.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.location_seen = false;
  } else if (line.empty()) {
    const long code = t.status();
    const bool followed = code >= 300 && code < 400 && t.location_seen;
    if (code >= 200 && !followed) t.head_done = true;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t.location_seen = true;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return t.receive(data, size * count) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stalled() ? 1 : 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// Moves everything in `from` into `to`, folder by folder; a file (or link) replaces one of the
// same name in a single rename, so nothing in `to` is ever missing in between.
std::optional<std::string> merge_into(const fs::path& from, const fs::path& to, const fs::path& skip) {
  std::error_code ec;
  std::vector<fs::path> sources;  // listed first: entries leave the folder while we go
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) sources.push_back(it->path());
  if (ec) return path_text(from) + ": " + ec.message();
  for (const fs::path& source : sources) {
    if (source == skip) continue;
    const fs::path dest = to / source.filename();
    const bool source_is_dir = is_real_directory(source);
    const bool dest_is_dir = is_real_directory(dest);
    if (source_is_dir && dest_is_dir) {
      if (auto err = merge_into(source, dest, skip)) return err;
      continue;
    }
    if (source_is_dir || dest_is_dir) {  // a folder and a file of one name: the package's wins
      std::error_code gone;
      if (fs::exists(fs::symlink_status(dest, gone))) fs::remove_all(dest, gone);
    }
    fs::rename(source, dest, ec);
    if (ec) return path_text(dest) + ": " + ec.message();
  }
  return std::nullopt;
}

void make_executable(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add, ec);
}

// Both requests (package and signature) go over HTTP(S) only, redirects included.
void follow_web_links(CURL* h) {
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

size_t collect_text(char* data, size_t size, size_t count, void* user) {
  auto& text = *static_cast<std::string*>(user);
  constexpr size_t kMaxSignature = 16 * 1024;  // a ".minisig" is a few hundred bytes
  if (text.size() + size * count > kMaxSignature) return 0;
  text.append(data, size * count);
  return size * count;
}

// Why a package may not be installed. Refused: no signature beside it, a wrong one, no key to check
// it with. Undecided: the signature could not be had at all (no connection, a time-out, a server
// error), which says nothing about the package.
struct SignatureProblem {
  bool unreachable = false;
  std::string detail;
};

// The signature text beside the package, or why it cannot be had.
std::variant<std::string, SignatureProblem> fetch_signature(const std::string& url) {
  shell::CurlEasy easy(curl_easy_init());
  if (!easy) return SignatureProblem{true, "curl_easy_init failed"};
  std::string text;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  follow_web_links(h);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
  if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    // A text too long to be a signature was cut off here: the server answered, with no signature.
    if (rc == CURLE_WRITE_ERROR) return SignatureProblem{false, "signature too long"};
    return SignatureProblem{true, errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 500) return SignatureProblem{true, "HTTP " + std::to_string(code)};
  if (code < 200 || code > 299) return SignatureProblem{false, "signature request answered " + std::to_string(code)};
  return text;
}

// What stands in the way of installing the package at `url`, downloaded to `file`; nothing when its
// signature holds.
std::optional<SignatureProblem> signature_problem(const std::string& key_setting, const std::string& url,
                                                  const fs::path& file) {
  auto key = minisign::parse_public_key_setting(key_setting);
  if (!key) return SignatureProblem{false, "no usable signing key: " + key.error()};
  auto signature = fetch_signature(signature_url(url));
  if (auto* problem = std::get_if<SignatureProblem>(&signature)) return std::move(*problem);
  if (auto verified = minisign::verify_file(*key, std::get<std::string>(signature), file); !verified)
    return SignatureProblem{false, verified.error()};
  return std::nullopt;
}

}  // namespace

void remove_stale_engine_parts(const shell::Paths& paths) {
  std::unique_lock running(g_download_running, std::try_to_lock);
  if (!running.owns_lock()) return;  // the running download owns its file
  auto data_dir = paths.local_app_data_dir();
  if (!data_dir) return;
  for (const char* part : {kArchivePart, kBinaryPart}) remove_quietly(*data_dir / "engines" / part);
}

std::string signature_url(std::string_view url) {
  const size_t end = std::min(url.find_first_of("?#"), url.size());
  return std::string(url.substr(0, end)) + ".minisig" + std::string(url.substr(end));
}

std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  if (!(percent > 0.0)) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

bool is_archive_url(std::string_view url) {
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.size() < 4) return false;
  return equal_ignoring_ascii_case(path.substr(path.size() - 4), ".zip");
}

shell::Result<nlohmann::json> download_engine(const shell::Paths& paths, const ProgressSink& emit,
                                              const std::string& url, const std::optional<std::string>& expected_sha256,
                                              const CadDownloadOptions& options) {
  if (trim(url).empty()) return shell::error("下载地址为空，请先配置引擎包下载地址");

  std::unique_lock running(g_download_running, std::try_to_lock);
  if (!running.owns_lock()) return shell::error("已有引擎下载正在进行，请等待当前下载结束后再试");

  auto data_dir = paths.local_app_data_dir();
  if (!data_dir) return shell::error("无法解析用户数据目录: " + data_dir.error());
  const fs::path engines = *data_dir / "engines";
  std::error_code ec;
  fs::create_directories(engines, ec);
  if (ec) return shell::error("创建 engines 目录失败: " + ec.message());

  const bool archive = is_archive_url(url);
  const fs::path temp_path = engines / (archive ? kArchivePart : kBinaryPart);
  const fs::path target = engines / kCadEngineFileName;
  // Whatever ends the run, no partial download stays behind (a success has moved it already).
  const struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { remove_quietly(path); }
  } part_cleanup{temp_path};

  shell::ensure_curl_ready();
  shell::CurlEasy easy(curl_easy_init());
  if (!easy) return shell::error("下载请求失败: curl_easy_init failed");
  Transfer t;
  t.easy = easy.get();
  t.emit = &emit;
  t.interval = options.progress_interval;
  t.stall_limit = options.stall_timeout;
  t.temp_path = temp_path;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  follow_web_links(h);
  // Called about once a second even while nothing arrives.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (t.failure) return shell::error(*t.failure);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (!t.head_done) return shell::error("下载请求失败: " + detail);
    if (const long code = t.status(); code < 200 || code > 299) return shell::error(Transfer::status_failure(code));
    return shell::error("下载中断: " + detail);
  }
  if (!t.body_started && !t.begin_body()) return shell::error(*t.failure);  // an empty body
  if (auto err = t.temp.close()) return shell::error("写入失败: " + *err);
  const std::string sha256 = t.hex_digest();

  if (expected_sha256) {
    const std::string_view expected = trim(*expected_sha256);
    if (!expected.empty() && !equal_ignoring_ascii_case(expected, sha256)) {
      remove_quietly(temp_path);
      return shell::error("SHA256 校验失败: 期望 " + std::string(expected) + ", 实际 " + sha256);
    }
  }

  // Unsigned code never runs: the package is checked before anything of it is unpacked or moved.
  if (auto problem = signature_problem(options.signing_key, url, temp_path)) {
    remove_quietly(temp_path);
    if (problem->unreachable) return shell::error("下载请求失败: 无法获取引擎包签名（" + problem->detail + "）");
    spdlog::warn("cad_engine refused: {}", problem->detail);
    return shell::error(kCadSignatureRefused);
  }

  emit({{"phase", "extracting"}, {"percent", 100}});

  if (archive) {
    const fs::path staging = engines / kStaging;
    remove_quietly(staging);
    fs::create_directory(staging, ec);
    if (ec) return shell::error("解压失败: " + path_text(staging) + ": " + ec.message());
    if (auto failure = zip::extract_all(temp_path, staging)) {
      remove_quietly(staging);
      switch (failure->stage) {
        case zip::ExtractFailure::Stage::Open:
          return shell::error("打开压缩包失败: " + failure->message);
        case zip::ExtractFailure::Stage::Parse:
          return shell::error("解析压缩包失败: " + failure->message);
        case zip::ExtractFailure::Stage::Extract:
          return shell::error("解压失败: " + failure->message);
      }
    }
    remove_quietly(temp_path);
    const fs::path staged_engine = staging / kCadEngineFileName;
    if (!fs::is_regular_file(staged_engine, ec)) {
      remove_quietly(staging);
      return shell::error(std::string("解压完成但未找到 ") + kCadEngineFileName + "，请确认压缩包内含该文件");
    }
    make_executable(staged_engine);
    // The engine goes last, so that it never stands in place before the files it came with.
    auto moved = merge_into(staging, engines, staged_engine);
    if (!moved) {
      fs::rename(staged_engine, target, ec);
      if (ec) moved = path_text(target) + ": " + ec.message();
    }
    remove_quietly(staging);
    if (moved) return shell::error("移动引擎文件失败: " + *moved);
  } else {
    make_executable(temp_path);
    fs::rename(temp_path, target, ec);  // replaces an installed engine in one step
    if (ec) return shell::error("移动引擎文件失败: " + ec.message());
  }

  const std::string path = path_text(target);
  emit({{"phase", "done"}, {"percent", 100}, {"path", path}});
  spdlog::info("cad_engine downloaded: {} bytes -> {}", t.downloaded, path);
  return nlohmann::json{{"path", path}, {"sha256", sha256}, {"size", t.downloaded}, {"success", true}};
}

}  // namespace halvard
