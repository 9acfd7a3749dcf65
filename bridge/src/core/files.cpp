// Paths and output folders, what every writer of the bridge checks before it writes, and the
// names a run may write onto.
#include "core/files.hpp"

#include "core/events.hpp"
#include "core/run_files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

namespace bridge {

std::string path_text(const fs::path& p) { return p.string(); }

std::string stem_of(const fs::path& file) {
  std::string stem = file.filename().string();
  auto dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem.empty() ? "model" : stem;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool is_step_extension(const std::string& extension) { return extension == "step" || extension == "stp"; }

bool is_gcode_extension(const std::string& extension) {
  for (const char* known : {"gcode", "gco", "g", "nc", "ngc", "tap", "cnc", "txt"})
    if (extension == known) return true;
  return false;
}

namespace {

std::string with_cause(std::string message, int error_number) {
  const std::string cause = write_failure_cause(error_number);
  if (!cause.empty()) message += "（" + cause + "）";
  return message;
}

}  // namespace

void prepare_output(const fs::path& output) {
  if (output.empty() || output.filename().empty())
    throw ActionError("INVALID_PARAMS", "输出路径无效：" + path_text(output));
  fs::path dir = output.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec))
    throw ActionError("OUTPUT_NOT_WRITABLE", with_cause("输出文件夹不可写：" + path_text(dir), ec.value()));
  if (::access(dir.c_str(), W_OK) != 0)
    throw ActionError("OUTPUT_NOT_WRITABLE", with_cause("输出文件夹不可写：" + path_text(dir), errno));
}

std::string write_failure_cause(int error_number) {
  switch (error_number) {
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出磁盘配额";
    case EROFS:
      return "文件系统只读";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EFBIG:
      return "文件超出文件系统允许的大小";
    case EIO:
      return "磁盘读写错误";
    case ENAMETOOLONG:
      return "路径过长";
    case ENOENT:
      return "文件夹不存在";
    default:
      return {};
  }
}

int storage_error(const fs::path& file, int observed) {
  if (!write_failure_cause(observed).empty() && observed != ENOENT) return observed;
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  struct statvfs fs_info {};
  if (::statvfs(dir.c_str(), &fs_info) == 0 && fs_info.f_bavail == 0) return ENOSPC;
  return 0;
}

void fail_write(const fs::path& file, int error_number, std::string_view what, std::string_view reason) {
  fail_with_reason("OUTPUT_NOT_WRITABLE",
                   with_cause(std::string(what) + "：" + path_text(output_of(file)), error_number), reason);
}

fs::path output_of(const fs::path& file) {
  const std::string suffix = "." + run_files::run_token() + ".part";
  const std::string name = file.filename().string();
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return file.parent_path() / name.substr(0, name.size() - suffix.size());
  return file;
}

OutputFile::OutputFile(const fs::path& path, std::string_view what) : path_(path), what_(what) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) fail_write(path_, errno, what_);
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (error_ != 0 || !file_) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
  return error_ == 0;
}

void OutputFile::close() {
  if (!file_) return;
  if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (error_ != 0) fail_write(path_, error_, what_);
}

namespace {

// What a name held when the run took it: the run may rename onto it only while it still does.
struct Claim {
  bool existed = false;
  dev_t device = 0;
  ino_t inode = 0;
};

std::mutex g_claims_mutex;
std::map<std::string, Claim> g_claims;

std::optional<Claim> claim_of(const fs::path& name) {
  std::lock_guard lock(g_claims_mutex);
  auto it = g_claims.find(name.string());
  if (it == g_claims.end()) return std::nullopt;
  return it->second;
}

void set_claim(const fs::path& name, Claim claim) {
  std::lock_guard lock(g_claims_mutex);
  g_claims[name.string()] = claim;
}

fs::path absolute_or_as_given(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  return ec ? file : absolute;
}

[[noreturn]] void output_changed(const fs::path& target) {
  throw ActionError("OUTPUT_CHANGED", "输出文件在处理期间已被其他任务或程序写入，未覆盖：" + path_text(target));
}

// Renames without replacing anything: EEXIST when the name is taken.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is refused just the same when the name exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)) return errno;
  // Nor links (FAT, some FUSE): checked, then renamed, with only that moment between the two.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool reserve_outputs(const std::vector<fs::path>& names) {
  std::vector<fs::path> made;
  auto give_back = [&] {
    for (const fs::path& name : made) {
      run_files::untrack(name);
      ::unlink(name.c_str());
    }
  };
  // A stop arriving between creating a name and tracking it would leave the name behind: the
  // stop waits until both are done.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  for (const fs::path& name : names) {
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int error = errno;
    if (fd >= 0) run_files::track(name);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
      give_back();
      if (error == EEXIST) return false;
      throw ActionError("OUTPUT_NOT_WRITABLE", with_cause("无法在输出文件夹中创建文件：" + path_text(name), error));
    }
    struct stat st {};
    ::fstat(fd, &st);
    // With the inode's generation the host tells this file from a later one that got its inode
    // number; the kernel writes an int into the long, and the host reads it the same way.
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
    ::close(fd);
    made.push_back(name);
    events::announce_reservation(path_text(absolute_or_as_given(name)), st.st_dev, st.st_ino,
                                 static_cast<std::uint64_t>(static_cast<unsigned long>(generation)),
                                 static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
    set_claim(name, {true, st.st_dev, st.st_ino});
  }
  return true;
}

void claim_output(const fs::path& output) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0)
    set_claim(output, {true, st.st_dev, st.st_ino});
  else
    set_claim(output, {false});
}

void own_temporary(const fs::path& file) {
  // Tracked before it exists: its name is the run's alone, so removing it early harms nothing.
  run_files::track(file);
  events::announce_part(path_text(absolute_or_as_given(file)));
}

fs::path begin_part(const fs::path& target) {
  fs::path part = target;
  part += "." + run_files::run_token() + ".part";
  own_temporary(part);
  return part;
}

void abandon_part(const fs::path& part) {
  ::unlink(part.c_str());
  run_files::untrack(part);
}

void commit_part(const fs::path& part, const fs::path& target) {
  const std::optional<Claim> claim = claim_of(target);
  int error = 0;
  if (!claim) {
    // A name no output rule gave (a scratch file of the run's own): replaced as it is.
    if (::rename(part.c_str(), target.c_str()) != 0) error = errno;
  } else if (claim->existed) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || st.st_dev != claim->device || st.st_ino != claim->inode) {
      abandon_part(part);
      output_changed(target);
    }
    if (::rename(part.c_str(), target.c_str()) != 0) error = errno;
  } else {
    error = rename_noreplace(part, target);
    if (error == EEXIST) {
      abandon_part(part);
      output_changed(target);
    }
  }
  if (error != 0) {
    abandon_part(part);
    fail_write(target, error, "无法写入输出文件");
  }
  run_files::untrack(part);
  run_files::track(target);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) set_claim(target, {true, st.st_dev, st.st_ino});
}

}  // namespace bridge
