/*
 * Typed reading of action parameters from a JSON object, plus path helpers for input and output
 * files. A key that is absent or null counts as missing. A value of the wrong type throws
 * INVALID_PARAMS through invalid_param. The file helpers throw ActionError codes for missing
 * input, non-regular files, reuse of the input as output and unwritable folders.
 */
#include "action.hpp"

#include <unistd.h>

namespace bridge {

void invalid_param(const std::string& key, const std::string& expected) {
  throw ActionError("INVALID_PARAMS", "参数 " + key + " 无效：应为" + expected);
}

// Treating null as absent lets every caller's fallback apply to an explicit null.
const json* Params::find(const std::string& key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> Params::string(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) invalid_param(key, "文本");
  return v->get<std::string>();
}

std::string Params::string_or(const std::string& key, const std::string& fallback) const {
  return string(key).value_or(fallback);
}

// get<double> also accepts integer JSON values.
std::optional<double> Params::number(const std::string& key) const {
  const json* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) invalid_param(key, "数字");
  return v->get<double>();
}

double Params::number_or(const std::string& key, double fallback) const { return number(key).value_or(fallback); }

bool Params::boolean_or(const std::string& key, bool fallback) const {
  const json* v = find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) invalid_param(key, "布尔值");
  return v->get<bool>();
}

// Returns nullptr when the key is missing; it throws only when the value is present but not an
// object.
const json* Params::object(const std::string& key) const {
  const json* v = find(key);
  if (v && !v->is_object()) invalid_param(key, "对象");
  return v;
}

const json* Params::array(const std::string& key) const {
  const json* v = find(key);
  if (v && !v->is_array()) invalid_param(key, "数组");
  return v;
}

// An empty string counts as missing. The error_code form of status turns an unreadable path into
// FILE_NOT_FOUND instead of an exception.
fs::path Params::input_file(const std::string& key) const {
  auto text = string(key);
  if (!text || text->empty()) throw ActionError("INVALID_PARAMS", "缺少输入文件（参数 " + key + "）");
  fs::path p(*text);
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::exists(status)) throw ActionError("FILE_NOT_FOUND", "找不到输入文件：" + *text);
  if (!fs::is_regular_file(status)) throw ActionError("INVALID_PARAMS", "输入路径不是文件：" + *text);
  return p;
}

std::string path_text(const fs::path& p) { return p.string(); }

// Strips only the last extension: "a.b.stl" gives "a.b". A name that is all extension, like
// ".stl", falls back to "model".
std::string stem_of(const fs::path& input) {
  std::string stem = input.filename().string();
  auto dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem.empty() ? "model" : stem;
}

fs::path sibling_output(const fs::path& input, const std::string& suffix) {
  return input.parent_path() / (stem_of(input) + suffix);
}

// Tries suffix.ext, then suffix_2.ext, suffix_3.ext and so on. For "cube.stl" with "_fixed" and
// "3mf", the candidates are cube_fixed.3mf, then cube_fixed_2.3mf. If exists reports an error, the
// loop stops at that candidate.
fs::path fresh_sibling_output(const fs::path& input, const std::string& suffix, const std::string& extension) {
  fs::path candidate = sibling_output(input, suffix + "." + extension);
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n)
    candidate = sibling_output(input, suffix + "_" + std::to_string(n) + "." + extension);
  return candidate;
}

// Rejects paths with no file name, such as "out/". Errors from create_directories are ignored here
// because the directory and write-access check that follows reports them.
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

// equivalent is only consulted when the output already exists; a new output cannot be the input.
void refuse_overwrite_input(const fs::path& input, const fs::path& output) {
  std::error_code ec;
  if (fs::exists(output, ec) && fs::equivalent(input, output, ec))
    throw ActionError("INVALID_PARAMS", "输出路径与输入文件相同，已拒绝覆盖原文件：" + path_text(output));
}

}  // namespace bridge
