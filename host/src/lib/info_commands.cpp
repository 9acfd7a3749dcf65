// Application and system information, and the model file chooser.
#include "info_commands.hpp"

#include "build_config.hpp"
#include "shell/dialogs.hpp"

namespace halvard {

// The values describe the build's real target; the version is the one of the configuration and the
// start-up line.
nlohmann::json get_app_info() {
  return {{"arch", build::kArch}, {"name", "Corvela"}, {"platform", "linux"}, {"version", "0.1.0"}};
}

nlohmann::json get_system_info() {
  return {{"arch", build::kArch}, {"gpu_acceleration", true}, {"os", "linux"}, {"renderer", "WebKitGTK"}};
}

std::optional<std::string> select_model_file() {
  shell::OpenDialogOptions options;
  options.filters = {{"3D Model Files", {"glb", "gltf", "obj", "stl", "fbx"}}};
  auto paths = shell::open_dialog_blocking(options);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

}  // namespace halvard
