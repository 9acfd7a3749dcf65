// The printers' access code keep: one 0600 JSON file, written whole to a temporary file beside it
// and renamed over it, so a crash leaves either the old or the new keep and never a readable tmp.
#include "printer_codes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <spdlog/spdlog.h>

namespace halvard {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFileName = "printer-codes.json";

std::string random_suffix() {
  std::random_device rd;
  std::ostringstream out;
  out << std::hex << rd() << rd();
  return out.str();
}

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

}  // namespace

json PrinterCodeFile::read_locked() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return json::object();
  json codes = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (codes.is_discarded() || !codes.is_object()) {
    spdlog::warn("printer access code keep is unreadable; treating it as empty");
    return json::object();
  }
  return codes;
}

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

shell::Result<void> PrinterCodeFile::save(const std::string& serial, const std::string& code) {
  std::lock_guard lock(mu_);
  json codes = read_locked();
  codes[serial] = code;
  return write_locked(codes);
}

shell::Result<void> PrinterCodeFile::forget(const std::string& serial) {
  std::lock_guard lock(mu_);
  json codes = read_locked();
  if (!codes.contains(serial)) return {};
  codes.erase(serial);
  return write_locked(codes);
}

std::optional<std::string> PrinterCodeFile::code_for(const std::string& serial) const {
  std::lock_guard lock(mu_);
  json codes = read_locked();
  auto it = codes.find(serial);
  if (it == codes.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool PrinterCodeFile::has(const std::string& serial) const { return code_for(serial).has_value(); }

shell::Result<fs::path> printer_code_file(const shell::AppHandle& app) {
  auto dir = app.paths().app_config_dir();
  if (!dir) return shell::error("无法解析配置目录: " + dir.error());
  return *dir / kFileName;
}

namespace {

// One keep per file path, shared by the commands and the runner, so that its lock covers both.
std::shared_ptr<PrinterCodeFile> keep_for(const shell::AppHandle& app, std::string& failure) {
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

shell::Result<void> check_serial(const std::string& serial) {
  if (serial.empty()) return shell::error("序列号不能为空");
  return {};
}

}  // namespace

shell::Result<std::nullptr_t> save_printer_access_code(const shell::AppHandle& app, const std::string& serial,
                                                       const std::string& code) {
  if (auto ok = check_serial(serial); !ok) return shell::error(ok.error());
  if (code.empty()) return shell::error("访问码不能为空");
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  if (auto saved = keep->save(serial, code); !saved) return shell::error(saved.error());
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

shell::Result<bool> has_printer_access_code(const shell::AppHandle& app, const std::string& serial) {
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return shell::error(failure);
  return !serial.empty() && keep->has(serial);
}

void fill_printer_access_code(const shell::AppHandle& app, const std::string& action, json& params) {
  if (action != "bambu_send" || !params.is_object()) return;
  auto stage = params.find("stage");
  if (stage == params.end() || !stage->is_string() || (*stage != "upload" && *stage != "start")) return;
  auto printer = params.find("printer");
  if (printer == params.end() || !printer->is_object()) return;
  auto given = printer->find("accessCode");
  if (given != printer->end() && given->is_string() && !given->get_ref<const std::string&>().empty()) return;
  auto serial = printer->find("serial");
  if (serial == printer->end() || !serial->is_string()) return;
  std::string failure;
  auto keep = keep_for(app, failure);
  if (!keep) return;
  if (auto code = keep->code_for(serial->get<std::string>())) (*printer)["accessCode"] = *code;
}

}  // namespace halvard
