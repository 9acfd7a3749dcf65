// Updater plug-in: asks the update endpoint for a newer version, downloads the package with
// progress reports, verifies its minisign signature against the vendor's key, installs it into
// the version layout and starts the new version in place of this one.
#include "update/updater.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "args.hpp"
#include "http_curl.hpp"
#include "shell/main_thread.hpp"
#include "update/minisign.hpp"
#include "update/update_install.hpp"

namespace halvard::update {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::AppContext;
using shell::AppHandle;
using shell::error;
using shell::Result;

constexpr const char* kProgressEvent = "updater-download-progress";
constexpr const char* kBadOffer = "更新信息格式错误";
constexpr int kMaxRedirects = 10;
// The page redraws its progress bar on every report: one per interval is plenty.
constexpr std::chrono::milliseconds kProgressInterval{200};

std::string machine_arch() {
  utsname u{};
  return ::uname(&u) == 0 ? u.machine : "x86_64";
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
}

bool loopback(const std::string& url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") ||
         url.starts_with("http://localhost:") || url.starts_with("http://localhost/");
}

// Updates travel over HTTPS. Only a build made for a loopback double (development and tests; a
// release build refuses such an origin when it is configured) may fetch from loopback.
bool transport_allowed(const std::string& url, bool development) {
  return url.starts_with("https://") || (development && loopback(url));
}

bool development_build(const AppContext& context) {
  return !context.plugins.updater_endpoints.empty() && loopback(context.plugins.updater_endpoints.front());
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// How a GET ended: libcurl's code and its reason.
struct Fetched {
  CURLcode rc = CURLE_OK;
  std::string reason;
};

// One GET that follows up to kMaxRedirects redirects by hand, so that every address it is sent to
// passes `transport_allowed` first; `insecure` is the refusal of one that does not. The write
// function sees the bodies of redirects too and tells them apart by the response status.
Result<Fetched> get_following(CURL* easy, std::string url, bool development, const char* insecure) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  for (int hop = 0;; ++hop) {
    if (!transport_allowed(url, development)) return error(insecure);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    errbuf[0] = '\0';
    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) return Fetched{rc, errbuf[0] ? errbuf : curl_easy_strerror(rc)};
    char* next = nullptr;
    if (!is_redirect(response_status(easy)) || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK ||
        !next)
      return Fetched{};
    if (hop == kMaxRedirects)
      return Fetched{CURLE_TOO_MANY_REDIRECTS, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"};
    url = next;
  }
}

struct TextSink {
  CURL* easy;
  std::string text;
};

size_t append_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  if (!is_redirect(response_status(sink->easy))) sink->text.append(data, size * count);
  return size * count;
}

Result<std::optional<Offer>> fetch_offer(const AppContext& context) {
  if (context.plugins.updater_endpoints.empty()) return error("未配置更新地址");
  std::string url = context.plugins.updater_endpoints.front();
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", machine_arch());
  replace_all(url, "{{current_version}}", context.package.version);

  shell::ensure_curl_ready();
  shell::CurlEasy easy(curl_easy_init());
  TextSink body{easy.get(), {}};
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  auto got = get_following(easy.get(), url, development_build(context), "更新地址必须使用 HTTPS");
  if (!got) return error(got.error());
  if (got->rc != CURLE_OK) return error("检查更新失败: " + got->reason);
  const long status = response_status(easy.get());
  if (status == 204) return std::optional<Offer>{};
  if (status != 200) return error("检查更新失败: HTTP " + std::to_string(status));
  return read_offer(body.text, context.package.version);
}

// The package as it arrives: written to its file, with "Started" at its first piece and "Progress"
// reports of the bytes received since the last one, at most one per interval.
struct Download {
  CURL* easy;
  std::ofstream out;
  AppHandle app;
  bool started = false;
  std::uint64_t unreported = 0;
  std::chrono::steady_clock::time_point last_report;

