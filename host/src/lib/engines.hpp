#pragma once
// Engine and slicer detection, and the CAD engine download.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

/// `get_converter_status`: never fails.
nlohmann::json get_converter_status(const shell::AppHandle& app);

/// `download_cad_engine`: resolves with {path, sha256, size, success}.
shell::Result<nlohmann::json> download_cad_engine(const shell::AppHandle& app, const std::string& url,
                                                  const std::optional<std::string>& expected_sha256);

}  // namespace halvard
