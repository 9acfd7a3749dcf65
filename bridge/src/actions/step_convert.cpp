// "step_convert": a triangle mesh as a STEP B-rep. Triangles become planar faces sewn together at
// the caller's tolerance; a closed mesh becomes a solid (or the run fails), an open one an open
// shell, and coplanar faces can be merged.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/occt_shape.hpp"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace bridge {
namespace {

// Sewing grows faster than linearly and its memory is per face; beyond this many triangles the
// mesh is simplified first, within the same relative deviation the other mesh tools allow.
constexpr std::size_t kMaxSewnFaces = 60000;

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
    if (f % 5000 == 0) events::progress(15 + 25.0 * f / count, "构建面片");
  }
  if (faces.empty()) throw ActionError("STEP_EXPORT_FAILED", "STEP 转换失败：模型没有可用的三角面");
  return faces;
}

struct Sewn {
  TopoDS_Shape shape;  // solids for closed shells, open shells and loose faces as they are
  int open_edges = 0;
  bool closed = false;  // every face ended up in a solid
};

Sewn sew(const std::vector<TopoDS_Face>& faces, double tolerance) {
  BRepBuilderAPI_Sewing sewing(tolerance);
  for (const TopoDS_Face& face : faces) sewing.Add(face);
  sewing.Perform();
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

double shortest_edge(const Mesh& mesh) {
  double shortest = INFINITY;
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    for (int k = 0; k < 3; ++k) {
      Vec3 a = mesh.vertex(mesh.indices[3 * f + k]), b = mesh.vertex(mesh.indices[3 * f + (k + 1) % 3]);
      double d =
          std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      if (d > 0) shortest = std::min(shortest, d);
    }
  return shortest;
}

// The faces sewn at the caller's tolerance. A closed mesh must give a closed solid: when that
// tolerance joins corners of short edges and leaves gaps, the faces are sewn again below half the
// shortest edge, where only corners that are one meet.
Sewn sew_triangles(const Mesh& mesh, double tolerance) {
  const MeshStats stats = measure(mesh);
  const bool closed_mesh = stats.boundary_edges == 0 && stats.non_manifold_edges == 0;
  const std::vector<TopoDS_Face> faces = triangle_faces(mesh);
  events::progress(40, "缝合面片");
  Sewn sewn = sew(faces, tolerance);
  if (!closed_mesh) {
    events::log("网格本身不封闭（" + std::to_string(stats.boundary_edges) + " 条边界边）：写出非封闭的面壳");
    return sewn;
  }
  if (sewn.closed) return sewn;
  const double finer = std::max(std::min(tolerance / 10, shortest_edge(mesh) / 2), 1e-7);
  events::log("按 " + format_deviation(tolerance) + " mm 缝合后仍有 " + std::to_string(sewn.open_edges) +
              " 条开放边：改用 " + format_deviation(finer) + " mm 重新缝合");
  events::progress(55, "以更小容差重新缝合");
  sewn = sew(faces, finer);
  if (!sewn.closed)
    throw ActionError("STEP_NOT_CLOSED", "STEP 转换失败：缝合后仍有 " + std::to_string(std::max(sewn.open_edges, 1)) +
                                             " 条开放边，请减小容差或先修复模型");
  return sewn;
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
  if (mesh.face_count() > kMaxSewnFaces) {
    const std::size_t before = mesh.face_count();
    const double relative = simplify(mesh, kMaxSewnFaces);
    const double deviation = relative * bounds_of(mesh).largest_side();
    events::log("网格较大，已先简化：" + std::to_string(before) + " → " + std::to_string(mesh.face_count()) +
                " 个三角面，最大偏差约 " + format_deviation(deviation) + " mm");
  }
  events::log("曲面类型 " + surface + "：三种类型目前均按平面面片写出，不拟合曲面");

  silence_occt_messages();
  TopoDS_Shape shape;
  bool closed = false;
  try {
    Sewn sewn = sew_triangles(mesh, tolerance);
    shape = sewn.shape;
    closed = sewn.closed;
    if (merge) {
      events::progress(70, "合并共面");
      ShapeUpgrade_UnifySameDomain unify(shape, /*UnifyEdges=*/true, /*UnifyFaces=*/true, /*ConcatBSplines=*/false);
      unify.SetLinearTolerance(tolerance);
      unify.Build();
      shape = unify.Shape();
    }
  } catch (const Standard_Failure& failure) {
    fail_with_reason("STEP_EXPORT_FAILED", "STEP 转换失败：几何内核无法由该网格生成实体，请先修复模型后重试",
                     failure.GetMessageString());
  }

  events::progress(85, "写出 STEP");
  write_step_file(shape, output, unit);
  const ShapeFacts facts = shape_facts(shape);
  events::progress(100, "完成");
  return {{"output_path", path_text(output)},
          {"file_size", fs::file_size(output)},
          {"surface_count", facts.face_count},
          {"facts", facts_json(facts, /*with_volume=*/facts.solid_count > 0)},
          {"closed", closed},
          {"engine", "occt-faceted"}};
}

}  // namespace bridge
