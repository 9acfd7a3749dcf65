// "step_convert": a triangle mesh as a STEP B-rep. The mesh is split into bodies where its edges
// join exactly two faces, and each body's triangles become planar faces sewn together on their own:
// a closed body becomes a solid of its own volume (or the run fails naming it), an open one an
// open shell, and coplanar faces can be merged at the caller's tolerance. A surface its writer left
// in pieces a rounding apart is closed first, and the file is read back: a closed body that is no
// solid there fails the run rather than reach a CAD program as an open shell.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/occt_shape.hpp"
#include "geometry/step_export.hpp"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

namespace bridge {
namespace {

// Sewing grows faster than linearly and its memory is per face; beyond this many triangles the
// mesh is simplified first, within the same relative deviation the other mesh tools allow.
constexpr std::size_t kMaxSewnFaces = 60000;
// A part outside these sizes is no part a machine makes: a file in the wrong units.
constexpr double kMinSideMm = 0.01, kMaxSideMm = 1e5;
// Sewing at a tolerance of half an edge or more joins corners of the same face; below it, only
// corners that are one meet, and the sewing finds few candidates, which keeps it fast.
constexpr double kToleranceShareOfEdge = 0.4;
// All the sewing of a run, at most: past it the run stops rather than keep the page waiting.
constexpr std::chrono::seconds kSewingTime{120};
// A solid whose volume differs more than this from its body's lost faces in the sewing.
constexpr double kVolumeShare = 0.01;

std::string format_deviation(double mm) {
  std::ostringstream out;
  out.precision(3);
  out << mm;
  return out.str();
}

// One planar face per triangle of non-zero area. Thin ones stay: a bore or a fillet meshed finely
// is made of them, and leaving one out opens the surface.
std::vector<TopoDS_Face> triangle_faces(const Mesh& mesh) {
  std::vector<TopoDS_Face> faces;
  faces.reserve(mesh.face_count());
  const std::size_t count = mesh.face_count();
  for (std::size_t f = 0; f < count; ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    gp_Pnt pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
    if (gp_Vec(pa, pb).Crossed(gp_Vec(pa, pc)).Magnitude() <= 0) continue;
    BRepBuilderAPI_MakePolygon polygon(pa, pb, pc, Standard_True);
    if (!polygon.IsDone()) continue;
    BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
    if (!face.IsDone()) continue;
    faces.push_back(face.Face());
  }
  return faces;
}

// OpenCASCADE's progress through the sewing, passed on as events; past the run's deadline it asks
// the sewing to stop.
class SewingProgress : public Message_ProgressIndicator {
 public:
  SewingProgress(std::chrono::steady_clock::time_point deadline, double from, double to, std::string phase)
      : deadline_(deadline), from_(from), to_(to), phase_(std::move(phase)) {}
  Standard_Boolean UserBreak() override { return std::chrono::steady_clock::now() > deadline_; }
  void Show(const Message_ProgressScope&, const Standard_Boolean) override {
    const double percent = from_ + (to_ - from_) * std::clamp(GetPosition(), 0.0, 1.0);
    if (percent - shown_ < 1) return;
    shown_ = percent;
    events::progress(percent, phase_);
  }
  bool broken() const { return std::chrono::steady_clock::now() > deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  double from_, to_, shown_ = -1;
  std::string phase_;
};

[[noreturn]] void out_of_time() {
  throw ActionError("STEP_TIMEOUT", "STEP 转换超时（缝合超过 " + std::to_string(kSewingTime.count()) +
                                        " 秒）：模型面片过多，请先用模型修复的网格简化减少面数后重试");
}

struct Sewn {
  TopoDS_Shape shape;  // a solid for a closed shell, else the open shell or loose faces
  int open_edges = 0;
  bool closed = false;
};

Sewn sew(const std::vector<TopoDS_Face>& faces, double tolerance, SewingProgress& progress) {
  BRepBuilderAPI_Sewing sewing(tolerance);
  for (const TopoDS_Face& face : faces) sewing.Add(face);
  sewing.Perform(progress.Start());
  if (progress.broken()) out_of_time();
  const TopoDS_Shape sewn = sewing.SewedShape();

  Sewn out;
  out.open_edges = sewing.NbFreeEdges();
  out.closed = out.open_edges == 0;
  BRep_Builder builder;
  TopoDS_Compound result;
  builder.MakeCompound(result);
  for (TopExp_Explorer e(sewn, TopAbs_SHELL); e.More(); e.Next()) {
    const TopoDS_Shell& shell = TopoDS::Shell(e.Current());
    if (BRep_Tool::IsClosed(shell)) {
      BRepBuilderAPI_MakeSolid solid(shell);
      if (solid.IsDone()) {
        TopoDS_Solid s = solid.Solid();
        BRepLib::OrientClosedSolid(s);
        builder.Add(result, s);
        continue;
      }
    }
    out.closed = false;
    builder.Add(result, shell);
  }
  // Faces that joined nothing stay as they are.
  for (TopExp_Explorer e(sewn, TopAbs_FACE, TopAbs_SHELL); e.More(); e.Next()) {
    out.closed = false;
    builder.Add(result, e.Current());
  }
  out.shape = result;
  return out;
}

// Faces grouped into bodies across the edges that join exactly two faces, and across the edges
// where solids touch, face to the face that closes its own solid: parts that touch along an edge or
// a side (plates stacked in a box) are bodies of their own.
std::vector<std::vector<std::uint32_t>> manifold_bodies(const Mesh& mesh) {
  const auto across = solid_neighbours(mesh);
  std::vector<std::int32_t> body(mesh.face_count(), -1);
  std::vector<std::vector<std::uint32_t>> bodies;
  std::vector<std::uint32_t> stack;
  for (std::uint32_t seed = 0; seed < mesh.face_count(); ++seed) {
    if (body[seed] >= 0) continue;
    const auto id = static_cast<std::int32_t>(bodies.size());
    bodies.emplace_back();
    body[seed] = id;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      bodies.back().push_back(f);
      for (int g : across[f])
        if (g >= 0 && body[g] < 0) body[g] = id, stack.push_back(static_cast<std::uint32_t>(g));
    }
  }
  return bodies;
}

std::string body_name(std::size_t index, std::size_t count, const Mesh& body) {
  return step_body_name(index, count, bounds_of(body).size());
}

struct Converted {
  TopoDS_Shape shape;
  bool closed = true;              // every body became a solid
  std::vector<ClosedBody> solids;  // the bodies that did, to be found in the file
};

// Each body sewn alone below half its shortest edge, checked, and its coplanar faces merged at the
// caller's tolerance.
Converted sew_bodies(const Mesh& mesh, double tolerance, bool merge) {
  const auto deadline = std::chrono::steady_clock::now() + kSewingTime;
  const auto bodies = manifold_bodies(mesh);
  BRep_Builder builder;
  TopoDS_Compound all;
  builder.MakeCompound(all);
  Converted out;
  double smallest_tolerance = tolerance;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const Mesh body = submesh(mesh, bodies[i]);
    const MeshStats stats = measure(body);
    const double from = 15 + 65.0 * i / bodies.size(), to = 15 + 65.0 * (i + 1) / bodies.size();
    const std::string phase = bodies.size() > 1 ? "缝合面片（第 " + std::to_string(i + 1) + " / " +
                                                      std::to_string(bodies.size()) + " 个实体）"
                                                : std::string("缝合面片");
    events::progress(from, phase);
    const std::vector<TopoDS_Face> faces = triangle_faces(body);
    if (faces.empty()) continue;
    const double widest = std::max(kToleranceShareOfEdge * shortest_edge(body), 1e-7);
    const double sewing_tolerance = std::min(tolerance, widest);
    smallest_tolerance = std::min(smallest_tolerance, sewing_tolerance);
    SewingProgress progress(deadline, from, to, phase);
    Sewn sewn = sew(faces, sewing_tolerance, progress);
    const bool closed_body = stats.edges_closed();
    if (closed_body && !sewn.closed && sewing_tolerance < widest) {
      // A closed body left open: sewn again as widely as its own shortest edge allows.
      events::log(body_name(i, bodies.size(), body) + "按 " + format_deviation(sewing_tolerance) +
                  " mm 缝合后未封闭，改按 " + format_deviation(widest) + " mm 重新缝合");
      SewingProgress again(deadline, from, to, phase);
      sewn = sew(faces, widest, again);
    }
    if (!closed_body) {
      out.closed = false;
    } else if (!sewn.closed) {
      throw ActionError("STEP_NOT_CLOSED", "STEP 转换失败：" + body_name(i, bodies.size(), body) + "缝合后仍有 " +
                                               std::to_string(std::max(sewn.open_edges, 1)) +
                                               " 条开放边，请先修复模型");
    }
    TopoDS_Shape shape = sewn.shape;
    if (merge) {
      ShapeUpgrade_UnifySameDomain unify(shape, /*UnifyEdges=*/true, /*UnifyFaces=*/true, /*ConcatBSplines=*/false);
      unify.SetLinearTolerance(tolerance);
      unify.Build();
      shape = unify.Shape();
    }
    if (closed_body) {
      const double expected = std::abs(stats.signed_volume), got = shape_facts(shape).volume_mm3;
      if (!(std::abs(got - expected) <= kVolumeShare * expected))
        throw ActionError("STEP_NOT_CLOSED", "STEP 转换失败：" + body_name(i, bodies.size(), body) + "缝合后的体积 " +
                                                 format_mm(got) + " mm³ 与网格体积 " + format_mm(expected) +
                                                 " mm³ 不符，请先修复模型");
      out.solids.push_back({body_name(i, bodies.size(), body), shape_size(shape)});
    }
    builder.Add(all, shape);
  }
  if (bodies.size() > 1) events::log("网格按边分为 " + std::to_string(bodies.size()) + " 个实体，逐个缝合");
  if (smallest_tolerance < tolerance)
    events::log("缝合容差取各实体最短边的 " + format_deviation(kToleranceShareOfEdge) + " 倍以下（最小 " +
                format_deviation(smallest_tolerance) + " mm），合并共面仍按 " + format_deviation(tolerance) + " mm");
  out.shape = all;
  return out;
}

}  // namespace

