// Records of running bridges, and the clean-up after a host that was killed with its runs.
#include "run_records.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "bridge_log.hpp"
#include "shell/unique_fd.hpp"

namespace halvard {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Start times count from boot: a record from before a restart names no process of this one.
std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// A ".part" of a run: no other run has its name. Removed only when it is still a file (never a
// folder), without following a link put in its place. Whether there was one to remove.
bool remove_part(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0;
}

enum class NameNow { removed, holds_another_file, empty };

// A reserved name is the run's to remove only while it holds the very file the run made there:
// once the run's output was renamed onto it, or the name was given up and another run took it,
// what it holds is not the run's leftover.
NameNow remove_reservation(const Reservation& reservation) {
  const std::string& path = reservation.path;
  if (path.empty() || path.front() != '/') return NameNow::empty;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return NameNow::empty;
  if (file_identity(path) != reservation.made) return NameNow::holds_another_file;
  return ::unlink(path.c_str()) == 0 ? NameNow::removed : NameNow::holds_another_file;
}

json to_json_value(const Reservation& reservation) {
  return {{"ctime_ns", reservation.made.ctime_ns},
          {"device", reservation.made.device},
          {"generation", reservation.made.generation},
          {"inode", reservation.made.inode},
          {"path", reservation.path}};
}

// Whether the process is gone: no longer there, another process under its id, or a zombie that
// only waits to be reaped by whoever inherited it.
bool process_ended(std::uint32_t pid, std::uint64_t start_time) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state == 'Z' || state == 'X' || process_start_time(pid) != start_time;
}

// One record found at start-up.
void end_stale_run(const json& record, const std::string& this_boot) {
  auto pid = record.value("pid", std::uint32_t{0});
  auto group = record.value("group", std::uint32_t{0});
  auto start_time = record.value("start_time", std::uint64_t{0});
  const std::string task_id = record.value("task_id", "");
  // Only the very process the record names: same boot, same id, same start time.
  bool alive = pid > 1 && group > 1 && start_time != 0 && record.value("boot_id", "") == this_boot &&
               process_start_time(pid) == start_time;
  if (alive) {
    bridge_log()->info("结束上次运行遗留的 sidecar 进程组 {}", group);
    ::kill(-static_cast<pid_t>(group), SIGKILL);
    // Its files are looked at once it can no longer rename one into place.
    for (int i = 0; i < 200 && !process_ended(pid, start_time); ++i) std::this_thread::sleep_for(10ms);
  }
  if (record.value("completed", false)) return;

  if (auto parts = record.find("parts"); parts != record.end() && parts->is_array())
    for (const auto& part : *parts)
      if (part.is_string()) remove_part(part.get<std::string>());
  std::size_t still_reserved = 0;
  std::vector<std::string> filled;
  if (auto reserved = record.find("reserved"); reserved != record.end() && reserved->is_array())
    for (const auto& value : *reserved) {
      auto reservation = read_reservation(value);
      if (!reservation) continue;
      switch (remove_reservation(*reservation)) {
        case NameNow::removed:
          ++still_reserved;
          break;
        case NameNow::holds_another_file:
          filled.push_back(reservation->path);
          break;
        case NameNow::empty:
          break;
      }
    }
  if (filled.empty()) return;
  std::string names;
  for (const std::string& name : filled) names += (names.empty() ? "" : ", ") + name;
  // Every name it took holds a file and the bridge ended by itself: its outputs were renamed into
  // place, and only the "complete" the host never read is missing.
  if (!alive && still_reserved == 0)
    bridge_log()->warn("上次运行的任务 {} 已完成（其结果未及送达页面），保留其输出: {}", task_id, names);
  else
    bridge_log()->info("上次运行的任务 {} 未完成；这些名称已不是它预留的文件，保留: {}", task_id, names);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  // Only a regular file is opened: a device or a pipe put in its place must not be.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The bridge reads it the same way: the kernel writes an int into the long.
  long generation = 0;
  if (::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(static_cast<unsigned long>(generation)),
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

std::optional<Reservation> read_reservation(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto path = value.find("path");
  if (path == value.end() || !path->is_string()) return std::nullopt;
  auto unsigned_field = [&](const char* key) -> std::optional<std::uint64_t> {
    auto field = value.find(key);
    if (field == value.end() || !field->is_number_unsigned()) return std::nullopt;
    return field->get<std::uint64_t>();
  };
  auto device = unsigned_field("device"), inode = unsigned_field("inode"), generation = unsigned_field("generation");
  auto ctime = value.find("ctime_ns");
  if (!device || !inode || !generation || ctime == value.end() || !ctime->is_number_integer()) return std::nullopt;
  return Reservation{path->get<std::string>(), {*device, *inode, *generation, ctime->get<std::int64_t>()}};
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold spaces and ")"; the fields follow the last one.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // State is field 3 and the start time field 22.
  for (int index = 3; index <= 22; ++index)
    if (!(fields >> field)) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<fs::path> run_records_folder(const shell::Paths& paths) {
  auto data = paths.app_data_dir();
  if (!data) return std::nullopt;
  return *data / "runs";
}

RunRecord::RunRecord(std::optional<fs::path> folder, const std::string& task_id, ProcessRef process)
    : task_id_(task_id), process_(process) {
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  file_ = *folder / (task_id + ".json");
  start_time_ = process_start_time(process.pid).value_or(0);
  write();
}

RunRecord::~RunRecord() {
  if (!file_) return;
  std::error_code ec;
  fs::remove(*file_, ec);
}

void RunRecord::add_part(std::string path) {
  parts_.push_back(std::move(path));
  write();
}

void RunRecord::add_reservation(Reservation reservation) {
  reservations_.push_back(std::move(reservation));
  write();
}

void RunRecord::completed() {
  completed_ = true;
  write();
}

void RunRecord::finish(bool remove) {
  if (!remove || completed_) return;
  for (const auto& path : parts_) remove_part(path);
  for (const auto& reservation : reservations_) remove_reservation(reservation);
}

void RunRecord::write() {
  if (!file_) return;
  json reserved = json::array();
  for (const auto& reservation : reservations_) reserved.push_back(to_json_value(reservation));
  json record = {{"boot_id", boot_id()},      {"completed", completed_}, {"group", process_.pid},
                 {"parts", parts_},           {"pid", process_.pid},     {"reserved", std::move(reserved)},
                 {"start_time", start_time_}, {"task_id", task_id_}};
  // Replaced whole, so that a start after a crash never reads half a record.
  fs::path temporary = *file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record.dump();
    if (!out.flush()) {
      bridge_log()->warn("无法写入运行记录: {}", temporary.string());
      return;
    }
  }
  std::error_code ec;
  fs::rename(temporary, *file_, ec);
  if (ec) bridge_log()->warn("无法写入运行记录: {}: {}", file_->string(), ec.message());
}

void end_stale_runs(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const std::string this_boot = boot_id();
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(folder, ec)) records.push_back(entry.path());
  for (const fs::path& path : records) {
    if (path.extension() == ".json") {
      std::ifstream in(path, std::ios::binary);
      json record = json::parse(in, nullptr, /*allow_exceptions=*/false);
      try {
        if (record.is_object()) end_stale_run(record, this_boot);
      } catch (const json::exception&) {
        // A record this host did not write as it reads it: dropped below, nothing ended for it.
      }
    }
    fs::remove(path, ec);
  }
}

void end_runs_left_behind(const shell::Paths& paths) {
  if (auto folder = run_records_folder(paths)) end_stale_runs(*folder);
}

}  // namespace halvard
