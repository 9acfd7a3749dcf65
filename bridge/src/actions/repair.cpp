// "repair": the requested repairs, in the order asked, each reported as one item.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_cgal.hpp"
#include "geometry/mesh_io.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace bridge {
namespace {

// Thinner walls than two 0.4 mm perimeters do not print reliably on FDM machines.
constexpr double kMinPrintableWallMm = 0.8;
// Largest common build volume side (mm); bigger models need splitting or scaling.
constexpr double kCommonBuildVolumeMm = 256;
// What the repair page shows in its face-target field while the user has not set one.
constexpr std::size_t kDefaultTargetFaces = 10000;

const std::set<std::string> kKnownRepairs = {"normalize",         "unify_normals",  "watertight", "simplify",
                                             "print_suitability", "wall_thickness", "thicken"};

// The repairs that may change the mesh, and with it every measurement of it.
bool changes_mesh(const std::string& type) {
  return type == "normalize" || type == "unify_normals" || type == "watertight" || type == "simplify";
}

json item(const std::string& type, const std::string& status, const std::string& message) {
  return {{"type", type}, {"status", status}, {"message", message}};
}

std::string size_text(const Bounds& b) {
  Vec3 s = b.size();
  return format_mm(s[0]) + " × " + format_mm(s[1]) + " × " + format_mm(s[2]) + " mm";
}

std::vector<std::string> requested_repairs(const Params& params) {
  std::vector<std::string> repairs;
  const json* list = params.array("repairs");
  if (!list) return {"normalize", "unify_normals", "watertight"};
  for (const json& entry : *list) {
    if (!entry.is_string()) invalid_param("repairs", "文本数组");
    std::string key = entry.get<std::string>();
    if (!kKnownRepairs.count(key)) throw ActionError("INVALID_PARAMS", "未知的修复项：" + key);
    repairs.push_back(key);
  }
  if (repairs.empty()) throw ActionError("INVALID_PARAMS", "请至少选择一项修复操作");
  return repairs;
}

}  // namespace