json run_step_convert(const Params& params) {
  const fs::path input = params.input_file();
  const double tolerance = params.number_or("tolerance", 0.01);
  if (!(tolerance > 0 && tolerance <= 1)) invalid_param("tolerance", "0 到 1 之间的毫米数");
  const std::string surface = params.string_or("surfaceType", "bspline");
  if (surface != "bspline" && surface != "nurbs" && surface != "analytic")
    invalid_param("surfaceType", "bspline、nurbs 或 analytic");
  const bool merge = params.boolean_or("mergeCoplanar", true);
  const std::string unit = params.string_or("unit", "mm");
  if (!is_step_unit(unit)) invalid_param("unit", "mm、cm 或 inch");
  const fs::path output = params.output_file(input, {.suffix = ".step", .writable = is_step_extension});

  events::progress(5, "读取网格");
  LoadedModel model = load_model(input);
  to_print_frame(model);
  Mesh& mesh = model.mesh;
  const double largest = bounds_of(mesh).largest_side();
  if (!(largest >= kMinSideMm && largest <= kMaxSideMm)) throw model_out_of_range(largest);
  if (const std::size_t merged = close_seams(mesh))
    events::log("网格有 " + std::to_string(merged) +
                " 个顶点与另一顶点几乎重合（写出时的舍入误差），已合并，使网格封闭");
  const MeshStats stats = measure(mesh);
  if (stats.boundary_edges > 0)
    events::log("网格本身不封闭（" + std::to_string(stats.boundary_edges) + " 条边界边，" +
                std::to_string(stats.non_manifold_edges) + " 条非流形边）：不封闭的部分写出为面壳");
  else if (stats.non_manifold_edges > 0)
    events::log("网格有 " + std::to_string(stats.non_manifold_edges) +
                " 条非流形边（多个实体在此相接）：按实体分开缝合");
  if (stats.misoriented_edges > 0)
    events::log("网格有 " + std::to_string(stats.misoriented_edges) + " 条边两侧的面朝向相反");
  if (mesh.face_count() > kMaxSewnFaces) {
    const std::size_t before = mesh.face_count();
    const double relative = simplify(mesh, kMaxSewnFaces);
    const double deviation = relative * bounds_of(mesh).largest_side();
    events::log("网格较大，已先简化：" + std::to_string(before) + " → " + std::to_string(mesh.face_count()) +
                " 个三角面，最大偏差约 " + format_deviation(deviation) + " mm");
  }
  events::log("曲面类型 " + surface + "：三种类型目前均按平面面片写出，不拟合曲面");

  silence_occt_messages();
  Converted converted;
  try {
    converted = sew_bodies(mesh, tolerance, merge);
  } catch (const Standard_Failure& failure) {
    fail_with_reason("STEP_EXPORT_FAILED", "STEP 转换失败：几何内核无法由该网格生成实体，请先修复模型后重试",
                     failure.GetMessageString());
  }
  const ShapeFacts facts = shape_facts(converted.shape);
  if (facts.face_count == 0) throw ActionError("STEP_EXPORT_FAILED", "STEP 转换失败：模型没有可用的三角面");

  events::progress(85, "写出 STEP");
  write_step_file(converted.shape, output, unit);
  // What a CAD program or slicer will find in the file: every closed body a solid.
  events::progress(92, "读回检查 STEP");
  expect_solids_in(output, converted.solids);
  events::progress(100, "完成");
  return {{"output_path", path_text(output)},
          {"file_size", fs::file_size(output)},
          {"surface_count", facts.face_count},
          {"facts", facts_json(facts, /*with_volume=*/facts.solid_count > 0)},
          {"closed", converted.closed && facts.solid_count > 0},
          {"engine", "occt-faceted"}};
}

}  // namespace bridge
