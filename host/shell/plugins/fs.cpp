// File-system plug-in: existence checks, folders, whole-file reads and writes, line readers and
// write handles. The grant's scope admits every path, so the only rule here is that a path is
// absolute (or a file: URL). File contents go back to the page as base64 text (see resolve_binary) and
// come from it as base64 text, never as JSON lists of numbers.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "plugin_support.hpp"
#include "plugins.hpp"
#include "shell/gobject_ptr.hpp"

namespace shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// Serves the page's file commands on host paths. handle checks paths and arguments on the calling
// thread, then moves every disk access onto the runtime's blocking pool. resolve turns the page's
// text into an absolute path, read_whole and write_whole move whole files, and open_flags with
// file_mode map the option record onto open(2) flags and a permission mode. Open descriptors and
// line readers live in the global resource table as WriteHandle and LineReader; later write and
// read_text_file_lines_next calls find them by resource id. Error texts take the form "failed to
// <what> <path>: <strerror>".
std::string system_error(const std::string& what, const std::string& path, int err) {
  return "failed to " + what + " " + path + ": " + std::strerror(err);
}

// GLib decodes file: URLs into a local file name, and any URL it cannot decode fails with its
// message. The URL branch returns without the checks below.
Result<stdfs::path> resolve(const std::string& text) {
  if (text.rfind("file://", 0) == 0) {
    GErrorPtr err;
    GCharPtr name(g_filename_from_uri(text.c_str(), nullptr, out_ptr(err)));
    if (!name) return error(err ? err->message : "invalid file URL");
    return stdfs::path(name.get());
  }
  if (text.empty()) return error("path must not be empty");
  // open(2) would cut the path short at an embedded NUL, so such text is refused.
  if (text.find('\0') != std::string::npos) return error("path contains a NUL character");
  stdfs::path p(text);
  // Relative paths such as "notes.txt" or "./a" are refused, since they would resolve against the
  // host process's working directory.
  if (!p.is_absolute()) return error("path must be absolute: " + text);
  return p;
}

Result<Bytes> read_whole(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(system_error("open file at path", path.string(), errno));
  struct stat st {};
  // Opening a directory read-only succeeds, so fstat catches that case and it is reported as
  // EISDIR.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return error(system_error("read file at path", path.string(), EISDIR));
  }
  Bytes out;
  // The fstat size only sets the capacity. The loop reads until read returns 0, so a file that
  // reports size 0 or grows while being read still arrives whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may change it.
      int err = errno;
      ::close(fd);
      return error(system_error("read file at path", path.string(), err));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

