// Unpacking ZIP archives without leaving the target folder.
#include "zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "text_decode.hpp"

namespace halvard::zip {
namespace {

namespace fs = std::filesystem;

// Deleter for the archive handle: zip_discard closes the archive without writing anything back to
// it, so the archive file is left as it was.
struct ArchiveCloser {
  void operator()(::zip_t* z) const { zip_discard(z); }
};
// Deleter that closes an entry stream on every return path of read_entry and write_file.
struct EntryCloser {
  void operator()(::zip_file_t* f) const { zip_fclose(f); }
};

ExtractFailure fail(ExtractFailure::Stage stage, std::string message) { return {stage, std::move(message)}; }
// Entry names and paths are bytes; the message goes to the page as text.
ExtractFailure extract_error(const std::string& message) {
  // Every refusal or write failure of a single entry is reported at the Extract stage.
  return fail(ExtractFailure::Stage::Extract, text::utf8_lossy(message));
}

// The entry's path below the destination, or none when it is absolute or climbs with "..".
// Empty and "." components are dropped, so "a//./b" is "a/b" and "./" is the folder itself.
std::optional<fs::path> contained_path(std::string_view name) {
  // An empty name is refused, and so is one starting with '/', because it is absolute.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  size_t start = 0;
  // The `<=` lets the loop visit the text after the last '/'. For example, "a/b/" (size 4) yields
  // "a", then "b", then an empty part at start 4 that is dropped, giving "a/b".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Any ".." refuses the whole name, even one like "a/../b" that would end up inside.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// A link target that can only point downwards from the link's own folder: since every link made
// here is of that kind, no chain of links can lead out of the destination either.
bool is_downward_target(std::string_view target) {
  // A NUL byte is refused because symlink takes a C string, which would end at that byte.
  if (target.empty() || target.find('\0') != std::string_view::npos) return false;
  auto p = contained_path(target);
  // An empty result is also refused. For example, "." or "./" would make the link point at its own
  // folder. "lib/x.so" passes, while "../x" and "/x" do not.
  return p.has_value() && !p->empty();
}

// For example: "cannot create /d/a: File exists".
std::string system_error_text(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// Makes room for a new file or link of this name: whatever non-folder was there goes.
std::optional<ExtractFailure> clear_for_file(const fs::path& path) {
  struct stat st;
  // lstat examines a link at this name itself rather than its target. When nothing is there, or
  // lstat fails, there is nothing to clear.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // A folder is never removed to make room for a file or a link.
  if (S_ISDIR(st.st_mode)) return extract_error(system_error_text("cannot replace folder", path, EISDIR));
  // unlink removes the file or the link itself, never what a link points to.
  if (::unlink(path.c_str()) != 0) return extract_error(system_error_text("cannot replace", path, errno));
  return std::nullopt;
}

std::optional<ExtractFailure> make_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return extract_error("cannot create folder " + path.parent_path().string() + ": " + ec.message());
  return std::nullopt;
}

// Reads the whole entry into memory. It returns none when the entry cannot be opened, a read
// fails, or the content grows past `limit`.
std::optional<std::string> read_entry(::zip_t* za, zip_uint64_t index, size_t limit) {
  std::unique_ptr<::zip_file_t, EntryCloser> f(zip_fopen_index(za, index, 0));
  if (!f) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // The check runs after each append, so exactly `limit` bytes pass and `limit + 1` bytes fail.
    if (out.size() > limit) return std::nullopt;
  }
}

std::optional<ExtractFailure> write_file(::zip_t* za, zip_uint64_t index, const std::string& name, const fs::path& path,
                                         std::optional<mode_t> mode) {
  // The entry is opened before the old name is cleared, so an entry that cannot be opened leaves
  // the existing file in place.
  std::unique_ptr<::zip_file_t, EntryCloser> entry(zip_fopen_index(za, index, 0));
  if (!entry) return extract_error(name + ": " + zip_strerror(za));
  if (auto f = clear_for_file(path)) return f;
  // O_EXCL with O_NOFOLLOW makes creation fail if anything, including a link, reappeared at the
  // name after clearing, so data is never written through a link. Without archive permissions the
  // mode is 0644, reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0644));
  if (fd < 0) return extract_error(system_error_text("cannot create", path, errno));
  std::vector<char> buf(64 * 1024);
  std::optional<ExtractFailure> failure;
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
    if (n < 0) {
      failure = extract_error(name + ": " + zip_file_strerror(entry.get()));
      break;
    }
    if (n == 0) break;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    // Loops over short writes, retrying after EINTR.
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      // A write that returns 0 is treated as EIO so the loop cannot spin.
      if (w <= 0) {
        failure = extract_error(system_error_text("cannot write", path, w < 0 ? errno : EIO));
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (failure) break;
  }
  if (!failure && mode) ::fchmod(fd, *mode);  // the archive's own permission bits, not the umask's
  // A close error is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (::close(fd) != 0 && !failure) failure = extract_error(system_error_text("cannot write", path, errno));
  return failure;
}

}  // namespace

std::optional<ExtractFailure> extract_all(const fs::path& archive, const fs::path& dest) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  // The Open stage carries only the system's error text.
  if (fd < 0) return fail(ExtractFailure::Stage::Open, std::strerror(errno));
  int code = 0;
  std::unique_ptr<::zip_t, ArchiveCloser> za(zip_fdopen(fd, 0, &code));
  // When zip_fdopen fails, the descriptor is still the caller's, so it is closed here. On success
  // the archive handle owns it.
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(ExtractFailure::Stage::Parse, message);
  }

  // Entries are handled in archive order, so a later entry of the same name replaces an earlier
  // file.
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // ZIP_FL_ENC_RAW gives the stored bytes without conversion, which is why messages pass through
    // utf8_lossy.
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return extract_error(zip_strerror(za.get()));
    const std::string name(raw_name);
    auto relative = contained_path(name);
    // One refused entry stops the whole extraction. Entries written before it stay.
    if (!relative) return extract_error("entry leads outside the folder: " + name);
    if (relative->empty()) continue;  // the folder itself
    const fs::path path = dest / *relative;

    zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    std::optional<mode_t> unix_mode;
    // Unix type and permission bits sit in the high 16 bits of the external attributes, and only
    // for entries made on Unix. Otherwise unix_mode stays empty. For example, a regular file with
    // rwxr-xr-x has 0100755 there.
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        (attributes >> 16) != 0)
      unix_mode = static_cast<mode_t>(attributes >> 16);

    // The link test comes first, so a link entry is never taken for a folder or a file.
    const bool is_link = unix_mode && S_ISLNK(*unix_mode);
    // `name` is never empty here, because contained_path refused empty names. A trailing '/' marks
    // a folder even without Unix bits.
    const bool is_dir = name.back() == '/' || (unix_mode && S_ISDIR(*unix_mode));
    if (is_link) {
      // A link's target is the entry's content, limited to PATH_MAX bytes.
      auto target = read_entry(za.get(), index, PATH_MAX);
      if (!target) return extract_error(name + ": cannot read link target");
      if (!is_downward_target(*target))
        return extract_error("symbolic link leads outside the folder: " + name + " -> " + *target);
      if (auto f = make_parent(path)) return f;
      // symlink fails on an existing name, so any non-folder there is removed first.
      if (auto f = clear_for_file(path)) return f;
      if (::symlink(target->c_str(), path.c_str()) != 0)
        return extract_error(system_error_text("cannot create link", path, errno));
    } else if (is_dir) {
      std::error_code ec;
      // A folder that already exists is not an error.
      fs::create_directories(path, ec);
      if (ec) return extract_error("cannot create folder " + path.string() + ": " + ec.message());
    } else {
      if (auto f = make_parent(path)) return f;
      std::optional<mode_t> permissions;
      // Only the 0777 bits are kept, which drops setuid, setgid and sticky. For example, 0104755
      // becomes 0755. A mode whose permission bits are all zero falls back to the default.
      if (unix_mode && (*unix_mode & 0777) != 0) permissions = *unix_mode & 0777;
      if (auto f = write_file(za.get(), index, name, path, permissions)) return f;
    }
  }
  // None means every entry was extracted or skipped as the folder itself.
  return std::nullopt;
}

}  // namespace halvard::zip
