// Installing a verified update package into the version layout with libarchive.
#include "update/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace halvard::update {

using shell::error;

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedLayout = "此安装方式不支持自动更新";

std::vector<long> version_parts(std::string_view v) {
  std::vector<long> parts;
  while (!v.empty()) {
    auto dot = v.find('.');
    auto piece = v.substr(0, dot);
    long n = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), n);
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

constexpr const char* kUnsafePath = "更新包含有不安全的路径，已拒绝安装";
constexpr const char* kForbiddenType = "更新包含有不允许的文件类型，已拒绝安装";
constexpr const char* kLinkOutside = "更新包含有指向外部的链接，已拒绝安装";

// The entry's path below the package's one top folder with "//" and "." collapsed ("" for the top
// folder itself), or none when the entry must be refused. The part after the top folder is judged
// on its own: in "v//etc/passwd" it is absolute, and joined to any folder it would replace it.
std::optional<std::string> relative_part(const char* raw, std::string& top) {
  if (!raw) return std::nullopt;
  std::string_view name(raw);
  if (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty() || name.front() == '/') return std::nullopt;
  const size_t slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  if (first == "." || first == "..") return std::nullopt;
  if (top.empty()) top = first;
  if (first != top) return std::nullopt;
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  if (rest.starts_with('/')) return std::nullopt;
  std::string out;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

// A link may name only a place below its own folder: an absolute target or any ".." is refused,
// since a chain of links that each stay inside on paper can still resolve outside the root.
bool link_stays_inside(const char* target) {
  if (!target || target[0] == '\0' || target[0] == '/') return false;
  for (const auto& piece : fs::path(target))
    if (piece == "..") return false;
  return true;
}

// Keeps the version now in use and the one it replaced; removes every other version folder.
void remove_older_versions(const fs::path& versions, const std::string& kept, const std::string& previous) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kept || name == previous || name.starts_with(".")) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

// What may be made of an entry, and where below the package's top folder: refused unless it is a
// file, a folder or a link that stays inside, at a place below the top folder (the top folder itself
// only as a folder).
Result<std::string> checked_entry(archive_entry* entry, std::string& top) {
  auto rel = relative_part(archive_entry_pathname(entry), top);
  if (!rel) return error(kUnsafePath);
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return error(kForbiddenType);
  if (archive_entry_hardlink(entry)) return error(kForbiddenType);
  if (type == AE_IFLNK && !link_stays_inside(archive_entry_symlink(entry))) return error(kLinkOutside);
  if (rel->empty() && type != AE_IFDIR) return error(kUnsafePath);
  return std::move(*rel);
}

// Reads the package's entries in order, each checked before `each` sees it, and stops at the first
// refusal. Without `each` only the headers are read.
Result<void> walk_package(const fs::path& package,
                          const std::function<Result<void>(archive*, archive_entry*, const std::string&)>& each) {
  ArchiveReader in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) return error("更新包无法打开");
  std::string top;
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    auto rel = checked_entry(entry, top);
    if (!rel) return error(rel.error());
    if (each)
      if (auto done = each(in.get(), entry, *rel); !done) return done;
  }
  if (rc != ARCHIVE_EOF) return error("更新包已损坏");
  if (top.empty()) return error("更新包为空");
  return {};
}

// Whether `path` names a place strictly below `folder`, judged on the names alone.
bool lies_below(const fs::path& folder, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && !rel.is_absolute() && *rel.begin() != ".." && rel != ".";
}

Result<void> unpack(const fs::path& package, const fs::path& into) {
  ArchiveWriter out(archive_write_disk_new(), archive_write_free);
  // Entries are written by absolute path below `into` (checked above and here), so libarchive's own
  // absolute-path refusal cannot apply; its ".." and symlink guards stay on.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  return walk_package(package, [&](archive* in, archive_entry* entry, const std::string& rel) -> Result<void> {
    const fs::path target = rel.empty() ? into : into / rel;
    if (!rel.empty() && !lies_below(into, target)) return error(kUnsafePath);
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return error("更新包解压失败");
    const void* buf;
    size_t size;
    la_int64_t offset;
    int rc;
    while ((rc = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return error("更新包解压失败");
    if (rc != ARCHIVE_EOF) return error("更新包已损坏");
    archive_write_finish_entry(out.get());
    return {};
  });
}

std::string trimmed_file(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool valid_version(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.' || v.find("..") != std::string_view::npos) return false;
  return v.find_first_not_of("0123456789.") == std::string_view::npos;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<fs::path> install_root_of(const fs::path& exe) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(exe, ec);
  if (ec) return error(kUnsupportedLayout);
  fs::path version_dir = real.parent_path();
  fs::path root = version_dir.parent_path().parent_path();
  if (version_dir.parent_path().filename() != "versions" || !fs::is_symlink(root / "current", ec))
    return error(kUnsupportedLayout);
  return root;
}

Result<std::string> current_version(const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::read_symlink(root / "current", ec);
  if (ec) return error(kUnsupportedLayout);
  return target.filename().string();
}

Result<void> install_package(const fs::path& root, const fs::path& package, const std::string& version) {
  auto running = current_version(root);
  if (!running) return error(running.error());
  if (!valid_version(version)) return error("更新包版本号无效");
  if (compare_versions(version, *running) <= 0) return error("更新包版本不高于当前版本，已拒绝安装");

  // Every header is read and judged before anything is written: a refusal leaves the disk as it was.
  if (auto checked = walk_package(package, nullptr); !checked) return error(checked.error());

  const fs::path versions = root / "versions";
  const fs::path staging = versions / (".staging-" + version);
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  auto fail = [&](const std::string& why) -> Result<void> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return error(why);
  };
  if (ec) return fail("无法创建安装目录");
  if (auto unpacked = unpack(package, staging); !unpacked) return fail(unpacked.error());

  // The bytes verified are the bytes unpacked: the package must be the version it was offered as.
  if (trimmed_file(staging / "VERSION") != version) return fail("更新包版本与提供的版本不符，已拒绝安装");
  const fs::path program = staging / "corvela";
  if (!fs::is_regular_file(fs::symlink_status(program)) || ::access(program.c_str(), X_OK) != 0)
    return fail("更新包中缺少可执行的 corvela，已拒绝安装");

  const fs::path target = versions / version;
  fs::remove_all(target, ec);
  fs::rename(staging, target, ec);
  if (ec) return fail("无法安装新版本: " + ec.message());

  // A new link renamed over the old one: `current` names one version or the other, never neither.
  const fs::path next_link = root / ".current-next";
  fs::remove(next_link, ec);
  fs::create_directory_symlink(fs::path("versions") / version, next_link, ec);
  if (!ec) fs::rename(next_link, root / "current", ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(next_link, ignored);
    fs::remove_all(target, ignored);
    return error("无法切换到新版本: " + ec.message());
  }
  remove_older_versions(versions, version, *running);
  return {};
}

}  // namespace halvard::update