Result<void> write_all(int fd, const Bytes& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so the loop advances by n until every byte is out.
    // EINTR retries at the same offset.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(system_error("write file at path", path, errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// With writing_whole_file set (write_file), write is forced, create defaults on and truncate
// follows !append. For open, read defaults on only when neither write nor append is asked.
// Example: open with {append:true} gives O_WRONLY|O_APPEND, and {read:true, write:true} gives
// O_RDWR. write_file with {} gives O_WRONLY|O_TRUNC|O_CREAT.
int open_flags(const nlohmann::json& options, bool writing_whole_file) {
  bool append = flag(options, "append");
  bool create = flag(options, "create", writing_whole_file);
  bool create_new = flag(options, "createNew");
  bool read = flag(options, "read", !writing_whole_file && !append && !flag(options, "write"));
  bool write = writing_whole_file || flag(options, "write") || append;
  bool truncate = writing_whole_file ? !append : flag(options, "truncate");
  int flags = O_CLOEXEC;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  // createNew takes precedence over create and adds O_EXCL, so the open fails with EEXIST when the
  // file already exists.
  if (create_new)
    flags |= O_CREAT | O_EXCL;
  else if (create)
    flags |= O_CREAT;
  return flags;
}

mode_t file_mode(const nlohmann::json& options, mode_t fallback) {
  // Only an unsigned JSON number counts, so a negative or text mode falls back. The process umask
  // still masks the result.
  if (options.contains("mode") && options["mode"].is_number_unsigned()) return options["mode"].get<mode_t>();
  return fallback;
}

Result<void> write_whole(const stdfs::path& path, const Bytes& data, const nlohmann::json& options) {
  int fd = ::open(path.c_str(), open_flags(options, true), file_mode(options, 0666));
  if (fd < 0) return error(system_error("open file at path", path.string(), errno));
  auto written = write_all(fd, data, path.string());
  // A close failure is reported only if every write succeeded, so the first error wins. close can
  // surface write errors that were deferred.
  if (::close(fd) != 0 && written) return error(system_error("write file at path", path.string(), errno));
  return written;
}

// Owns a descriptor from the open command. The mutex keeps a write and a close on different pool
// threads from interleaving, and once closed, every write is refused.
class WriteHandle final : public Resource {
 public:
  explicit WriteHandle(int fd) : fd_(fd) {}
  ~WriteHandle() override { close(); }
  void close() override {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  Result<size_t> write(const Bytes& data) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return error("the file handle is closed");
    // Errors name "handle" where a path would go, e.g. "failed to write file at path handle: ...".
    auto written = write_all(fd_, data, "handle");
    if (!written) return error(written.error());
    // Returns the full count, because write_all only succeeds once every byte is out.
    return data.size();
  }

 private:
  std::mutex mu_;
  int fd_;
};

// Yields a file's lines one at a time for read_text_file_lines. Binary mode keeps the bytes as
// stored, and next strips the CR of CRLF line ends itself.
class LineReader final : public Resource {
 public:
  explicit LineReader(const stdfs::path& path) : in_(path, std::ios::binary) {}
  bool ok() const { return in_.is_open(); }
  /// The next line without its line end, or nullopt at the end of the file.
  std::optional<std::string> next() {
    std::lock_guard lock(mu_);
    std::string line;
    // getline fails only when it reads no character. A last line without a line feed is still
    // returned, and an empty file gives nullopt at once.
    if (!std::getline(in_, line)) return std::nullopt;
    // Only one CR is removed, so "a\r\r" becomes "a\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  std::mutex mu_;
  std::ifstream in_;
};

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  void setup(const AppHandle& app) override { app_ = app; }

  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    const std::string full = "plugin:fs|" + command;
    // Commands in this set take a `path` argument, which passes through resolve before anything
    // else.
    static const std::set<std::string> by_path = {"exists",          "mkdir",          "read_dir",
                                                  "read_file",       "read_text_file", "write_file",
                                                  "write_text_file", "open",           "read_text_file_lines"};
    if (by_path.count(command)) {
      auto text = text_arg(call, full, "path");
      if (!text) return true;
      auto path = resolve(*text);
      if (!path) return call.reply.reject(path.error()), true;
      auto options = record_arg(call.args, "options");
      if (command == "write_file" || command == "write_text_file") {
        // An explicit null counts as missing, so {data:null} fails with the missing-key message
        // instead of writing an empty file.
        if (!call.args.contains("data") || call.args["data"].is_null())
          return call.reply.reject(missing_key(full, "data")), true;
        Result<Bytes> data = Bytes{};
        if (command == "write_text_file") {
          if (!call.args["data"].is_string())
            return call.reply.reject(invalid_arg(full, "data", "expected a string")), true;
          const auto& s = call.args["data"].get_ref<const std::string&>();
          // write_text_file writes the string's bytes unchanged, with no conversion.
          data = Bytes(s.begin(), s.end());
        } else {
          data = bytes_arg(call.args["data"]);
        }
        if (!data) return call.reply.reject(invalid_arg(full, "data", data.error())), true;
        (void)ctx.app.runtime().spawn_blocking([reply = call.reply, p = *path, bytes = std::move(*data), options] {
          auto written = write_whole(p, bytes, options);
          written ? reply.resolve(nullptr) : reply.reject(written.error());
        });
        return true;
      }
      (void)ctx.app.runtime().spawn_blocking(
          [this, command, reply = call.reply, p = *path, options] { run_path_command(command, p, options, reply); });
      return true;
    }
    if (command == "write") {
      auto rid = rid_arg(call, full);
      if (!rid) return true;
      // Writing needs a handle made by open. An id with no WriteHandle behind it is rejected
      // before any work is queued.
      auto handle = ResourceTable::global().get_as<WriteHandle>(*rid);
      if (!handle) return call.reply.reject("no open file with resource id " + std::to_string(*rid)), true;
      // A missing data key becomes JSON null, and bytes_arg decides whether that is acceptable.
      auto data = bytes_arg(call.args.value("data", nlohmann::json()));
      if (!data) return call.reply.reject(invalid_arg(full, "data", data.error())), true;
      (void)ctx.app.runtime().spawn_blocking([reply = call.reply, handle, bytes = std::move(*data)] {
        auto n = handle->write(bytes);
        n ? reply.resolve(*n) : reply.reject(n.error());
      });
      return true;
    }
    if (command == "read_text_file_lines_next") {
      auto rid = rid_arg(call, full);
      if (!rid) return true;
      auto reader = ResourceTable::global().get_as<LineReader>(*rid);
      if (!reader) return call.reply.reject("no line reader with resource id " + std::to_string(*rid)), true;
      (void)ctx.app.runtime().spawn_blocking([reply = call.reply, reader, rid = *rid] {
        auto line = reader->next();
        // At the end of the file, the reader is closed in the table and the page gets null.
        if (!line) {
          ResourceTable::global().close(rid);
          return reply.resolve(nullptr);
        }
        reply.resolve(std::move(*line));
      });
      return true;
    }
    return false;
  }

 private:
  void run_path_command(const std::string& command, const stdfs::path& path, const nlohmann::json& options,
                        const Reply& reply) {
    std::error_code ec;
    if (command == "exists") {
      bool found = stdfs::exists(path, ec);
      // Missing paths and paths with a non-directory component count as not found. Other errors,
      // such as permission denied, reject the call.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return reply.reject(system_error("check path", path.string(), ec.value()));
      return reply.resolve(found);
    }
    if (command == "mkdir") {
      if (flag(options, "recursive")) {
        stdfs::create_directories(path, ec);
        // An existing directory succeeds. If the existing path is not a directory, the result is
        // turned into EEXIST.
        if (!ec && !stdfs::is_directory(path)) ec = std::make_error_code(std::errc::file_exists);
      } else if (::mkdir(path.c_str(), file_mode(options, 0777)) != 0) {
        ec = std::error_code(errno, std::generic_category());
      }
      if (ec) return reply.reject(system_error("create directory at path", path.string(), ec.value()));
      return reply.resolve(nullptr);
    }
    if (command == "read_file" || command == "read_text_file") {
      auto bytes = read_whole(path);
      if (!bytes) return reply.reject(bytes.error());
      // Both read commands return raw bytes, and read_text_file does no decoding here.
      return resolve_binary(reply, std::move(*bytes));
    }
    if (command == "read_dir") {
      nlohmann::json entries = nlohmann::json::array();
      // The loop stops at the first iteration error, which rejects the whole call instead of
      // returning a partial list.
      for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // Per-entry type errors land in e2 and are ignored, so an entry that cannot be inspected
        // reports false for the type flags.
        std::error_code e2;
        entries.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(e2)},
                           {"isFile", it->is_regular_file(e2)},
                           {"isSymlink", it->is_symlink(e2)}});
      }
      if (ec) return reply.reject(system_error("read directory at path", path.string(), ec.value()));
      return reply.resolve(std::move(entries));
    }
    if (command == "read_text_file_lines") {
      auto reader = std::make_shared<LineReader>(path);
      // ifstream does not say why opening failed, so errno is used if set and ENOENT otherwise.
      if (!reader->ok()) return reply.reject(system_error("open file at path", path.string(), errno ? errno : ENOENT));
      // The page gets the resource id and passes it to read_text_file_lines_next.
      return reply.resolve(ResourceTable::global().add(reader));
    }
    if (command == "open") {
      int fd = ::open(path.c_str(), open_flags(options, false), file_mode(options, 0666));
      if (fd < 0) return reply.reject(system_error("open file at path", path.string(), errno));
      // The table entry now owns the descriptor, which is closed when the WriteHandle closes or is
      // destroyed.
      return reply.resolve(ResourceTable::global().add(std::make_shared<WriteHandle>(fd)));
    }
    // Reached only if by_path gains a name that has no branch here.
    reply.reject("Command plugin:fs|" + command + " not found");
  }

  AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::plugins
