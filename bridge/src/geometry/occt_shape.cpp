// B-rep helpers shared by the CAD, STEP and tool-path actions.
#include "geometry/occt_shape.hpp"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <map>

namespace bridge {

// The lambda behind the function-local static runs only on the first call, and C++ makes that
// first run thread-safe. It removes the messenger's printers of the Message_Printer type, and
// every later call does nothing.
void silence_occt_messages() {
  static const bool once = [] {
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_Printer));
    return true;
  }();
  (void)once;
}

namespace {

// Counts each sub-shape of `kind` that the explorer visits below `shape`; shape_facts and
// read_step_file use it for faces and solids.
std::size_t count(const TopoDS_Shape& shape, TopAbs_ShapeEnum kind) {
  std::size_t n = 0;
  for (TopExp_Explorer e(shape, kind); e.More(); e.Next()) ++n;
  return n;
}

struct StepUnit {
  const char* name;  // as STEP declares it
  double mm;         // millimetres per unit
};
const std::map<std::string, StepUnit> kStepUnits = {{"mm", {"MM", 1}}, {"cm", {"CM", 10}}, {"inch", {"INCH", 25.4}}};

}  // namespace

Vec3 shape_size(const TopoDS_Shape& shape) {
  Bnd_Box box;
  // A null shape adds nothing, so the box stays void and the size comes back as zero.
  if (!shape.IsNull()) BRepBndLib::AddOptimal(shape, box, /*useTriangulation=*/false, /*useShapeTolerance=*/false);
  if (box.IsVoid()) return {0, 0, 0};
  double x0, y0, z0, x1, y1, z1;
  box.Get(x0, y0, z0, x1, y1, z1);
  return {x1 - x0, y1 - y0, z1 - z0};
}

ShapeFacts shape_facts(const TopoDS_Shape& shape) {
  ShapeFacts facts;
  if (shape.IsNull()) return facts;
  facts.size = shape_size(shape);
  facts.face_count = count(shape, TopAbs_FACE);
  facts.solid_count = count(shape, TopAbs_SOLID);
  // The volume is computed only when the shape holds a solid; otherwise it stays 0.
  if (facts.solid_count > 0) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    // The absolute value keeps the volume positive even when the computed mass comes out negative.
    facts.volume_mm3 = std::abs(props.Mass());
  }
  facts.valid = BRepCheck_Analyzer(shape).IsValid();
  return facts;
}

json facts_json(const ShapeFacts& facts, bool with_volume) {
  // Sizes are rounded to four decimals, so 12.345678 becomes 12.3457; the volume is rounded to
  // three.
  auto rounded = [](double v) { return std::round(v * 1e4) / 1e4; };
  json out = {{"bbox", {{"size", {rounded(facts.size[0]), rounded(facts.size[1]), rounded(facts.size[2])}}}},
              {"face_count", facts.face_count},
              {"solid_count", facts.solid_count}};
  if (with_volume) out["volume"] = std::round(facts.volume_mm3 * 1000) / 1000;
  return out;
}

Mesh triangulate(const TopoDS_Shape& shape) {
  ShapeFacts facts = shape_facts(shape);
  double diagonal =
      std::sqrt(facts.size[0] * facts.size[0] + facts.size[1] * facts.size[1] + facts.size[2] * facts.size[2]);
  // The linear deflection scales with the diagonal but has a floor: a 100 mm diagonal gives 0.05
  // mm, while a 5 mm diagonal gives 0.0025, which is raised to 0.005.
  const double linear = std::max(0.005, diagonal * 5e-4);
  BRepMesh_IncrementalMesh mesher(shape, linear, /*isRelative=*/false, /*angle=*/0.2, /*parallel=*/true);

  Mesh mesh;
  for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
    const TopoDS_Face& face = TopoDS::Face(e.Current());
    TopLoc_Location location;
    Handle(Poly_Triangulation) tris = BRep_Tool::Triangulation(face, location);
    if (tris.IsNull()) continue;
    const gp_Trsf& trsf = location.Transformation();
    // Each face's nodes are appended after those already stored, and its triangle indices are
    // 1-based, so index a becomes base + a - 1.
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (int i = 1; i <= tris->NbNodes(); ++i) {
      gp_Pnt p = tris->Node(i).Transformed(trsf);
      mesh.positions.insert(mesh.positions.end(),
                            {static_cast<float>(p.X()), static_cast<float>(p.Y()), static_cast<float>(p.Z())});
    }
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= tris->NbTriangles(); ++i) {
      int a, b, c;
      tris->Triangle(i).Get(a, b, c);
      // Swapping two corners of each triangle on a reversed face reverses its winding, so its
      // triangles follow the face's orientation.
      if (reversed) std::swap(b, c);
      mesh.indices.insert(mesh.indices.end(), {base + a - 1, base + b - 1, base + c - 1});
    }
  }
  // Faces are triangulated separately, so shared edges first arrive as duplicate positions; this
  // is why welding runs before the degenerate-face removal and compaction.
  weld(mesh);
  remove_degenerate_faces(mesh);
  compact(mesh);
  return mesh;
}

