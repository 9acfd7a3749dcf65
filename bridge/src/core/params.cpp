// Reading the parameter object, and the one rule for naming and guarding output files.
#include "core/params.hpp"

#include <cmath>
#include <cstdio>

namespace bridge {

void invalid_param(const std::string& key, const std::string& expected) {
  throw ActionError("INVALID_PARAMS", "参数 " + key + " 无效：应为" + expected);
}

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

namespace {

// `suffix` split before its extension, so that a number can go between: "_scaled.glb" gives
// "_scaled" and ".glb".
std::pair<std::string, std::string> split_extension(const std::string& suffix) {
  auto dot = suffix.rfind('.');
  if (dot == std::string::npos) return {suffix, ""};
  return {suffix.substr(0, dot), suffix.substr(dot)};
}

// The output and its siblings (same stem, the siblings' extensions).
std::vector<fs::path> with_siblings(const fs::path& output, const std::vector<std::string>& siblings) {
  std::vector<fs::path> names = {output};
  for (const std::string& extension : siblings) names.push_back(fs::path(output).replace_extension("." + extension));
  return names;
}

// The first free name in `folder`, numbered from "_2", reserved with its siblings in one step: a
// run started meanwhile on the same model takes the next number.
fs::path reserve_default_output(const fs::path& folder, const fs::path& input, const OutputName& name) {
  auto [before, extension] = split_extension(name.suffix);
  for (int n = 1;; ++n) {
    const std::string numbered = n == 1 ? name.suffix : before + "_" + std::to_string(n) + extension;
    const fs::path candidate = folder / (stem_of(input) + numbered);
    if (reserve_outputs(with_siblings(candidate, name.siblings))) return candidate;
  }
}

// The path under `key`; none when the key is absent, empty, or not one the action reads.
std::optional<fs::path> path_param(const Params& params, const std::string& key) {
  if (key.empty()) return std::nullopt;
  auto text = params.string(key);
  if (!text || text->empty()) return std::nullopt;
  return fs::path(*text);
}

// `prepare_output`, saying what the user can do when the folder that cannot be written is the
// input's own: choose an output folder in the settings.
void prepare_output_beside(const fs::path& output, const fs::path& input) {
  try {
    prepare_output(output);
  } catch (const ActionError& e) {
    auto folder = [](const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); };
    std::error_code ec;
    const std::string said = "输出文件夹不可写：";
    const std::string message = e.what();
    if (e.code == "OUTPUT_NOT_WRITABLE" && message.rfind(said, 0) == 0 &&
        fs::equivalent(folder(output), folder(input), ec))
      throw ActionError("OUTPUT_NOT_WRITABLE", "输入文件所在文件夹不可写：" + message.substr(said.size()) +
                                                   "，请在设置中选择默认输出目录后重试");
    throw;
  }
}

}  // namespace

fs::path Params::output_file(const fs::path& input, const OutputName& name) const {
  const std::optional<fs::path> chosen = path_param(*this, name.file_key);
  const fs::path folder = path_param(*this, name.folder_key).value_or(input.parent_path());
  const fs::path named = chosen ? *chosen : folder / (stem_of(input) + name.suffix);
  if (name.writable && !name.writable(lower_extension(named)))
    throw ActionError("UNSUPPORTED_FORMAT",
                      "输出文件的扩展名与写出的格式不符，已拒绝写出：" + named.filename().string());
  // The folder first: a path through folders that do not exist yet can only be compared once they do.
  prepare_output_beside(named, input);
  if (!chosen) return reserve_default_output(folder, input, name);

  std::error_code ec;
  for (const fs::path& read : {input, name.other_input})
    if (!read.empty() && fs::equivalent(read, named, ec))
      throw ActionError("INVALID_PARAMS", "输出路径与输入文件相同，已拒绝覆盖原文件：" + path_text(named));
  // The caller names the main file; the files written beside it under its stem were not named, so
  // none of them may replace what is there.
  const std::vector<fs::path> names = with_siblings(named, name.siblings);
  for (std::size_t i = 1; i < names.size(); ++i)
    if (fs::exists(fs::symlink_status(names[i], ec)))
      throw ActionError("OUTPUT_EXISTS", "输出文件旁已有同名文件，已拒绝覆盖：" + path_text(names[i]));
  for (const fs::path& each : names) claim_output(each);
  return named;
}

namespace {

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

double number_in_range(const Params& params, const std::string& key, double fallback, double lo, double hi) {
  double v = params.number_or(key, fallback);
  if (!std::isfinite(v) || v < lo || v > hi)
    invalid_param(key, number_text(lo) + " 到 " + number_text(hi) + " 之间的数字");
  return v;
}

int integer_in_range(const Params& params, const std::string& key, int fallback, int lo, int hi) {
  double v = number_in_range(params, key, fallback, lo, hi);
  if (v != std::floor(v)) invalid_param(key, number_text(lo) + " 到 " + number_text(hi) + " 之间的整数");
  return static_cast<int>(v);
}

std::string choice(const Params& params, const std::string& key, const std::string& fallback,
                   std::initializer_list<const char*> allowed) {
  std::string v = params.string_or(key, fallback);
  for (const char* a : allowed)
    if (v == a) return v;
  throw ActionError("INVALID_PARAMS", "参数 " + key + " 无效：" + v);
}

}  // namespace bridge
