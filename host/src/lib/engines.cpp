// Finding the engines and slicers on this machine.
#include "engines.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "build_config.hpp"
#include "cad_engine_download.hpp"
#include "engine_probe.hpp"
#include "text_decode.hpp"

namespace halvard {
namespace {

namespace fs = std::filesystem;

// An empty path counts as missing. The error_code overload makes an unreadable path yield false
// instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// A slicer counts as installed when one of its names runs and either ends well or says anything
// at all: some print their usage for --help and still end with 1.
bool probe_slicer(const std::array<std::string_view, 3>& names, std::chrono::milliseconds limit) {
  // Tries the names in order and stops at the first that counts. A name that did not start, or was
  // cut off at the limit, is skipped, so one slicer can cost up to three full time-outs.
  for (auto name : names) {
    const ProbeRun run = run_probe(std::string(name), "--help", limit);
    if (!run.started || !run.finished) continue;
    if (run.exit_code == 0 || run.wrote_stdout || run.wrote_stderr) return true;
  }
  return false;
}

// Tries python, then python3. Here only exit code 0 counts; output alone, which is enough for a
// slicer, is not.
bool probe_python(std::chrono::milliseconds limit) {
  for (const char* name : {"python", "python3"}) {
    const ProbeRun run = run_probe(name, "--version", limit);
    if (run.started && run.finished && run.exit_code == 0) return true;
  }
  return false;
}

std::string bridge_script_path(const ConverterStatusOptions& options) {
  // The environment value overrides the built-in default only if it is valid UTF-8. utf8_lossy
  // replaces invalid bytes, so a result that differs from the input means the value is dropped.
  if (const char* value = std::getenv("VITE_BRIDGE_SCRIPT")) {
    const std::string_view text(value);
    if (text::utf8_lossy(text) == text) return std::string(text);  // only a value that is valid text
  }
  return options.default_bridge_script;
}

}  // namespace

ConverterStatusOptions default_converter_status_options() {
  ConverterStatusOptions options;
  options.default_bridge_script = build::kDefaultBridgeScript;
  return options;
}

nlohmann::json converter_status(const shell::Paths& paths, const ConverterStatusOptions& options) {
  // Up to eleven probe runs take place one after another, each bounded by probe_timeout: two for
  // Python and three for each slicer.
  const bool python = probe_python(options.probe_timeout);
  const std::string script = bridge_script_path(options);
  const bool script_found = path_exists(script);
  spdlog::info("get_converter_status: python={}, bridge={} (path={})", python, script_found, script);

  auto bridge = paths.resolve_resource("binaries/glb_optimizer_bridge");
  const bool sidecar = bridge.ok() && path_exists(*bridge);

  std::optional<fs::path> cad_engine;
  // An engine installed under the local application data's "engines" folder is preferred over the
  // one shipped as a resource. The path reported is whichever was found first.
  if (auto data = paths.local_app_data_dir(); data.ok() && path_exists(*data / "engines" / kCadEngineFileName))
    cad_engine = *data / "engines" / kCadEngineFileName;
  else if (auto shipped = paths.resolve_resource("binaries/cad_engine_bridge"); shipped.ok() && path_exists(*shipped))
    cad_engine = *shipped;

  const bool orca = probe_slicer({"orca-slicer", "OrcaSlicer", "orcaslicer"}, options.probe_timeout);
  const bool prusa = probe_slicer({"prusa-slicer", "PrusaSlicer", "prusaslicer"}, options.probe_timeout);
  const bool bambu = probe_slicer({"bambu-studio", "BambuStudio", "bambustudio"}, options.probe_timeout);

  nlohmann::json status = nlohmann::json::object();
  status["python_available"] = python;
  status["bridge_script_available"] = script_found;
  status["sidecar_available"] = sidecar;
  // Dev mode needs both Python and the script; prod mode needs only the sidecar binary.
  status["dev_mode_ready"] = python && script_found;
  status["prod_mode_ready"] = sidecar;
  status["cad_engine_available"] = cad_engine.has_value();
  // The path is converted lossily to UTF-8, so a file name that is not valid UTF-8 still yields a
  // JSON string.
  status["cad_engine_path"] =
      cad_engine ? nlohmann::json(text::utf8_lossy(cad_engine->native())) : nlohmann::json(nullptr);
  status["slicer_available"] = orca || prusa || bambu;
  status["slicers"] = {{"orca", orca}, {"prusa", prusa}, {"bambu", bambu}};
  return status;
}

nlohmann::json get_converter_status(const shell::AppHandle& app) {
  return converter_status(app.paths(), default_converter_status_options());
}

shell::Result<nlohmann::json> download_cad_engine(const shell::AppHandle& app, const std::string& url,
                                                  const std::optional<std::string>& expected_sha256) {
  // The only option set is the updater's public key from the build config. Progress interval and
  // stall timeout keep their defaults of 200 ms and 60 s.
  return download_engine(
      app.paths(), [&app](const nlohmann::json& progress) { app.emit(kCadEngineProgressEvent, progress); }, url,
      expected_sha256, CadDownloadOptions{.signing_key = build::kUpdaterPubkey});
}

}  // namespace halvard
