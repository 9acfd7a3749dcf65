// "size_tool": measures a model in millimetres, checks it against a build volume and a minimum
// wall, and on request writes a scaled copy that keeps the file's materials. Sizes are those of the
// printer's frame, whatever the file's convention: width along X, depth along Y, height up (Z).
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_cgal.hpp"
#include "geometry/mesh_io.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace bridge {
namespace {

// Returns 0 for a missing key, a null, a non-finite value or one not above zero, and callers read
// 0 as "not set"; only a non-number throws, naming the parameter as e.g. "target_size.width". So
// {"width": -5} leaves that axis to the uniform factor.
double positive_or_zero(const json& object, const char* key, const std::string& param) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0;
  if (!it->is_number()) invalid_param(param + "." + key, "数字");
  double v = it->get<double>();
  return std::isfinite(v) && v > 0 ? v : 0;
}

}  // namespace

json run_size_tool(const Params& params) {
  events::progress(5, "读取模型");
  fs::path input = params.input_file();
  std::string operation = params.string_or("operation", "analyze");
  if (operation != "analyze" && operation != "scale")
    throw ActionError("INVALID_PARAMS", "参数 operation 无效：" + operation);
  // Every parameter is checked before the model is loaded, so a bad value is reported without
  // reading the file.
  double factor = params.number_or("scale_factor", 1.0);
  if (!std::isfinite(factor) || factor <= 0)
    throw ActionError("INVALID_PARAMS", "参数 scale_factor 无效：应为大于 0 的数字");
  Vec3 target{0, 0, 0};  // X, Y, Z
  if (const json* t = params.object("target_size"))
    target = {positive_or_zero(*t, "width", "target_size"), positive_or_zero(*t, "depth", "target_size"),
              positive_or_zero(*t, "height", "target_size")};
  std::string unit = params.string_or("unit", "mm");
  if (unit != "mm" && unit != "cm" && unit != "inch") throw ActionError("INVALID_PARAMS", "参数 unit 无效：" + unit);
  std::string input_unit = params.string_or("input_unit", "auto");
  bool validate = params.boolean_or("validate_for_print", true);
  double min_wall = params.number_or("min_wall_thickness", 0.8);
  // Default build volume in millimetres; a given max_print_size replaces all three sides at once.
  Vec3 build{220, 220, 250};
  if (const json* m = params.object("max_print_size"))
    build = {positive_or_zero(*m, "x", "max_print_size"), positive_or_zero(*m, "y", "max_print_size"),
             positive_or_zero(*m, "z", "max_print_size")};

  // The scaled copy keeps the file's format where it can be written, else becomes STL.
  std::optional<fs::path> output;
  // The suffix keeps the input's extension when it can be exported: "part.obj" gives "_scaled.obj"
  // if OBJ is writable, else "_scaled.stl".
  if (operation == "scale") {
    const std::string extension = lower_extension(input);
    output = params.output_file(input, {.suffix = "_scaled." + (is_exportable_extension(extension) ? extension : "stl"),
                                        .writable = is_exportable_extension});
  }

  LoadedModel model = load_model(input);
  events::progress(40, "测量尺寸");
  // Turns the loaded mesh into Z-up millimetres, reading input_unit; the returned frame is needed
  // again to write the copy in the file's own axes and unit.
  const Normalization frame = to_print_frame(model, input_unit);
  Mesh& mesh = model.mesh;
  MeshStats stats = measure(mesh);
  Vec3 size = stats.bounds.size();
  // Millimetres cubed divided by 1000 gives cubic centimetres; the absolute value keeps a mesh
  // wound inside out from reporting a negative volume.
  double volume_cm3 = std::abs(stats.signed_volume) / 1000.0;

  // Per axis: the target when one is set, otherwise the uniform factor.
  Vec3 f;
  // A zero-size axis ignores its target, so there is no division by zero. Size 50 × 20 × 10 with
  // only width 100 set and factor 1 gives f = {2, 1, 1}.
  for (int k = 0; k < 3; ++k) f[k] = target[k] > 0 && size[k] > 0 ? target[k] / size[k] : factor;
  Vec3 scaled{size[0] * f[0], size[1] * f[1], size[2] * f[2]};
  bool uniform = std::abs(f[0] - f[1]) < 1e-9 && std::abs(f[1] - f[2]) < 1e-9;
  // For unequal factors the geometric mean is reported, the uniform factor with the same volume
  // change: {2, 1, 1} gives the cube root of 2, about 1.26.
  double reported_factor = uniform ? f[0] : std::cbrt(f[0] * f[1] * f[2]);

  events::progress(60, "打印适宜性检查");
  std::vector<std::string> warnings;
  bool printable = true;
  if (validate) {
    // If the model misses on some axis, both sizes are sorted and compared smallest to smallest,
    // which tries only quarter turns. 250 × 100 × 50 against 220 × 220 × 250 fails on X but fits
    // turned, so it only warns.
    bool fits = scaled[0] <= build[0] && scaled[1] <= build[1] && scaled[2] <= build[2];
    if (!fits) {
      Vec3 a = scaled, b = build;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      bool fits_rotated = a[0] <= b[0] && a[1] <= b[1] && a[2] <= b[2];
      const char* axis[3] = {"宽度 (X)", "深度 (Y)", "高度 (Z)"};
      for (int k = 0; k < 3; ++k)
        if (scaled[k] > build[k])
          warnings.push_back(std::string(axis[k]) + " " + format_mm(scaled[k]) + " mm 超出打印机限制 " +
                             format_mm(build[k]) + " mm");
      if (fits_rotated)
        warnings.push_back("旋转模型后可放入成型空间");
      else
        printable = false;
    }
  }
  // The wall is measured on a scaled copy because thickness scales with the factors; this runs
  // even when validate_for_print is false.
  Mesh scaled_mesh = mesh;
  scale(scaled_mesh, f[0], f[1], f[2]);
  std::optional<double> wall = min_wall_thickness(scaled_mesh);
  if (wall && *wall < min_wall) {
    warnings.push_back("最薄壁厚 " + format_mm(*wall) + " mm 低于最小壁厚 " + format_mm(min_wall) + " mm");
    printable = false;
  }
  // An open mesh only warns; printable keeps its value.
  if (!stats.watertight()) warnings.push_back("模型非水密，切片前建议先进行模型修复");

  json result = {
      {"original",
       {{"width", size[0]},
        {"height", size[2]},
        {"depth", size[1]},
        {"volume_cm3", volume_cm3},
        {"faces", stats.faces},
        {"vertices", stats.vertices}}},
      {"scaled",
       {{"width", scaled[0]},
        {"height", scaled[2]},
        {"depth", scaled[1]},
        {"volume_cm3", volume_cm3 * f[0] * f[1] * f[2]},
        {"scale_factor", reported_factor}}},
      {"annotations", json::array({{{"axis", "x"}, {"label", "宽度"}, {"value", scaled[0]}, {"unit", "mm"}},
                                   {{"axis", "y"}, {"label", "深度"}, {"value", scaled[1]}, {"unit", "mm"}},
                                   {{"axis", "z"}, {"label", "高度"}, {"value", scaled[2]}, {"unit", "mm"}}})},
      {"warnings", warnings},
      {"printable", printable},
      {"file_size", model.file_size},
      {"engine", "assimp+cgal"},
  };
  if (wall) result["min_wall_thickness"] = *wall;

  if (output) {
    events::progress(80, "写出缩放后的模型");
    // The copy keeps the file's own axes (a glTF's up is its Y) and its unit.
    const Vec3 file_factors = frame.axes_turned ? Vec3{f[0], f[2], f[1]} : f;
    write_scaled_copy(input, *output, file_factors, frame.unit_to_mm);
    std::error_code ec;
    result["output_path"] = path_text(*output);
    // The non-throwing overload replaces the input's size with the written copy's; on failure it
    // yields the all-ones value instead of throwing.
    result["file_size"] = fs::file_size(*output, ec);
    events::log("已写出缩放后的模型：" + path_text(*output));
  }
  events::progress(100, "完成");
  return result;
}

}  // namespace bridge
