// The printers' access code keep: one 0600 JSON file, written whole to a temporary file beside it
// and renamed over it, so a crash leaves either the old or the new keep and never a readable tmp.
// Changes hold an flock beside it, so that two running instances never drop each other's codes.
#include "printer_codes.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <spdlog/spdlog.h>

#include "shell/unique_fd.hpp"

namespace halvard {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Joined to the app config folder by printer_code_file; the lock file, the temporary files and any
// set-aside copy all take this name as their prefix.
constexpr const char* kFileName = "printer-codes.json";

// Two random_device draws printed in hex make a temporary name that another writer is unlikely to
// pick, and the O_EXCL open in write_locked refuses a clash rather than sharing the file.
std::string random_suffix() {
  std::random_device rd;
  std::ostringstream out;
  out << std::hex << rd() << rd();
  return out.str();
}

// Loops because write may take only part of the text. EINTR retries, and any other failure or a
// zero count returns errno's text. An empty result means every byte went out.
shell::Result<void> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return shell::error(std::string("写入失败: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Failures that say nothing about the file: the next try may well succeed.
bool transient(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM || err == EAGAIN || err == EINTR; }

// Used both for a failed read of the keep and for a lock that could not be opened or taken.
std::string busy_failure(int err) { return std::string("无法读取访问码: ") + std::strerror(err); }

// The lock that makes each read-modify-write whole across processes: the keep itself is replaced on
// every change, so the lock lives in a file of its own beside it.
class KeepLock {
 public:
  // `how` is LOCK_EX for changes and LOCK_SH for reads, so reads can run alongside each other but
  // not during a change. The folder is created first because the O_CREAT open needs it, and a
  // creation failure surfaces through that open. flock is retried on EINTR. The lock lasts until
  // the returned KeepLock is destroyed at the end of the caller's scope.
  static shell::Result<KeepLock> take(const fs::path& keep, int how) {
    std::error_code ec;
    fs::create_directories(keep.parent_path(), ec);
    KeepLock lock;
    lock.fd_.reset(::open((keep.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.fd_) return shell::error(busy_failure(errno));
    while (::flock(lock.fd_.get(), how) != 0)
      if (errno != EINTR) return shell::error(busy_failure(errno));
    return lock;
  }

 private:
  // Holding this descriptor open is what holds the flock, so moving the KeepLock out of take moves
  // the lock with it.
  shell::UniqueFd fd_;
};

// A bare string is an entry with a code and no address. An object yields its "code" and "ip"
// strings, with a missing or non-string field read as empty. Any other value gives an empty
// KeptCode, which every caller treats as no code.
KeptCode entry_of(const json& value) {
  if (value.is_string()) return {value.get<std::string>(), {}};  // kept before addresses were
  if (!value.is_object()) return {};
  auto text = [&value](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("code"), text("ip")};
}

// An empty ip is left out, so a code with no address is written as {"code": ...} alone and reads
// back through entry_of with an empty ip.
json value_of(const KeptCode& kept) {
  json value = {{"code", kept.code}};
  if (!kept.ip.empty()) value["ip"] = kept.ip;
  return value;
}

// The format makes 15 characters (8 digits, a dash, 6 digits), well inside the 32-byte buffer.
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

}  // namespace

// The caller holds the KeepLock. A missing file is an empty keep. A transient open or read failure
// is an error, so the caller changes nothing. Any other failure, bad JSON or a non-object gives an
// empty keep marked unreadable. save sets such a keep aside, while forget and confirm_address
// leave it in place.
shell::Result<PrinterCodeFile::Contents> PrinterCodeFile::read_locked() const {
  shell::UniqueFd in(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    if (errno == ENOENT) return Contents{};
    if (transient(errno)) return shell::error(busy_failure(errno));
    spdlog::warn("printer access code keep cannot be opened: {}", std::strerror(errno));
    return Contents{json::object(), true};
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (transient(errno)) return shell::error(busy_failure(errno));
      spdlog::warn("printer access code keep cannot be read: {}", std::strerror(errno));
      return Contents{json::object(), true};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Without exceptions, text that does not parse comes back as a discarded value, so an empty file
  // also counts as unreadable.
  json codes = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (codes.is_discarded() || !codes.is_object()) {
    spdlog::warn("printer access code keep is not a JSON object");
    return Contents{json::object(), true};
  }
  return Contents{std::move(codes), false};
}

// When the stamped name is taken, for example by two set-asides within one second, it tries
// "<base>-2", then "<base>-3", and so on. An error from exists ends the search with the current
// name. After the rename the mode is narrowed to 0600, and the result of that call is ignored.
shell::Result<std::string> PrinterCodeFile::set_aside_locked() {
  const std::string base = file_.filename().string() + ".bad-" + local_stamp();
  std::string name = base;
  std::error_code ec;
  for (int n = 2; fs::exists(file_.parent_path() / name, ec); ++n) name = base + "-" + std::to_string(n);
  const fs::path aside = file_.parent_path() / name;
  if (::rename(file_.c_str(), aside.c_str()) != 0)
    return shell::error(std::string("无法保存访问码: ") + std::strerror(errno));
  (void)::chmod(aside.c_str(), 0600);
  spdlog::warn("printer access code keep set aside as {}", name);
  return name;
}

// The hidden temporary file sits in the same folder so that rename replaces the keep in one step.
// fsync runs before rename so the renamed file already holds the data. On a failed write, sync or
// rename, the temporary file is unlinked and the keep stays as it was.
shell::Result<void> PrinterCodeFile::write_locked(const json& codes) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return shell::error("无法创建配置目录: " + ec.message());
  const fs::path tmp = file_.parent_path() / ("." + file_.filename().string() + "." + random_suffix() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return shell::error(std::string("无法保存访问码: ") + std::strerror(errno));
  // The umask may only take bits away; this makes sure nothing was added.
  (void)::fchmod(fd, 0600);
  auto written = write_all(fd, codes.dump());
  if (written && ::fsync(fd) != 0) written = shell::error(std::string("写入失败: ") + std::strerror(errno));
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), file_.c_str()) != 0) {
    std::string why = written ? std::strerror(errno) : written.error();
    ::unlink(tmp.c_str());
    return shell::error("无法保存访问码: " + why);
  }
  return {};
}

// Steps in order: this instance's mutex, the cross-process flock, the read, setting aside an
// unreadable keep, then the write. Answers the set-aside name only when one was made, otherwise
// nullopt.
shell::Result<std::optional<std::string>> PrinterCodeFile::save(const std::string& serial, const std::string& code,
                                                                const std::string& ip) {
  std::lock_guard lock(mu_);
  auto held = KeepLock::take(file_, LOCK_EX);
  if (!held) return shell::error(held.error());
  auto contents = read_locked();
  if (!contents) return shell::error(contents.error());
  std::optional<std::string> aside;
  if (contents->unreadable) {
    auto name = set_aside_locked();
    if (!name) return shell::error(name.error());
    aside = *name;
  }
  // Replaces any earlier entry for the serial, so saving again also moves the code to the new
  // address.
  contents->codes[serial] = value_of({code, ip});
  if (auto written = write_locked(contents->codes); !written) return shell::error(written.error());
  return aside;
}

// A serial that is not kept counts as success and writes nothing.
shell::Result<void> PrinterCodeFile::forget(const std::string& serial) {
  std::lock_guard lock(mu_);
  auto held = KeepLock::take(file_, LOCK_EX);
  if (!held) return shell::error(held.error());
  auto contents = read_locked();
  if (!contents) return shell::error(contents.error());
  // An unreadable keep stays as it is: it may hold other printers' codes.
  if (contents->unreadable || !contents->codes.contains(serial)) return {};
  contents->codes.erase(serial);
  return write_locked(contents->codes);
}

// No entry, an entry without a code, or an unchanged address returns without writing. A real
// change rewrites the keep, turning an entry kept as a bare string into the object form.
shell::Result<void> PrinterCodeFile::confirm_address(const std::string& serial, const std::string& ip) {
  std::lock_guard lock(mu_);
  auto held = KeepLock::take(file_, LOCK_EX);
  if (!held) return shell::error(held.error());
  auto contents = read_locked();
  if (!contents) return shell::error(contents.error());
  auto it = contents->codes.find(serial);
  if (contents->unreadable || it == contents->codes.end()) return {};
  KeptCode kept = entry_of(*it);
  if (kept.code.empty() || kept.ip == ip) return {};
  kept.ip = ip;
  contents->codes[serial] = value_of(kept);
  return write_locked(contents->codes);
}

// A failed lock or a transient read answers nullopt, the same as no code. An unreadable keep reads
// as empty, so it finds nothing either.
std::optional<KeptCode> PrinterCodeFile::entry_for(const std::string& serial) const {
  std::lock_guard lock(mu_);
  auto held = KeepLock::take(file_, LOCK_SH);
  if (!held) return std::nullopt;
  auto contents = read_locked();
  if (!contents) return std::nullopt;
  auto it = contents->codes.find(serial);
  if (it == contents->codes.end()) return std::nullopt;
  KeptCode kept = entry_of(*it);
  if (kept.code.empty()) return std::nullopt;
  return kept;
}

bool PrinterCodeFile::has(const std::string& serial) const { return entry_for(serial).has_value(); }

// A failure to resolve the config folder is passed on with its reason.
shell::Result<fs::path> printer_code_file(const shell::AppHandle& app) {
  auto dir = app.paths().app_config_dir();
  if (!dir) return shell::error("无法解析配置目录: " + dir.error());
  return *dir / kFileName;
}

namespace {

// One keep per file path, shared by the commands and the runner, so that its lock covers both.
std::shared_ptr<PrinterCodeFile> keep_for(const shell::AppHandle& app, std::string& failure) {
  // A static map hands every caller of the same path one PrinterCodeFile, and with it one mutex.
  // Entries are never removed. `failure` is set only when nullptr is returned.
  static std::mutex mu;
  static std::map<fs::path, std::shared_ptr<PrinterCodeFile>> keeps;
  auto file = printer_code_file(app);
  if (!file) {
    failure = file.error();
    return nullptr;
  }
  std::lock_guard lock(mu);
  auto& keep = keeps[*file];
  if (!keep) keep = std::make_shared<PrinterCodeFile>(*file);
  return keep;
}

// Only emptiness is checked here.
shell::Result<void> check_serial(const std::string& serial) {
  if (serial.empty()) return shell::error("序列号不能为空");
  return {};
}

}  // namespace

// Serial and code must both be non-empty before the keep is touched at all.
shell::Result<json> save_printer_access_code(const shell::AppHandle& app, const std::string& serial,
                                             const std::string& code, const std::string& ip) {
  if (auto ok = check_serial(serial); !ok) return shell::error(ok.error());
  if (code.empty()) return shell::error("访问码不能为空");
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  auto saved = keep->save(serial, code, ip);
  if (!saved) return shell::error(saved.error());
  if (!*saved) return json(nullptr);
  return json{{"warning", "访问码文件无法读取，已另存为 " + **saved + "；其他打印机的访问码需重新填写"}};
}

shell::Result<std::nullptr_t> confirm_printer_address(const shell::AppHandle& app, const std::string& serial,
                                                      const std::string& ip) {
  if (auto ok = check_serial(serial); !ok) return shell::error(ok.error());
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  if (auto done = keep->confirm_address(serial, ip); !done) return shell::error(done.error());
  return nullptr;
}

shell::Result<std::nullptr_t> forget_printer_access_code(const shell::AppHandle& app, const std::string& serial) {
  if (auto ok = check_serial(serial); !ok) return shell::error(ok.error());
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  if (auto done = keep->forget(serial); !done) return shell::error(done.error());
  return nullptr;
}

// An empty serial answers false rather than an error, but the config folder is resolved first, so
// a failure there is still reported.
shell::Result<bool> has_printer_access_code(const shell::AppHandle& app, const std::string& serial) {
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  return !serial.empty() && keep->has(serial);
}

// Every failed check returns success with params untouched. Other actions, other stages, a printer
// without a serial, a code already given, or a serial with no kept code all pass through
// unchanged.
shell::Result<void> fill_printer_access_code(const shell::AppHandle& app, const std::string& action, json& params) {
  if (action != "bambu_send" || !params.is_object()) return {};
  auto stage = params.find("stage");
  if (stage == params.end() || !stage->is_string() || (*stage != "upload" && *stage != "start")) return {};
  auto printer = params.find("printer");
  if (printer == params.end() || !printer->is_object()) return {};
  auto given = printer->find("accessCode");
  if (given != printer->end() && given->is_string() && !given->get_ref<const std::string&>().empty()) return {};
  auto serial = printer->find("serial");
  if (serial == printer->end() || !serial->is_string()) return {};
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return {};
  auto kept = keep->entry_for(serial->get<std::string>());
  if (!kept) return {};
  auto ip = printer->find("ip");
  const std::string address = ip != printer->end() && ip->is_string() ? ip->get<std::string>() : std::string();
  // A code kept for address A is refused when the stage names address B. An entry kept with no
  // address is refused for every address until confirm_printer_address records one.
  if (kept->ip.empty() || kept->ip != address) return shell::error(kPrinterAddressChanged);
  (*printer)["accessCode"] = kept->code;
  return {};
}

}  // namespace halvard
