// Paths and the safe writing of output files, shared by the actions and the geometry writers.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace bridge {

namespace fs = std::filesystem;

// Text of a path for results and messages.
std::string path_text(const fs::path& p);
// The file's name without its last extension ("model" when nothing is left).
std::string stem_of(const fs::path& file);
// The extension in lower case, without its dot.
std::string lower_extension(const fs::path& path);
// Extensions (lower case, without the dot) under which STEP text and G-code text may be written.
bool is_step_extension(const std::string& extension);
bool is_gcode_extension(const std::string& extension);
// Makes sure the output's folder exists and can be written; OUTPUT_NOT_WRITABLE otherwise.
void prepare_output(const fs::path& output);

// Writes through a ".part" file next to the target and renames it into place, so that a failed or
// interrupted write never leaves a truncated output behind.
template <typename WriteFn>
void write_atomically(const fs::path& target, WriteFn&& write) {
  fs::path part = target;
  part += ".part";
  std::error_code ec;
  try {
    write(part);
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    throw ActionError("OUTPUT_NOT_WRITABLE", "无法写入输出文件：" + path_text(target));
  }
}

}  // namespace bridge