bool is_step_unit(const std::string& unit) { return kStepUnits.count(unit) > 0; }

void write_step_file(const TopoDS_Shape& shape, const fs::path& path, const std::string& unit) {
  silence_occt_messages();
  auto it = kStepUnits.find(unit);
  // An unknown unit is rejected before any transform or file output happens.
  if (it == kStepUnits.end()) invalid_param("unit", "mm、cm 或 inch");
  try {
    // The writer only declares the unit; the coordinates are converted here so that the part keeps
    // its size when read back in any unit.
    TopoDS_Shape scaled = shape;
    if (it->second.mm != 1) {
      gp_Trsf scale;
      // The coordinates are divided by the unit's size in millimetres: for inch, a 254 mm edge
      // becomes 10.
      scale.SetScale(gp_Pnt(0, 0, 0), 1 / it->second.mm);
      scaled = BRepBuilderAPI_Transform(shape, scale, /*copy=*/true).Shape();
    }
    STEPControl_Writer writer;
    // The shape's own coordinates are read as millimetres.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    Interface_Static::SetCVal("write.step.unit", it->second.name);
    // The faces' 2D parameter curves follow from the 3D edges for any reader; leaving them out
    // makes a faceted model's file less than half as large.
    Interface_Static::SetIVal("write.surfacecurve.mode", 0);
    // Transfer happens before prepare_output, so a shape that cannot be converted leaves the path
    // untouched.
    if (writer.Transfer(scaled, STEPControl_AsIs) != IFSelect_RetDone)
      throw ActionError("STEP_EXPORT_FAILED", "STEP 导出失败：几何体无法转换为 STEP 实体");
    prepare_output(path);
    write_atomically(path, [&](const fs::path& target) {
      if (writer.Write(target.string().c_str()) != IFSelect_RetDone)
        fail_write(target, storage_error(target, errno), "无法写入 STEP 文件");
    });
  } catch (const Standard_Failure& failure) {
    // OpenCASCADE exceptions are reported under the same code as a failed transfer, with the
    // library's message added as the reason.
    fail_with_reason("STEP_EXPORT_FAILED", "STEP 导出失败：几何体无法转换为 STEP 实体", failure.GetMessageString());
  }
}

TopoDS_Shape read_step_file(const fs::path& path) {
  silence_occt_messages();
  try {
    STEPControl_Reader reader;
    // Tells the reader to convert the file's declared unit into millimetres.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone)
      throw ActionError("MODEL_READ_FAILED", "无法读取 STEP 文件：" + path_text(path));
    reader.TransferRoots();
    TopoDS_Shape shape = reader.OneShape();
    // A file that reads but yields no faces is reported as EMPTY_MODEL instead of returning an
    // empty shape.
    if (shape.IsNull() || count(shape, TopAbs_FACE) == 0)
      throw ActionError("EMPTY_MODEL", "STEP 文件中没有几何面：" + path_text(path));
    return shape;
  } catch (const Standard_Failure& failure) {
    fail_with_reason("MODEL_READ_FAILED", "无法读取 STEP 文件：" + path_text(path), failure.GetMessageString());
  }
}

}  // namespace bridge
