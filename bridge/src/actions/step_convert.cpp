// "step_convert": a triangle mesh as a STEP B-rep. Triangles become planar faces sewn together at
// the caller's tolerance; a closed result becomes a solid, and coplanar faces can be merged.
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

#include <cmath>
#include <sstream>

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

// One planar face per triangle, sewn into shells; every closed shell becomes a solid.
TopoDS_Shape sew_triangles(const Mesh& mesh, double tolerance) {
  BRepBuilderAPI_Sewing sewing(tolerance);
  std::size_t added = 0;
  const std::size_t faces = mesh.face_count();
  for (std::size_t f = 0; f < faces; ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    gp_Pnt pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
    // Slivers thinner than the tolerance would collapse into an edge when sewn.
    gp_Vec n = gp_Vec(pa, pb).Crossed(gp_Vec(pa, pc));
    double longest = std::max({pa.Distance(pb), pb.Distance(pc), pc.Distance(pa)});
    if (longest <= 0 || n.Magnitude() / longest < tolerance) continue;
    BRepBuilderAPI_MakePolygon polygon(pa, pb, pc, Standard_True);
    if (!polygon.IsDone()) continue;
    BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
    if (!face.IsDone()) continue;
    sewing.Add(face.Face());
    ++added;
    if (f % 5000 == 0) events::progress(15 + 35.0 * f / faces, "构建面片");
  }
  if (added == 0) throw ActionError("STEP_EXPORT_FAILED", "STEP 转换失败：模型没有可用的三角面");
  events::progress(50, "缝合面片");
  sewing.Perform();
  TopoDS_Shape sewn = sewing.SewedShape();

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
    builder.Add(result, shell);
  }
  // Faces that joined nothing stay as they are.
  for (TopExp_Explorer e(sewn, TopAbs_FACE, TopAbs_SHELL); e.More(); e.Next()) builder.Add(result, e.Current());
  return result;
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
  const fs::path output = params.output_file(input, {.suffix = ".step"});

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
  if (surface != "analytic") events::log("网格无法如实拟合为 B 样条/NURBS 曲面：按平面面片写出 STEP");

  silence_occt_messages();
  TopoDS_Shape shape;
  try {
    shape = sew_triangles(mesh, tolerance);
    if (merge) {
      events::progress(70, "合并共面");
      ShapeUpgrade_UnifySameDomain unify(shape, /*UnifyEdges=*/true, /*UnifyFaces=*/true, /*ConcatBSplines=*/false);
      unify.SetLinearTolerance(tolerance);
      unify.Build();
      shape = unify.Shape();
    }
  } catch (const Standard_Failure& failure) {
    throw ActionError("STEP_EXPORT_FAILED", std::string("STEP 转换失败：") + failure.GetMessageString());
  }

  events::progress(85, "写出 STEP");
  write_step_file(shape, output, unit);
  const ShapeFacts facts = shape_facts(shape);
  events::progress(100, "完成");
  return {{"output_path", path_text(output)},
          {"file_size", fs::file_size(output)},
          {"surface_count", facts.face_count},
          {"facts", facts_json(facts, /*with_volume=*/facts.solid_count > 0)},
          {"engine", "occt-faceted"}};
}

}  // namespace bridge
