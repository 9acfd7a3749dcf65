#pragma once
// Path resolution: resource folder (the executable's folder) and the per-user folders named after
// the application identifier.
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace shell {

class Paths {
 public:
  /// Folders from the environment: $XDG_DATA_HOME (or ~/.local/share) and $XDG_CONFIG_HOME (or
  /// ~/.config), each joined with the identifier; the resource folder is the executable's folder.
  static Paths from_environment(std::string_view identifier);
  /// Fixed folders (tests).
  static Paths fixed(std::filesystem::path resource_dir, std::filesystem::path data_dir,
                     std::filesystem::path config_dir);

  Result<std::filesystem::path> resource_dir() const;
  /// Joins a relative path such as "binaries/cad_engine_bridge" to the resource folder.
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> local_app_data_dir() const;
  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;

 private:
  std::filesystem::path resource_, data_, config_, cache_;
};

}  // namespace shell
