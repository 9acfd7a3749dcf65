// What every action shares: its error type, typed access to the parameters, input and output paths.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace bridge {

namespace fs = std::filesystem;
using nlohmann::json;

// A failure the user reads: `code` is an upper-case identifier, `message` is shown as it is (Chinese).
struct ActionError : std::runtime_error {
  ActionError(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// Typed, defaulted access to the parameter object. A present key of the wrong type is an error
// (INVALID_PARAMS); a key that is absent or null takes the default.
class Params {
 public:
  explicit Params(const json& object) : object_(object) {}

  const json* find(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  std::string string_or(const std::string& key, const std::string& fallback) const;
  std::optional<double> number(const std::string& key) const;
  double number_or(const std::string& key, double fallback) const;
  bool boolean_or(const std::string& key, bool fallback) const;
  // The key must hold an object when present.
  const json* object(const std::string& key) const;
  const json* array(const std::string& key) const;

  // "input" (or another key) naming an existing regular file.
  fs::path input_file(const std::string& key = "input") const;

 private:
  const json& object_;
};

[[noreturn]] void invalid_param(const std::string& key, const std::string& expected);

// Text of a path for results and messages.
std::string path_text(const fs::path& p);
// The input's name without its last extension ("model" when nothing is left).
std::string stem_of(const fs::path& input);
// `dir/stem + suffix`.
fs::path sibling_output(const fs::path& input, const std::string& suffix);
// Like sibling_output, but never an existing file: "_2", "_3", ... are added before the extension.
// For tools whose earlier results stay referenced (history, library) and must not be replaced.
fs::path fresh_sibling_output(const fs::path& input, const std::string& suffix, const std::string& extension);
// Makes sure the output's folder exists and can be written; OUTPUT_NOT_WRITABLE otherwise.
void prepare_output(const fs::path& output);
// Refuses to overwrite the input file with an output.
void refuse_overwrite_input(const fs::path& input, const fs::path& output);
// Writes through a ".part" file next to the target and renames it into place, so that a failed or
// interrupted write never leaves a truncated output behind.
template <typename WriteFn>
void write_atomically(const fs::path& target, WriteFn&& write) {
  fs::path part = target;
  part += ".part";
  write(part);
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    throw ActionError("OUTPUT_NOT_WRITABLE", "无法写入输出文件：" + path_text(target));
  }
}

// The actions. Each turns its parameters into the "complete" object's keys or throws ActionError.
json run_model_convert(const Params& params);  // the conversion run by start_model_convert (no "action")
json run_convert(const Params& params);
json run_repair(const Params& params);
json run_size_tool(const Params& params);
json run_orientation_optimize(const Params& params);
json run_slice_estimate(const Params& params);
json run_gcode_slice(const Params& params);
json run_image_process(const Params& params);

}  // namespace bridge
