// Updater plug-in: asks the update endpoint for a newer version, downloads the package with
// progress reports, verifies its minisign signature against the vendor's key, installs it into
// the version layout and starts the new version in place of this one.
#include "update/updater.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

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

size_t append_text(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Result<std::optional<Offer>> fetch_offer(const AppContext& context) {
  if (context.plugins.updater_endpoints.empty()) return error("未配置更新地址");
  std::string url = context.plugins.updater_endpoints.front();
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", machine_arch());
  replace_all(url, "{{current_version}}", context.package.version);
  if (!transport_allowed(url, development_build(context))) return error("更新地址必须使用 HTTPS");

  shell::ensure_curl_ready();
  shell::CurlEasy easy(curl_easy_init());
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(easy.get()) != CURLE_OK) return error(std::string("检查更新失败: ") + errbuf);
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return std::optional<Offer>{};
  if (status != 200) return error("检查更新失败: HTTP " + std::to_string(status));
  return read_offer(body, context.package.version);
}

struct Download {
  std::ofstream out;
  AppHandle app;
};

size_t write_piece(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  d->out.write(data, static_cast<std::streamsize>(size * count));
  if (!d->out) return 0;
  d->app.emit(kProgressEvent, {{"event", "Progress"}, {"data", {{"chunkLength", size * count}}}});
  return size * count;
}

Result<void> download(const AppHandle& app, const Offer& offer, const fs::path& file, bool development) {
  if (!transport_allowed(offer.url, development)) return error("更新包地址必须使用 HTTPS");
  Download d{std::ofstream(file, std::ios::binary), app};
  if (!d.out) return error("无法写入更新包");
  shell::ensure_curl_ready();
  shell::CurlEasy easy(curl_easy_init());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.get(), CURLOPT_URL, offer.url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // No data for 60 s ends the download.
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(
      easy.get(), CURLOPT_HEADERFUNCTION,
      +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  bool started = false;
  struct Ctx {
    Download* d;
    bool* started;
    CURL* curl;
  } ctx{&d, &started, easy.get()};
  // "Started" goes out with the first piece, once the length header is known.
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* c = static_cast<Ctx*>(user);
        if (!*c->started) {
          *c->started = true;
          curl_off_t length = -1;
          curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
          json data_json = json::object();
          if (length >= 0) data_json["contentLength"] = length;
          c->d->app.emit(kProgressEvent, {{"event", "Started"}, {"data", data_json}});
        }
        return write_piece(data, size, count, c->d);
      });
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &ctx);
  CURLcode rc = curl_easy_perform(easy.get());
  d.out.close();
  if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) return error("下载中断");
  if (rc != CURLE_OK) return error(std::string("下载更新包失败: ") + errbuf);
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return error("下载更新包失败: HTTP " + std::to_string(status));
  if (!started) app.emit(kProgressEvent, {{"event", "Started"}, {"data", json::object()}});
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

class UpdaterPlugin final : public shell::Plugin {
 public:
  explicit UpdaterPlugin(InstallRoot install_root) : install_root_(std::move(install_root)) {}

  std::string_view name() const override { return "updater"; }

  bool handle(const std::string& command, const shell::Invocation& call, const shell::CallContext& ctx) override {
    const AppContext* context = ctx.app.context();
    if (command == "check") {
      if (!context) return call.reply.reject("更新未配置"), true;
      ctx.app.runtime().spawn([this, call, context] {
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
      return true;
    }
    if (command == "download_and_install" || command == "download" || command == "install") {
      if (!context) return call.reply.reject("更新未配置"), true;
      if (busy_.exchange(true)) return call.reply.reject("已有更新正在下载"), true;
      ctx.app.runtime().spawn([this, call, context, app = ctx.app] {
        auto result = download_and_install(app, *context, call.args.value("version", ""));
        busy_ = false;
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
