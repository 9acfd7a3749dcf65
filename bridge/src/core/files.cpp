// Paths and output folders: what every writer of the bridge checks before it writes.
#include "core/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace bridge {

std::string path_text(const fs::path& p) { return p.string(); }

std::string stem_of(const fs::path& file) {
  std::string stem = file.filename().string();
  auto dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem.empty() ? "model" : stem;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool is_step_extension(const std::string& extension) { return extension == "step" || extension == "stp"; }

bool is_gcode_extension(const std::string& extension) {
  for (const char* known : {"gcode", "gco", "g", "nc", "ngc", "tap", "cnc", "txt"})
    if (extension == known) return true;
  return false;
}

void prepare_output(const fs::path& output) {
  if (output.empty() || output.filename().empty())
    throw ActionError("INVALID_PARAMS", "输出路径无效：" + path_text(output));
  fs::path dir = output.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec) || ::access(dir.c_str(), W_OK) != 0)
    throw ActionError("OUTPUT_NOT_WRITABLE", "输出文件夹不可写：" + path_text(dir));
}

}  // namespace bridge
