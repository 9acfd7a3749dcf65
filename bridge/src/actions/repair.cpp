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
  // Every file is written in Z-up millimetres, whatever its own convention: "normalize" only
  // centres the model on the bed besides.
  const Normalization frame = to_print_frame(model);
  const std::string frame_text =
      !frame.axes_turned         ? (frame.unit_to_mm == 1 ? std::string("文件单位按毫米处理")
                                                          : "文件单位换算为毫米（×" + format_mm(frame.unit_to_mm) + "）")
      : frame.unit_to_mm == 1000 ? "glTF 按米制换算为毫米（×1000），Y 轴朝上转为 Z 轴朝上"
                                 : "glTF 按毫米处理，Y 轴朝上转为 Z 轴朝上";
  if (std::find(repairs.begin(), repairs.end(), "normalize") == repairs.end())
    events::log(frame_text + "；未勾选归一化尺寸，模型保持原位置");
  std::string engine = "assimp+cgal";

  // What the repairs may skip: a loaded model's corners are welded; the clean-up's result is clean.
  // Positions scaled or turned may now coincide.
  MeshState state = frame.axes_turned || frame.unit_to_mm != 1 ? MeshState::kRaw : MeshState::kWelded;
  // The measurements and the thinnest wall of the mesh as it stands, each taken once on a million
  // faces; every repair that may change them drops them.
  std::optional<MeshStats> stats;
  std::optional<std::optional<double>> thinnest_wall;
  auto current_stats = [&]() -> const MeshStats& {
    if (!stats) stats = measure(mesh);
    return *stats;
  };
  auto current_wall = [&] {
    if (!thinnest_wall) thinnest_wall = min_wall_thickness(mesh);
    return *thinnest_wall;
  };
  // The closure of the mesh as it stands (welding a copy on a million faces costs a pass).
  std::optional<Closure> closure_now;
  auto current_closure = [&]() -> const Closure& {
    if (!closure_now) closure_now = closure_of(mesh);
    return *closure_now;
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
      closure_now.reset();
    }
    events::progress(10 + 80.0 * i / total, "执行修复：" + type, i + 1, total);
    if (type == "normalize") {
      place_on_bed(mesh);
      state = MeshState::kRaw;  // moved positions may now coincide
      report.push_back(
          item(type, "success", frame_text + "，已居中并落到打印平台；尺寸 " + size_text(bounds_of(mesh))));
    } else if (type == "unify_normals") {
      OrientOutcome o = orient_outward(mesh, state);
      state = MeshState::kClean;
      std::size_t reversed = o.reversed_faces;
      std::string message = reversed ? "翻转 " + std::to_string(reversed) + " 个朝向错误的三角面，法线统一朝外"
                                     : "法线方向已一致且朝外，无需修改";
      if (o.merged_points) message += "；合并重复顶点 " + std::to_string(o.merged_points) + " 个";
      if (o.split_non_manifold) message += "；含非流形顶点，已按各自曲面分别定向";
      report.push_back(item(type, "success", message));
    } else if (type == "watertight") {
      const bool was_watertight = current_stats().watertight();
      WatertightOutcome w = make_watertight(mesh, state, last_to_change_mesh(i));
      if (w.wall_measured) thinnest_wall = w.thinnest_wall;
      state = MeshState::kClean;
      const Closure& closure = current_closure();
      self_intersections_left = w.self_intersections_left > 0;
      std::string message;
      if (was_watertight && closure.closed)
        message = "模型本已水密";
      else if (w.holes)
        message = "封闭孔洞 " + std::to_string(w.holes_filled) + " / " + std::to_string(w.holes) + " 个";
      else
        message = "没有可封闭的孔洞";
      if (w.cleanup.merged_points) message += "，合并重复顶点 " + std::to_string(w.cleanup.merged_points) + " 个";
      if (w.cleanup.removed_faces) message += "，移除退化或重复面 " + std::to_string(w.cleanup.removed_faces) + " 个";
      if (w.self_intersections_within)
        message += "，自相交面对 " + std::to_string(w.self_intersections_within) + " → " +
                   std::to_string(w.self_intersections_left);
      if (w.overlapping_bodies)
        message += "；模型由 " + std::to_string(w.overlapping_bodies) +
                   " 个相互重叠的封闭实体组成，各自完好，重叠部分交由切片软件合并";
      if (!w.removal_refused.empty())
        message += "（自动消除自相交会改变模型形状：" + w.removal_refused + "，已保留原网格）";
      std::string status = !closure.closed ? "failed" : self_intersections_left ? "warning" : "success";
      // A surface closed only by its own faces turned round is a sheet, whatever else is open.
      if (!closure.closed) message += "；" + (w.sheets ? std::string("模型为无厚度面片，无法封闭为实体") : closure.why);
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
      std::string wall_text = wall ? format_mm(*wall) + " mm" : "无法测量";
      if (type == "wall_thickness") {
        bool thin = wall && *wall < kMinPrintableWallMm;
        report.push_back(item(type, !wall ? "warning" : thin ? "warning" : "success", "最薄壁厚 " + wall_text));
        continue;
      }
      const Closure& closure = current_closure();
      std::vector<std::string> problems;
      if (!closure.closed) problems.push_back("模型非水密：" + closure.why);
      if (wall && *wall < kMinPrintableWallMm)
        problems.push_back("最薄壁厚低于 " + format_mm(kMinPrintableWallMm) + " mm");
      if (s.bounds.largest_side() > kCommonBuildVolumeMm) problems.push_back("尺寸超过常见打印机成型空间");
      std::string message =
          "尺寸 " + size_text(s.bounds) + "，最薄壁厚 " + wall_text + "，" + (closure.closed ? "水密" : "非水密");
      std::string status = "success";
      if (!closure.closed)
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
  if (mesh.face_count() == 0)
    throw ActionError("EMPTY_MODEL", "修复后没有剩余的三角面：模型的面全部是退化面（重复顶点或面积为零），无法写出");
  save_mesh(mesh, output);
  std::optional<double> wall = current_wall();
  const bool watertight = current_closure().closed;
  bool wall_ok = !wall || *wall >= kMinPrintableWallMm;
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
  if (wall) result["min_wall_thickness"] = *wall;
  return result;
}

}  // namespace bridge
