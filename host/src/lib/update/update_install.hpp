#pragma once
// The Linux install layout the updater maintains: <root>/versions/<version>/ (corvela, binaries/,
// VERSION) and <root>/current, a link to the version in use that users start through.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace halvard::update {

using shell::Result;

/// Orders dotted versions numerically ("0.10.0" > "0.9.0"); a missing part counts as 0. <0, 0, >0.
int compare_versions(std::string_view a, std::string_view b);

/// A version as an offer may name it: dotted digits ("0.2.0"), nothing else, so that it can name a file.
bool valid_version(std::string_view version);

/// The install root a program at `exe` was started from (through `current` or its version folder),
/// or the refusal "此安装方式不支持自动更新" when it lies outside the layout.
Result<std::filesystem::path> install_root_of(const std::filesystem::path& exe);

/// The version `current` points at.
Result<std::string> current_version(const std::filesystem::path& root);

/// Reads every entry's header of `package` (a gzip tar of one version folder) first and refuses an
/// unsafe one before anything is written; then unpacks it into versions/.staging-<version> only,
/// checks it holds `version` with an executable `corvela`, renames it into place and swaps `current`
/// over to it atomically. The previous version stays; every older one is removed. Any refusal leaves
/// the root and the rest of the disk as they were.
Result<void> install_package(const std::filesystem::path& root, const std::filesystem::path& package,
                             const std::string& version);

}  // namespace halvard::update
