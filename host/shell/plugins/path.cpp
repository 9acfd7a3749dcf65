// Path service: the application's folders and the platform folders by number (the page's
// `BaseDirectory`), and path arithmetic for the page.
#include <glib.h>

#include <filesystem>

#include "plugin_support.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// The numbers of the page's BaseDirectory (ui/platform/path.ts).
enum BaseDirectory {
  // Numbering starts at 1 and each later name is one more than the one before, so kTemplate is 23;
  // the order must match the page's numbering exactly, since inserting or moving a name shifts
  // every number after it.
  kAudio = 1,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kResource,
  kTemp,
  kAppConfig,
  kAppData,
  kAppLocalData,
  kAppCache,
  kAppLog,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate
};

// GLib's answer becomes an error naming `what` when it is null or empty, so no caller ever
// receives an empty path.
Result<stdfs::path> known(const char* dir, const char* what) {
  if (!dir || !*dir) return error(std::string("unknown path: ") + what);
  return stdfs::path(dir);
}

// A user folder that GLib cannot name arrives here as null and is turned into the "unknown path"
// error by known().
Result<stdfs::path> special(GUserDirectory dir, const char* what) { return known(g_get_user_special_dir(dir), what); }

Result<stdfs::path> base_directory(const Paths& paths, int directory) {
  switch (directory) {
    case kAudio:
      return special(G_USER_DIRECTORY_MUSIC, "audio");
    case kCache:
      return known(g_get_user_cache_dir(), "cache");
    case kConfig:
      return known(g_get_user_config_dir(), "config");
    // Both numbers map to the same user data folder.
    case kData:
    case kLocalData:
      return known(g_get_user_data_dir(), "data");
    case kDocument:
      return special(G_USER_DIRECTORY_DOCUMENTS, "documents");
    case kDownload:
      return special(G_USER_DIRECTORY_DOWNLOAD, "downloads");
    case kPicture:
      return special(G_USER_DIRECTORY_PICTURES, "pictures");
    case kPublic:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    case kVideo:
      return special(G_USER_DIRECTORY_VIDEOS, "videos");
    case kResource:
      return paths.resource_dir();
    case kTemp:
      return known(g_get_tmp_dir(), "temp");
    case kAppConfig:
      return paths.app_config_dir();
    case kAppData:
      return paths.app_data_dir();
    case kAppLocalData:
      return paths.local_app_data_dir();
    case kAppCache:
      return paths.app_cache_dir();
    // Logs live in a "logs" folder under the local application data folder; an error from that
    // lookup is passed on unchanged.
    case kAppLog: {
      auto data = paths.local_app_data_dir();
      if (!data) return data;
      return *data / "logs";
    }
    case kDesktop:
      return special(G_USER_DIRECTORY_DESKTOP, "desktop");
    // Built from the home folder, not from an environment-provided folder; only a null home is
    // rejected here.
    case kExecutable: {
      const char* home = g_get_home_dir();
      if (!home) return error("unknown path: executables");
      return stdfs::path(home) / ".local" / "bin";
    }
    case kFont: {
      auto data = known(g_get_user_data_dir(), "fonts");
      if (!data) return data;
      return *data / "fonts";
    }
    case kHome:
      return known(g_get_home_dir(), "home");
    case kRuntime:
      return known(g_get_user_runtime_dir(), "runtime");
    case kTemplate:
      return special(G_USER_DIRECTORY_TEMPLATES, "templates");
    // Any number outside 1 to 23, for example 0 or 24, is rejected with the number in the message.
    default:
      return error("unknown base directory " + std::to_string(directory));
  }
}

std::string text(const stdfs::path& p) { return p.string(); }

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  void setup(const AppHandle& app) override { app_ = app; }

  // Returns true whenever the call was answered, by resolve or reject; false only for a command
  // this plug-in does not know, which leaves the call unanswered here.
  bool handle(const std::string& command, const Invocation& call, const CallContext& ctx) override {
    const std::string full = "plugin:path|" + command;
    const auto& reply = call.reply;
    // The number must be a JSON integer; 3.0 sent as a float is rejected as missing.
    if (command == "resolve_directory") {
      if (!call.args.contains("directory") || !call.args["directory"].is_number_integer())
        return reply.reject(missing_key(full, "directory")), true;
      auto dir = base_directory(ctx.app.paths(), call.args["directory"].get<int>());
      if (!dir) return reply.reject(dir.error()), true;
      auto sub = optional_text(call.args, "path");
      // An absent or empty "path" yields the base folder itself; with std::filesystem's operator/,
      // an absolute "path" replaces the base entirely.
      reply.resolve(text(sub && !sub->empty() ? *dir / *sub : *dir));
      return true;
    }
    // Pieces are appended in order, and an absolute piece discards everything before it; only
    // resolve starts from the working folder and normalizes, so join of an empty list yields "".
    if (command == "join" || command == "resolve") {
      if (!call.args.contains("paths") || !call.args["paths"].is_array())
        return reply.reject(missing_key(full, "paths")), true;
      stdfs::path out;
      if (command == "resolve") out = stdfs::current_path();
      for (const auto& p : call.args["paths"]) {
        if (!p.is_string()) return reply.reject(invalid_arg(full, "paths", "expected texts")), true;
        out /= p.get<std::string>();
      }
      reply.resolve(text(command == "resolve" ? out.lexically_normal() : out));
      return true;
    }
    if (command == "normalize" || command == "dirname" || command == "basename" || command == "extname" ||
        command == "is_absolute") {
      auto path_text = text_arg(call, full, "path");
      if (!path_text) return true;
      stdfs::path p(*path_text);
      if (command == "normalize") return reply.resolve(text(p.lexically_normal())), true;
      if (command == "is_absolute") return reply.resolve(p.is_absolute()), true;
      // A trailing separator leaves no file name, so "/a/b/" is treated as "/a/b": dirname gives
      // "/a" and basename gives "b".
      stdfs::path trimmed = p.has_filename() ? p : p.parent_path();
      if (command == "dirname") return reply.resolve(text(trimmed.parent_path())), true;
      if (command == "extname") {
        auto ext = trimmed.extension().string();
        // std::filesystem gives no extension for a leading-dot name such as ".bashrc", so it is
        // rejected; "a.tar.gz" gives "gz" without the dot.
        if (ext.empty()) return reply.reject("the path has no extension"), true;
        return reply.resolve(ext.substr(1)), true;
      }
      std::string base = trimmed.filename().string();
      // The suffix is stripped only when the name is strictly longer than it: "a.txt" with ".txt"
      // gives "a", but ".txt" stays ".txt".
      if (auto suffix = optional_text(call.args, "ext");
          suffix && base.size() > suffix->size() &&
          base.compare(base.size() - suffix->size(), suffix->size(), *suffix) == 0)
        base.resize(base.size() - suffix->size());
      reply.resolve(base);
      return true;
    }
    return false;
  }

 private:
  AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_path() { return std::make_unique<PathPlugin>(); }

}  // namespace shell::plugins