  void report_progress() {
    app.emit(kProgressEvent, {{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
    last_report = std::chrono::steady_clock::now();
  }
};

size_t write_piece(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const size_t n = size * count;
  // Only a 200's body is the package; a redirect's or an error's is not kept.
  if (response_status(d->easy) != 200) return n;
  if (!d->started) {
    // "Started" goes out with the first piece, once the length header is known.
    d->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    json data_json = json::object();
    if (length >= 0) data_json["contentLength"] = length;
    d->app.emit(kProgressEvent, {{"event", "Started"}, {"data", data_json}});
    d->last_report = std::chrono::steady_clock::now();
  }
  d->out.write(data, static_cast<std::streamsize>(n));
  if (!d->out) return 0;
  d->unreported += n;
  if (std::chrono::steady_clock::now() - d->last_report >= kProgressInterval) d->report_progress();
  return n;
}

Result<void> download(const AppHandle& app, const Offer& offer, const fs::path& file, bool development) {
  if (!transport_allowed(offer.url, development)) return error("更新包地址必须使用 HTTPS");
  shell::ensure_curl_ready();
  shell::CurlEasy easy(curl_easy_init());
  Download d{easy.get(), std::ofstream(file, std::ios::binary), app};
  if (!d.out) return error("无法写入更新包");
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // No data for 60 s ends the download.
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(
      easy.get(), CURLOPT_HEADERFUNCTION,
      +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, write_piece);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &d);
  auto got = get_following(easy.get(), offer.url, development, "更新包地址必须使用 HTTPS");
  d.out.close();
  if (!got) return error(got.error());
  const CURLcode rc = got->rc;
  if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) return error("下载中断");
  if (rc != CURLE_OK) return error("下载更新包失败: " + got->reason);
  const long status = response_status(easy.get());
  if (status != 200) return error("下载更新包失败: HTTP " + std::to_string(status));
  if (!d.started) app.emit(kProgressEvent, {{"event", "Started"}, {"data", json::object()}});
  if (d.unreported > 0) d.report_progress();
  app.emit(kProgressEvent, {{"event", "Finished"}});
  return {};
}

// Where the new version is started from once the event loop has ended.
std::string g_relaunch;

void relaunch_at_exit() {
  if (g_relaunch.empty()) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0, end; start < all.size(); start = end + 1) {
    end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
  }
  if (args.empty()) args.push_back(g_relaunch);
  args[0] = g_relaunch;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(g_relaunch.c_str(), argv.data());
}

// Frees the one download slot once: when the task lets it go, or when the last holder does,
// whatever ended the task.
struct SlotRelease {
  std::atomic<bool>* busy;
  void release() {
    if (busy) *busy = false;
    busy = nullptr;
  }
  ~SlotRelease() { release(); }
};

// Runs `body`, which answers `call`; an exception it lets out answers the call with its text.
template <class Body>
void answer_failures(const shell::Invocation& call, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
  }
}

class UpdaterPlugin final : public shell::Plugin {
 public:
  explicit UpdaterPlugin(InstallRoot install_root) : install_root_(std::move(install_root)) {}

  std::string_view name() const override { return "updater"; }

