// Format conversion: the conversion queue's run (no "action": STL + GLB, optionally STEP, seven
// steps) and the "convert" action (one printable STL).
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_cgal.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/step_export.hpp"

#include <chrono>
#include <cmath>

namespace bridge {
namespace {

// STEP files describe every triangle as a B-rep face; beyond this count they become unwieldy for
// CAD programs, so the STEP copy is simplified to it.
constexpr std::size_t kMaxStepFaces = 10000;

// Every count in this file's log messages passes through here and is written as plain decimal
// digits.
std::string count_text(std::size_t n) { return std::to_string(n); }

// One log line per mesh: faces and vertices, then either watertight or the closure test's reason
// together with the boundary and non-manifold edge counts. Whether the mesh is closed comes from
// the closure test, not from the stats.
void log_mesh(const std::string& what, const MeshStats& s, const Closure& closure) {
  events::log(what + "：" + count_text(s.faces) + " 个三角面，" + count_text(s.vertices) + " 个顶点，" +
              (closure.closed ? "水密"
                              : "非水密（" + closure.why + "；边界边 " + count_text(s.boundary_edges) + "，非流形边 " +
                                    count_text(s.non_manifold_edges) + "）"));
}

// The statistics of a mesh as written: faces, vertices and the one closure test.
struct MeshFacts {
  MeshStats stats;
  Closure closure;
};

// The measurement and the closure test run once here, so the log line and the stats event that
// follow report the same verdict.
MeshFacts facts_of(const Mesh& mesh) { return {measure(mesh), closure_of(mesh)}; }

// Faces and vertices come from the stats, but closedness comes from the closure test, matching
// log_mesh.
void send_stats(const MeshFacts& f) { events::stats(f.stats.faces, f.stats.vertices, f.closure.closed); }

// Each line is logged only when its count is nonzero or its text is non-empty, so a mesh that
// needed nothing logs nothing.
void log_watertight(const WatertightOutcome& w) {
  if (w.cleanup.merged_points || w.cleanup.removed_faces)
    events::log("合并重复顶点 " + count_text(w.cleanup.merged_points) + " 个，移除退化/重复面 " +
                count_text(w.cleanup.removed_faces) + " 个");
  if (w.cleanup.reversed_faces)
    events::log("统一法线：翻转 " + count_text(w.cleanup.reversed_faces) + " 个朝向错误的三角面");
  // Holes are reported as filled out of found, for example "3 / 4" when one could not be closed.
  if (w.holes) events::log("填补孔洞 " + count_text(w.holes_filled) + " / " + count_text(w.holes) + " 个");
  if (w.self_intersections_within)
    events::log("检测到自相交面对 " + count_text(w.self_intersections_within) + " 组，处理后剩余 " +
                count_text(w.self_intersections_left) + " 组");
  // The refusal text carries the reason the shape-changing removal was declined.
  if (!w.removal_refused.empty())
    events::log("警告 SHAPE_KEPT：自动消除自相交会改变模型形状（" + w.removal_refused + "），已保留原网格");
  if (w.overlapping_bodies)
    events::log("模型由 " + count_text(w.overlapping_bodies) +
                " 个相互重叠的封闭实体组成：各自完好，重叠部分交由切片软件合并");
  if (w.sheets) events::log("警告 NON_WATERTIGHT：模型为无厚度面片，无法封闭为实体");
  if (!w.closed) events::log("警告 NON_WATERTIGHT：部分孔洞无法自动封闭，模型仍非水密");
}

// Print mode: the clean-up and hole filling, with nothing left to write being the model's fault.
void make_printable(Mesh& mesh) {
  // The repair runs before the emptiness check because it is what removes degenerate and duplicate
  // faces. A model made only of those reaches the check with zero faces, and the run fails before
  // any file is written.
  WatertightOutcome w = make_watertight(mesh);
  if (mesh.face_count() == 0)
    throw ActionError("EMPTY_MODEL", "3D 打印优化后没有剩余的三角面：模型的面全部是退化面或重复面，无法写出");
  log_watertight(w);
}

// Unlike Stopwatch::seconds, the result is not rounded.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Each progress event carries its step number out of kSteps, so the queue can show seven fixed
// stages.
json run_model_convert(const Params& params) {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kSteps = 7;

  events::progress(2, "验证输入文件", 1, kSteps);
  fs::path input = params.input_file();
  double ratio = params.number_or("target_ratio", 1.0);
  // A NaN ratio makes both comparisons false and is refused. A ratio of 1 keeps every face, and 0
  // is refused.
  if (!(ratio > 0 && ratio <= 1)) throw ActionError("INVALID_PARAMS", "参数 target_ratio 无效：应在 0 到 1 之间");
  bool print3d = params.boolean_or("print3d", true);
  bool export_step = params.boolean_or("export_step", false);
  // The queue names its outputs itself, all under one stem; the caller only picks their folder.
  std::vector<std::string> siblings = {"glb"};
  if (export_step) siblings.push_back("step");
  // The STL is named with the "_converted" suffix in the folder given by output_dir. The sibling
  // extensions are passed so the whole set is named under one stem.
  const fs::path stl_path = params.output_file(
      input, {.suffix = "_converted.stl", .file_key = "", .folder_key = "output_dir", .siblings = siblings});
  // For example, model_converted.stl gives model_converted.glb, and model_converted.step when STEP
  // is requested.
  const fs::path glb_path = fs::path(stl_path).replace_extension(".glb");
  const fs::path step_path = export_step ? fs::path(stl_path).replace_extension(".step") : fs::path();

  events::progress(10, "解析模型文件", 2, kSteps);
  LoadedModel model = load_model(input);

  events::progress(25, "分析网格", 3, kSteps);
  // These facts are taken in the file's own frame, before any conversion. The face target below is
  // computed from this count.
  const MeshFacts before = facts_of(model.mesh);
  log_mesh("输入模型", before.stats, before.closure);
  send_stats(before);

  events::progress(40, "优化网格", 4, kSteps);
  Normalization frame = to_print_frame(model);
  if (frame.axes_turned)
    events::log("glTF 坐标（Y 轴朝上）已转换为打印坐标（Z 轴朝上），单位换算 ×" + format_mm(frame.unit_to_mm));
  Mesh& mesh = model.mesh;
  std::string engine = "assimp";
  // Simplify first: the repair then also mends what the collapses left behind, on fewer faces.
  if (ratio < 1) {
    // The target is never below 4 faces. For example, 1000 faces × 0.25 gives 250, while 10 × 0.1
    // rounds to 1 and is raised to 4.
    std::size_t target = std::max<std::size_t>(4, static_cast<std::size_t>(std::llround(before.stats.faces * ratio)));
    double error = simplify(mesh, target);
    engine += "+meshoptimizer";
    events::log("面数精简：" + count_text(before.stats.faces) + " → " + count_text(mesh.face_count()) + "（目标 " +
                count_text(target) + "，相对误差 " + format_mm(error * 100) + "%）");
    // The warning fires past 10% over target by integer division. With a target of 250, more than
    // 275 faces triggers it.
    if (mesh.face_count() > target + target / 10)
      events::log("警告 HIGH_REDUCTION：继续精简会使形状偏差超过 " + format_mm(kSimplifyMaxError * 100) + "%，已停在 " +
                  count_text(mesh.face_count()) + " 个三角面");
    if (error > kSimplifyMaxError / 2)
      events::log("警告 QUALITY_DEGRADED：精简后形状偏差约 " + format_mm(error * 100) + "%，细节可能丢失");
  }
  // The model is placed on the bed before the repair, so the written files use the bed position.
  if (print3d) {
    place_on_bed(mesh);
    make_printable(mesh);
    engine += "+cgal";
  }
  // These post-repair facts are what gets logged and reported. They also decide below whether the
  // STEP copy gets its seams closed and its watertightness restored.
  const MeshFacts after = facts_of(mesh);
  log_mesh("输出模型", after.stats, after.closure);
  send_stats(after);

  events::progress(60, "写出 STL 与 GLB", 5, kSteps);
  save_mesh(mesh, stl_path);
  save_mesh(mesh, glb_path);
  events::log("已写出 " + path_text(stl_path));
  events::log("已写出 " + path_text(glb_path));

  events::progress(80, "后处理", 6, kSteps);
  json result = {{"stl_path", path_text(stl_path)}, {"glb_path", path_text(glb_path)}};
  if (export_step) {
    // The STEP copy is worked on separately, so its seam merging and simplification never touch
    // the STL and GLB already written.
    Mesh step_mesh = mesh;
    if (!after.closure.closed)
      if (const std::size_t merged = close_seams(step_mesh))
        events::log("STEP 副本：" + count_text(merged) + " 个顶点与另一顶点几乎重合（写出时的舍入误差），已合并");
    if (step_mesh.face_count() > kMaxStepFaces) {
      // Simplifying to the STEP limit can open a closed mesh. The repair is rerun only when the
      // mesh written as STL was itself closed.
      bool was_closed = after.closure.closed;
      simplify(step_mesh, kMaxStepFaces, 1.0);
      if (was_closed) make_watertight(step_mesh);
      events::log("STEP 副本面数较多，已精简到 " + count_text(step_mesh.face_count()) + " 个三角面");
    }
    StepOutcome step = write_step(step_mesh, step_path);
    engine += "+opencascade";
    events::log("已写出 STEP（" + count_text(step.bodies) + " 个" + (step.solid ? "实体" : "开放壳体") + "，" +
                count_text(step.faces) + " 个面）");
    result["step_path"] = path_text(step_path);
  }

  events::progress(100, "输出结果", 7, kSteps);
  // The elapsed time is the raw value in seconds.
  result["elapsed"] = seconds_since(start);
  result["engine"] = engine;
  return result;
}

// Unlike the queue run, this writes one STL with no simplification, no GLB and no step numbers in
// its progress events.
json run_convert(const Params& params) {
  events::progress(5, "读取模型");
  fs::path input = params.input_file();
  bool print3d = params.boolean_or("print3d", true);
  fs::path output = params.output_file(input, {.suffix = "_print.stl", .writable = is_exportable_extension});

  LoadedModel model = load_model(input);
  const MeshFacts before = facts_of(model.mesh);
  log_mesh("输入模型", before.stats, before.closure);
  // The frame change is applied but not logged here.
  to_print_frame(model);
  std::string engine = "assimp";
  if (print3d) {
    events::progress(40, "修复法线与水密性");
    place_on_bed(model.mesh);
    make_printable(model.mesh);
    engine += "+cgal";
  }
  events::progress(80, "写出 STL");
  save_mesh(model.mesh, output);
  // These are measured after writing. The returned face count and watertight flag describe exactly
  // the mesh saved.
  const MeshFacts after = facts_of(model.mesh);
  log_mesh("输出模型", after.stats, after.closure);
  events::progress(100, "转换完成");
  return {{"stl_path", path_text(output)},
          {"engine", engine},
          {"faces", after.stats.faces},
          {"watertight", after.closure.closed}};
}

}  // namespace bridge