json run_repair(const Params& params) {
  const auto start = std::chrono::steady_clock::now();
  events::progress(2, "读取模型");
  fs::path input = params.input_file();
  std::vector<std::string> repairs = requested_repairs(params);
  std::optional<double> target_faces = params.number("target_faces");
  if (target_faces && !(*target_faces >= 4))
    throw ActionError("INVALID_PARAMS", "参数 target_faces 无效：应为不小于 4 的整数");
  fs::path output = params.output_file(input, {.suffix = "_repaired.stl", .writable = is_exportable_extension});

  LoadedModel model = load_model(input);
  Mesh& mesh = model.mesh;
  const std::size_t original_faces = mesh.face_count();
  // Whether the coordinates are millimetres with Z up; until "normalize" runs, a glTF keeps its own.
  bool print_frame = !model.gltf;
  double mm_per_unit = unit_to_mm("auto", model.gltf, bounds_of(mesh));
  std::string engine = "assimp+cgal";

  // What the repairs may skip: a loaded model's corners are welded; the clean-up's result is clean.
  MeshState state = MeshState::kWelded;
  // The measurements, the closure and the thinnest wall of the mesh as it stands, each taken once
  // on a million faces (the closure as the repairs found it, when they did); every repair that may
  // change them drops them (moving the mesh keeps its closure).
  std::optional<MeshStats> stats;
  enum class Closure { kUnknown, kClosed, kOpen } closure = Closure::kUnknown;
  std::optional<std::optional<double>> thinnest_wall;
  auto current_stats = [&]() -> const MeshStats& {
    if (!stats) stats = measure(mesh);
    return *stats;
  };
  auto set_closed = [&](bool closed) { closure = closed ? Closure::kClosed : Closure::kOpen; };
  auto is_watertight = [&] {
    if (closure == Closure::kUnknown) set_closed(current_stats().watertight());
    return closure == Closure::kClosed;
  };
  auto current_wall = [&] {
    if (!thinnest_wall) thinnest_wall = min_wall_thickness(mesh);
    return *thinnest_wall;
  };

  // A repair after which none changes the mesh again measures the wall as it goes, where it can do
  // so for less.
  auto last_to_change_mesh = [&](int i) { return std::none_of(repairs.begin() + i + 1, repairs.end(), changes_mesh); };

  json report = json::array();
  bool self_intersections_left = false;
  const int total = static_cast<int>(repairs.size());
  for (int i = 0; i < total; ++i) {
    const std::string& type = repairs[i];
    if (changes_mesh(type)) {
      stats.reset();
      thinnest_wall.reset();
    }
    events::progress(10 + 80.0 * i / total, "执行修复：" + type, i + 1, total);
    if (type == "normalize") {
      Normalization n = to_print_frame(model);
      place_on_bed(mesh);
      state = MeshState::kRaw;  // moved positions may now coincide
      print_frame = true;
      mm_per_unit = 1;
      std::string how = !n.axes_turned         ? "文件单位按毫米处理"
                        : n.unit_to_mm == 1000 ? "glTF 按米制换算为毫米（×1000），Y 轴朝上转为 Z 轴朝上"
                                               : "glTF 数值已是毫米量级，按毫米处理，Y 轴朝上转为 Z 轴朝上";
      report.push_back(item(type, "success", how + "，已居中并落到打印平台；尺寸 " + size_text(bounds_of(mesh))));
    } else if (type == "unify_normals") {
      OrientOutcome o = orient_outward(mesh, state);
      state = MeshState::kClean;
      set_closed(o.closed);
      std::size_t reversed = o.reversed_faces;
      std::string message = reversed ? "翻转 " + std::to_string(reversed) + " 个朝向错误的三角面，法线统一朝外"
                                     : "法线方向已一致且朝外，无需修改";
      if (o.merged_points) message += "；合并重复顶点 " + std::to_string(o.merged_points) + " 个";
      if (o.split_non_manifold) message += "；含非流形顶点，已按各自曲面分别定向";
      report.push_back(item(type, "success", message));
    } else if (type == "watertight") {
      bool was_watertight = is_watertight();
      WatertightOutcome w = make_watertight(mesh, state, last_to_change_mesh(i));
      if (w.wall_measured) thinnest_wall = w.thinnest_wall;
      state = MeshState::kClean;
      set_closed(w.closed);
      self_intersections_left = w.self_intersections_left > 0;
      std::string message;
      if (was_watertight && w.closed)
        message = "模型本已水密";
      else
        message = "封闭孔洞 " + std::to_string(w.holes_filled) + " / " + std::to_string(w.holes) + " 个";
      if (w.cleanup.merged_points) message += "，合并重复顶点 " + std::to_string(w.cleanup.merged_points) + " 个";
      if (w.self_intersections)
        message +=
            "，自相交面对 " + std::to_string(w.self_intersections) + " → " + std::to_string(w.self_intersections_left);
      std::string status = !w.closed ? "failed" : self_intersections_left ? "warning" : "success";
      if (!w.closed) message += "；仍有孔洞或非流形边无法自动封闭";
      report.push_back(item(type, status, message));
    } else if (type == "simplify") {
      auto target = static_cast<std::size_t>(target_faces.value_or(kDefaultTargetFaces));
      std::size_t before = mesh.face_count();
      if (before <= target) {
        report.push_back(
            item(type, "success",
                 "面数 " + std::to_string(before) + " 不高于目标 " + std::to_string(target) + "，无需简化"));
      } else {
        double error = simplify(mesh, target);
        state = MeshState::kWelded;
        closure = Closure::kUnknown;
        engine += "+meshoptimizer";
        std::string message = "面数 " + std::to_string(before) + " → " + std::to_string(mesh.face_count()) +
                              "（相对误差 " + format_mm(error * 100) + "%）";
        bool reached = mesh.face_count() <= target + target / 10;
        if (!reached) message += "；继续精简会使形状偏差过大，未达到目标面数";
        report.push_back(item(type, reached ? "success" : "warning", message));
      }
    } else if (type == "print_suitability" || type == "wall_thickness") {
      const MeshStats& s = current_stats();
      std::optional<double> wall = current_wall();
      std::string wall_text = wall ? format_mm(*wall * mm_per_unit) + " mm" : "无法测量";
      if (type == "wall_thickness") {
        bool thin = wall && *wall * mm_per_unit < kMinPrintableWallMm;
        report.push_back(item(type, !wall ? "warning" : thin ? "warning" : "success", "最薄壁厚 " + wall_text));
        continue;
      }
      std::vector<std::string> problems;
      if (!s.watertight()) problems.push_back("模型非水密");
      if (wall && *wall * mm_per_unit < kMinPrintableWallMm)
        problems.push_back("最薄壁厚低于 " + format_mm(kMinPrintableWallMm) + " mm");
      if (s.bounds.largest_side() * mm_per_unit > kCommonBuildVolumeMm)
        problems.push_back("尺寸超过常见打印机成型空间");
      std::string message = "尺寸 " +
                            size_text(Bounds{{0, 0, 0},
                                             {s.bounds.size()[0] * mm_per_unit, s.bounds.size()[1] * mm_per_unit,
                                              s.bounds.size()[2] * mm_per_unit}}) +
                            "，最薄壁厚 " + wall_text + "，" + (s.watertight() ? "水密" : "非水密");
      std::string status = "success";
      if (!s.watertight())
        status = "failed";
      else if (!problems.empty())
        status = "warning";
      for (const auto& p : problems) message += "；" + p;
      if (problems.empty()) message += "；适合 FDM / SLA 打印";
      report.push_back(item(type, status, message));
    } else if (type == "thicken") {
      report.push_back(item(type, "failed", "本地引擎暂不支持自动壁厚加固，模型未做改动"));
    }
  }

  events::progress(92, "写出修复后的模型");
  save_mesh(mesh, output, print_frame);
  std::optional<double> wall = current_wall();
  bool watertight = is_watertight();
  bool wall_ok = !wall || *wall * mm_per_unit >= kMinPrintableWallMm;
  events::progress(100, "修复完成");

  json result = {
      {"output_path", path_text(output)},
      {"report", report},
      {"original_faces", original_faces},
      {"repaired_faces", mesh.face_count()},
      {"watertight", watertight},
      {"print_ready", watertight && wall_ok && !self_intersections_left},
      {"engine", engine},
      {"elapsed", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()},
  };
  if (wall) result["min_wall_thickness"] = *wall * mm_per_unit;
  return result;
}

}  // namespace bridge