  bool handle(const std::string& command, const shell::Invocation& call, const shell::CallContext& ctx) override {
    const AppContext* context = ctx.app.context();
    if (command == "check") {
      if (!context) return call.reply.reject("更新未配置"), true;
      // Up to 30 s on the network: a thread of the growing pool, never one of the fixed workers.
      (void)ctx.app.runtime().spawn_blocking([this, call, context] {
        answer_failures(call, [&] {
          // An install outside the version layout could never take an update: it is not offered one.
          if (auto root = install_root_(); !root) return call.reply.reject(root.error());
          auto offer = fetch_offer(*context);
          if (!offer) return call.reply.reject(offer.error());
          if (!offer->has_value()) return call.reply.resolve(nullptr);
          const Offer& o = **offer;
          call.reply.resolve({{"version", o.version},
                              {"currentVersion", context->package.version},
                              {"body", o.notes},
                              {"date", o.date}});
        });
      });
      return true;
    }
    if (command == "download_and_install" || command == "download" || command == "install") {
      if (!context) return call.reply.reject("更新未配置"), true;
      // A wrongly typed argument is refused before the one download slot is taken.
      auto version = Args(command, call.args).opt_text("version");
      if (!version) return call.reply.reject(version.error()), true;
      if (busy_.exchange(true)) return call.reply.reject("已有更新正在下载"), true;
      auto slot = std::shared_ptr<SlotRelease>(new SlotRelease{&busy_});
      (void)ctx.app.runtime().spawn_blocking(
          [this, call, context, app = ctx.app, wanted = version->value_or(""), slot] {
            Result<void> result;
            try {
              result = download_and_install(app, *context, wanted);
            } catch (const std::exception& e) {
              result = error(e.what());
            }
            // Free before answering, so that a retry the answer prompts finds the slot free.
            slot->release();
            if (!result) return call.reply.reject(result.error());
            call.reply.resolve(nullptr);
            shell::post_to_main([] { gtk_main_quit(); });
          });
      return true;
    }
    return false;
  }

 private:
  InstallRoot install_root_;
  std::atomic<bool> busy_{false};

  Result<void> download_and_install(const AppHandle& app, const AppContext& context, const std::string& version) {
    std::error_code ec;
    auto root = install_root_();
    if (!root) return error(root.error());
    // The package is not the cache's to clear while it is fetched, checked and unpacked.
    std::lock_guard in_use(package_in_use());
    auto offer = fetch_offer(context);
    if (!offer) return error(offer.error());
    if (!offer->has_value() || (!version.empty() && (*offer)->version != version)) return error("未找到可用的更新包");
    const Offer& o = **offer;
    auto key = minisign::parse_public_key_setting(context.plugins.updater_pubkey);
    if (!key) return error(key.error());

    auto cache = app.paths().app_cache_dir();
    if (!cache) return error(cache.error());
    const fs::path folder = *cache / "updates";
    fs::create_directories(folder, ec);
    const fs::path file = folder / ("corvela-" + o.version + ".tar.gz");
    auto cleanup = [&](const std::string& why) -> Result<void> {
      std::error_code ignored;
      fs::remove(file, ignored);
      return error(why);
    };
    if (auto got = download(app, o, file, development_build(context)); !got) return cleanup(got.error());
    if (o.signature.empty()) return cleanup("更新包没有签名，已拒绝安装");
    if (auto ok = minisign::verify_file(*key, o.signature, file); !ok)
      return cleanup("更新包签名校验失败，已拒绝安装（" + ok.error() + "）");
    if (auto installed = install_package(*root, file, o.version); !installed) return cleanup(installed.error());
    fs::remove(file, ec);
    g_relaunch = (*root / "current" / "corvela").string();
    static const bool registered = std::atexit(relaunch_at_exit) == 0;
    (void)registered;
    return {};
  }
};

}  // namespace

Result<std::optional<Offer>> read_offer(std::string_view body, std::string_view running) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j["version"].is_string() || !j["url"].is_string()) return error(kBadOffer);
  // The version names the package file and the version folder: nothing but dotted digits.
  if (!valid_version(j["version"].get<std::string>())) return error(kBadOffer);
  auto text = [&j](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
  Offer offer{j["version"], text("notes"), text("date"), j["url"], text("signature")};
  if (compare_versions(offer.version, running) <= 0) return std::optional<Offer>{};
  return std::optional<Offer>(std::move(offer));
}

std::mutex& package_in_use() {
  static std::mutex in_use;
  return in_use;
}

Result<fs::path> running_install_root() {
  std::error_code ec;
  return install_root_of(fs::read_symlink("/proc/self/exe", ec));
}

std::unique_ptr<shell::Plugin> make_updater(InstallRoot install_root) {
  return std::make_unique<UpdaterPlugin>(std::move(install_root));
}

}  // namespace halvard::update
