#pragma once
// The updater plug-in ("plugin:updater|…"): asks the update endpoint for a newer version, downloads
// the package with progress reports, verifies its minisign signature and installs it into the
// version layout (update_install.hpp).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace halvard::update {

struct Offer {
  std::string version, notes, date, url, signature;
};

/// The endpoint's answer: an offer newer than `running`, none when it is not newer, or the refusal
/// "更新信息格式错误" (also for a version that is not dotted digits, before it names anything).
shell::Result<std::optional<Offer>> read_offer(std::string_view body, std::string_view running);

/// Held while a package is downloaded or installed, so that clearing the cache leaves it alone.
std::mutex& package_in_use();

/// The install root of the running program, or the refusal "此安装方式不支持自动更新".
using InstallRoot = std::function<shell::Result<std::filesystem::path>()>;
shell::Result<std::filesystem::path> running_install_root();

/// The plug-in; `install_root` says where this program is installed (tests pass a folder of their own).
std::unique_ptr<shell::Plugin> make_updater(InstallRoot install_root = running_install_root);

}  // namespace halvard::update
