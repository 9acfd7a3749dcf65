#pragma once
// The information commands: application, system, and choosing a model file.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace halvard {

nlohmann::json get_app_info();
nlohmann::json get_system_info();
/// Opens the system's open-file dialog for one model file; the chosen path, or none when cancelled.
/// Blocks the calling worker until the dialog closes.
std::optional<std::string> select_model_file();

}  // namespace halvard
