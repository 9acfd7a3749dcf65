#pragma once
// Engine and slicer detection, and the CAD engine download.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace halvard {

/// `get_converter_status`: never fails.
nlohmann::json get_converter_status(const shell::AppHandle& app);

/// `download_cad_engine`: resolves with {path, sha256, size, success}; progress goes out as
/// "cad-engine-download-progress" events.
shell::Result<nlohmann::json> download_cad_engine(const shell::AppHandle& app, const std::string& url,
                                                  const std::optional<std::string>& expected_sha256);

struct ConverterStatusOptions {
  /// A probe that has not ended by then is killed and counts as not found.
  std::chrono::milliseconds probe_timeout{10'000};
  /// The development bridge script when VITE_BRIDGE_SCRIPT is not set.
  std::string default_bridge_script;
};

ConverterStatusOptions default_converter_status_options();

/// The detection itself, on given folders.
nlohmann::json converter_status(const shell::Paths& paths, const ConverterStatusOptions& options);

}  // namespace halvard
