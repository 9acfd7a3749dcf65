// "cad_generate": the six parametric part templates built as OpenCASCADE solids, written as STEP with
// STL and GLB derived from the same solid.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/occt_shape.hpp"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

namespace bridge {
namespace {

// One number field of a template: its key in params, its label for messages, and the default and
// inclusive range in mm that read_values applies.
struct Field {
  const char* key;
  const char* label;
  double fallback;
  double min;
  double max;
};

// The templates' number fields with their defaults and ranges (mm), as the CAD page offers them.
const std::map<std::string, std::vector<Field>> kTemplateFields = {
    {"base",
     {{"width", "宽度/直径", 100, 10, 300},
      {"depth", "深度", 100, 10, 300},
      {"height", "高度", 10, 1, 100},
      {"chamfer", "顶部倒角", 2, 0, 20},
      {"centerBore", "中心孔径", 0, 0, 100}}},
    {"nameplate",
     {{"width", "宽度", 80, 20, 300},
      {"depth", "高度", 30, 10, 200},
      {"height", "厚度", 4, 1, 30},
      {"fillet", "圆角", 3, 0, 30},
      {"holeDia", "孔径", 3.4, 0, 20},
      {"holeMargin", "孔边距", 5, 2, 40}}},
    {"box",
     {{"width", "宽度", 60, 20, 300},
      {"depth", "深度", 40, 20, 300},
      {"height", "高度", 30, 10, 200},
      {"wall", "壁厚", 2.5, 0.5, 20},
      {"fillet", "圆角", 2, 0, 30}}},
    {"bracket",
     {{"width", "宽度", 60, 20, 300},
      {"baseDepth", "底板深度", 50, 20, 300},
      {"backHeight", "立板高度", 50, 20, 300},
      {"thickness", "厚度", 5, 1, 30},
      {"holeDia", "孔径", 4.5, 0, 20}}},
    {"cylinder", {{"radius", "半径", 15, 2, 150}, {"height", "高度", 40, 2, 300}, {"bore", "中心孔径", 0, 0, 100}}},
    {"frame",
     {{"width", "宽度", 120, 40, 400},
      {"depth", "高度", 90, 40, 400},
      {"thickness", "厚度", 8, 2, 40},
      {"border", "边框宽度", 12, 4, 80}}},
};

// Sizes too close to each other make faces of zero width that no kernel can build reliably.
constexpr double kMinFeature = 0.2;

using Values = std::map<std::string, double>;

[[noreturn]] void inconsistent(const std::string& message) { throw ActionError("INVALID_TEMPLATE_PARAMS", message); }

// Every field gets a value: the given number, or the default when absent or null. Both pass the
// same range check, which NaN and infinity fail; a non-number fails before it. Keys in given that
// are no field are ignored.
Values read_values(const std::vector<Field>& fields, const json* given) {
  Values values;
  for (const Field& f : fields) {
    double v = f.fallback;
    if (given && given->contains(f.key) && !(*given)[f.key].is_null()) {
      const json& raw = (*given)[f.key];
      if (!raw.is_number()) throw ActionError("INVALID_PARAMS", std::string("参数「") + f.label + "」应为数字（毫米）");
      v = raw.get<double>();
    }
    if (!std::isfinite(v) || v < f.min || v > f.max)
      throw ActionError("INVALID_PARAMS", std::string("参数「") + f.label + "」超出范围 " + format_mm(f.min) + " ~ " +
                                              format_mm(f.max) + " mm");
    values[f.key] = v;
  }
  return values;
}

// A box from its corner (x0, y0, z0) with extents along each axis.
TopoDS_Shape box(double x0, double y0, double z0, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}

// A cylinder whose base centre is (x, y, z), running height along axis, +Z unless given.
TopoDS_Shape cylinder(double x, double y, double z, double radius, double height, const gp_Dir& axis = gp::DZ()) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z), axis), radius, height).Shape();
}

// A failed cut throws INVALID_TEMPLATE_PARAMS rather than returning a partial shape.
TopoDS_Shape cut(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  BRepAlgoAPI_Cut op(a, b);
  if (!op.IsDone()) inconsistent("布尔运算失败：特征尺寸互相冲突，请调整参数");
  return op.Shape();
}

// Fused parts leave their touching faces split; merging them keeps the face count honest.
TopoDS_Shape fuse(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  BRepAlgoAPI_Fuse op(a, b);
  if (!op.IsDone()) inconsistent("布尔运算失败：特征尺寸互相冲突，请调整参数");
  // Merges faces and edges on the same surface; B-splines are not concatenated.
  ShapeUpgrade_UnifySameDomain unify(op.Shape(), true, true, false);
  unify.Build();
  return unify.Shape();
}

// Edges whose every vertex satisfies `keep` (a closed circle has one vertex, a seam runs across).
std::vector<TopoDS_Edge> edges_where(const TopoDS_Shape& shape, const std::function<bool(const gp_Pnt&)>& keep) {
  std::vector<TopoDS_Edge> found;
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  for (int i = 1; i <= edges.Extent(); ++i) {
    const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
    // Degenerate edges are never returned.
    if (BRep_Tool::Degenerated(edge)) continue;
    TopoDS_Vertex v1, v2;
    TopExp::Vertices(edge, v1, v2);
    // Both ends must pass; a closed circle has the same vertex at both ends, so it passes or fails
    // as a whole.
    if (keep(BRep_Tool::Pnt(v1)) && keep(BRep_Tool::Pnt(v2))) found.push_back(edge);
  }
  return found;
}

// The four vertical edges of a box standing on Z = 0 from (x0, y0).
std::vector<TopoDS_Edge> vertical_edges(const TopoDS_Shape& shape) {
  std::vector<TopoDS_Edge> found;
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  for (int i = 1; i <= edges.Extent(); ++i) {
    const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
    TopoDS_Vertex v1, v2;
    TopExp::Vertices(edge, v1, v2);
    gp_Pnt a = BRep_Tool::Pnt(v1), b = BRep_Tool::Pnt(v2);
    // Same X and Y within 1e-7 but a different Z: an edge along Z. Only the ends are compared,
    // which is exact for the straight-sided boxes it is used on before any fillet.
    if (std::abs(a.X() - b.X()) < 1e-7 && std::abs(a.Y() - b.Y()) < 1e-7 && std::abs(a.Z() - b.Z()) > 1e-7)
      found.push_back(edge);
  }
  return found;
}

TopoDS_Shape fillet_edges(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges, double radius) {
  // A zero radius or no edges returns the shape unchanged, so a zero fillet field costs nothing.
  if (radius <= 0 || edges.empty()) return shape;
  BRepFilletAPI_MakeFillet op(shape);
  for (const auto& e : edges) op.Add(radius, e);
  op.Build();
  if (!op.IsDone()) inconsistent("圆角无法生成：圆角半径与其他尺寸冲突，请减小圆角");
  return op.Shape();
}

TopoDS_Shape build_base(const Values& v, const std::string& shape_kind) {
  const double w = v.at("width"), d = v.at("depth"), h = v.at("height"), ch = v.at("chamfer"),
               bore = v.at("centerBore");
  // Half the width for the round base, half the shorter side for the square one: the room the bore
  // and the chamfer share.
  const double half = (shape_kind == "round" ? w : std::min(w, d)) / 2;
  if (bore > 0 && bore / 2 + kMinFeature >= half) inconsistent("中心孔径必须小于底座的宽度/直径");
  if (ch > 0 && ch + kMinFeature >= h) inconsistent("顶部倒角必须小于底座高度");
  // Example: width 100, chamfer 2, bore 96 give 48 + 2 + 0.2 = 50.2, not below 50, so no material
  // would remain and the base is refused.
  if (ch > 0 && bore / 2 + ch + kMinFeature >= half) inconsistent("顶部倒角过大：倒角与中心孔之间没有剩余材料");
  TopoDS_Shape solid = shape_kind == "round" ? cylinder(0, 0, 0, w / 2, h) : box(-w / 2, -d / 2, 0, w, d, h);
  if (ch > 0) {
    // Only the outer rim of the top: the bore is cut afterwards and keeps a sharp edge.
    auto top = edges_where(solid, [&](const gp_Pnt& p) { return std::abs(p.Z() - h) < 1e-7; });
    // The edges chosen are the top circle but not the seam (which runs down to Z = 0) on the round
    // base, and the four top edges on the square one.
    BRepFilletAPI_MakeChamfer op(solid);
    for (const auto& e : top) op.Add(ch, e);
    op.Build();
    if (!op.IsDone()) inconsistent("倒角无法生成：倒角尺寸与底座尺寸冲突");
    solid = op.Shape();
  }
  // The bore starts 1 mm below and ends 1 mm above the solid so its ends never coincide with the
  // solid's bottom and top faces.
  if (bore > 0) solid = cut(solid, cylinder(0, 0, -1, bore / 2, h + 2));
  return solid;
}

TopoDS_Shape build_nameplate(const Values& v) {
  const double w = v.at("width"), d = v.at("depth"), h = v.at("height"), f = v.at("fillet");
  const double hole = v.at("holeDia"), m = v.at("holeMargin");
  if (f > 0 && f + kMinFeature >= std::min(w, d) / 2) inconsistent("圆角必须小于铭牌宽度和高度的一半");
  TopoDS_Shape plate = box(0, 0, 0, w, d, h);
  plate = fillet_edges(plate, vertical_edges(plate), f);
  if (hole <= 0) return plate;
  const double r = hole / 2;
  // m - r is the material between a hole and the edge; each hole sits m in from two sides.
  if (m - r < kMinFeature) inconsistent("孔边距必须大于孔的半径，否则安装孔会破边");
  // Between two holes on one side w - 2m - hole (or d - 2m - hole) mm remain; the defaults give 80
  // - 10 - 3.4 = 66.6.
  if (w - 2 * m - hole < kMinFeature || d - 2 * m - hole < kMinFeature)
    inconsistent("安装孔互相重叠：请减小孔径或孔边距");
  // Within a rounded corner the hole must stay inside the arc.
  if (f > m && std::sqrt(2.0) * (f - m) + r + kMinFeature > f)
    inconsistent("安装孔落在圆角之外：请增大孔边距或减小圆角");
  // Four holes, one per corner, each centred m from both of its sides.
  for (double x : {m, w - m})
    for (double y : {m, d - m}) plate = cut(plate, cylinder(x, y, -1, r, h + 2));
  return plate;
}

TopoDS_Shape build_box(const Values& v) {
  const double w = v.at("width"), d = v.at("depth"), h = v.at("height"), t = v.at("wall"), f = v.at("fillet");
  if (2 * t + kMinFeature >= std::min(w, d)) inconsistent("壁厚过大：两侧壁厚之和必须小于盒体的宽度和深度");
  if (t + kMinFeature >= h) inconsistent("壁厚必须小于盒体高度");
  if (f > 0 && f + kMinFeature >= std::min(w, d) / 2) inconsistent("圆角必须小于盒体宽度和深度的一半");
  TopoDS_Shape outer = box(0, 0, 0, w, d, h);
  outer = fillet_edges(outer, vertical_edges(outer), f);
  // The cavity follows the outside: its corners are the outer fillet less the wall, sharp when
  // the wall is thicker than the fillet.
  TopoDS_Shape inner = box(t, t, t, w - 2 * t, d - 2 * t, h);
  // Defaults fillet 2 and wall 2.5 give -0.5, so the cavity stays sharp; a fillet of 5 would give
  // the cavity a 2.5 fillet.
  const double inner_fillet = f - t;
  if (inner_fillet > kMinFeature) inner = fillet_edges(inner, vertical_edges(inner), inner_fillet);
  // The cavity starts at floor height t and rises t above the top, so the cut leaves a box open at
  // the top.
  return cut(outer, inner);
}

TopoDS_Shape build_bracket(const Values& v) {
  const double w = v.at("width"), depth = v.at("baseDepth"), height = v.at("backHeight"), t = v.at("thickness");
  const double hole = v.at("holeDia");
  if (t + kMinFeature >= depth) inconsistent("厚度必须小于底板深度");
  if (t + kMinFeature >= height) inconsistent("厚度必须小于立板高度");
  // The back plate stands on the base's rear edge.
  TopoDS_Shape part = fuse(box(0, 0, 0, w, depth, t), box(0, depth - t, 0, w, t, height));
  if (hole <= 0) return part;
  // The free lengths leave out the part each plate shares with the other.
  const double free_base = depth - t, free_back = height - t;
  // Each hole must fit the free length of both plates and a quarter of the width, the gap from
  // each hole to the side. Defaults: 4.5 + 0.2 against 45 and 15.
  if (hole + kMinFeature >= std::min(free_base, free_back) || hole + kMinFeature >= w / 4)
    inconsistent("孔径过大：安装孔放不进底板或立板");
  const double r = hole / 2;
  for (double x : {w / 4, 3 * w / 4}) {
    // Base holes run vertically at the middle of the base's free depth; back holes run along +Y
    // through the back plate at the middle of its free height, each starting 1 mm outside.
    part = cut(part, cylinder(x, free_base / 2, -1, r, t + 2));
    part = cut(part, cylinder(x, depth - t - 1, t + free_back / 2, r, t + 2, gp::DY()));
  }
  return part;
}

TopoDS_Shape build_cylinder(const Values& v) {
  const double r = v.at("radius"), h = v.at("height"), bore = v.at("bore");
  if (bore > 0 && bore / 2 + kMinFeature >= r) inconsistent("中心孔径必须小于圆柱直径（至少留出 0.2 mm 壁厚）");
  TopoDS_Shape solid = cylinder(0, 0, 0, r, h);
  if (bore > 0) solid = cut(solid, cylinder(0, 0, -1, bore / 2, h + 2));
  return solid;
}

TopoDS_Shape build_frame(const Values& v) {
  const double w = v.at("width"), d = v.at("depth"), t = v.at("thickness"), b = v.at("border");
  if (2 * b + kMinFeature >= std::min(w, d)) inconsistent("边框过宽：两侧边框之和必须小于相框的宽度和高度");
  // The window is cut through the full thickness, 1 mm beyond each face, leaving a border b wide
  // on every side.
  return cut(box(0, 0, 0, w, d, t), box(b, b, -1, w - 2 * b, d - 2 * b, t + 2));
}

// Any other id builds a frame; run_cad_generate passes only ids found in kTemplateFields.
TopoDS_Shape build(const std::string& id, const Values& v, const std::string& shape_kind) {
  if (id == "base") return build_base(v, shape_kind);
  if (id == "nameplate") return build_nameplate(v);
  if (id == "box") return build_box(v);
  if (id == "bracket") return build_bracket(v);
  if (id == "cylinder") return build_cylinder(v);
  return build_frame(v);
}

// $XDG_DATA_HOME (or ~/.local/share) joined with the application's identifier: the host's local
// application-data folder.
fs::path app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // XDG_DATA_HOME counts only when set, non-empty and absolute; otherwise ~/.local/share, and with
  // no HOME either the action fails.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    throw ActionError("OUTPUT_NOT_WRITABLE", "无法确定应用数据目录（HOME 未设置）");
  }
  return base / "com.corvela.halvard";
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Local time to the second, as year, month and day, a dash, then hour, minute and second.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The STEP path: `output` as given, else a new name by template and time in `outputDir` or in the
// application's "cad" folder, never replacing an earlier part or the mesh files derived from it.
fs::path step_output(const Params& params, const std::string& id, const std::vector<std::string>& exports) {
  // Built before output is looked at, so every call needs XDG_DATA_HOME or HOME even when an
  // output path is given.
  const fs::path named_after = app_data_dir() / "cad" / (id + "_" + timestamp());
  return params.output_file(
      named_after, {.suffix = ".step", .folder_key = "outputDir", .writable = is_step_extension, .siblings = exports});
}

std::vector<std::string> requested_exports(const Params& params) {
  std::vector<std::string> exports;
  const json* list = params.array("exports");
  // No list means both meshes; an empty list means the STEP file alone.
  if (!list) return {"stl", "glb"};
  for (const json& item : *list) {
    if (!item.is_string() || (item != "stl" && item != "glb"))
      invalid_param("exports", "由 \"stl\"、\"glb\" 组成的数组");
    exports.push_back(item.get<std::string>());
  }
  return exports;
}

}  // namespace

json run_cad_generate(const Params& params) {
  auto id = params.string("template");
  // A script source without a template gets its own error code, ahead of the generic
  // missing-template error.
  if (!id) {
    if (params.string("source"))
      throw ActionError("CAD_SCRIPT_UNSUPPORTED",
                        "本机未安装 build123d 建模引擎，无法运行源码脚本；请改用模板模式生成");
    throw ActionError("INVALID_PARAMS", "缺少模板（参数 template）");
  }
  auto fields = kTemplateFields.find(*id);
  if (fields == kTemplateFields.end()) throw ActionError("INVALID_PARAMS", "未知的模板：" + *id);
  const json* given = params.object("params");
  const Values values = read_values(fields->second, given);
  std::string shape_kind = "round";
  // Only the base reads shape; for other templates it is ignored.
  if (*id == "base" && given && given->contains("shape") && !(*given)["shape"].is_null()) {
    const json& s = (*given)["shape"];
    if (!s.is_string() || (s != "round" && s != "square"))
      throw ActionError("INVALID_PARAMS", "参数「形状」应为 round 或 square");
    shape_kind = s.get<std::string>();
  }
  const std::vector<std::string> exports = requested_exports(params);
  // The output is settled before the solid is built, so an unusable path fails without any
  // modelling work.
  const fs::path step_path = step_output(params, *id, exports);

  events::progress(10, "构建实体");
  silence_occt_messages();
  TopoDS_Shape solid;
  // Kernel exceptions become INVALID_TEMPLATE_PARAMS with the kernel's message as the reason; the
  // ActionErrors thrown by the builders pass straight through.
  try {
    solid = build(*id, values, shape_kind);
  } catch (const Standard_Failure& failure) {
    fail_with_reason("INVALID_TEMPLATE_PARAMS", "实体构建失败：参数组合无法生成有效的实体", failure.GetMessageString());
  }
  const ShapeFacts facts = shape_facts(solid);
  // The result must be valid and exactly one solid; a part split into pieces is refused here.
  if (!facts.valid || facts.solid_count != 1) inconsistent("实体校验未通过：参数组合无法生成有效的实体");

  events::progress(45, "写出 STEP");
  write_step_file(solid, step_path, "mm");

  json secondary = json::object();
  if (!exports.empty()) {
    events::progress(70, "网格化并派生 STL/GLB");
    // One triangulation serves every export.
    const Mesh mesh = triangulate(solid);
    for (const std::string& ext : exports) {
      fs::path derived = step_path;
      // Each mesh sits beside the STEP under the same name: part.step gives part.stl and part.glb.
      derived.replace_extension("." + ext);
      save_mesh(mesh, derived);
      secondary[ext] = path_text(derived);
    }
  }
  events::progress(100, "完成");
  return {{"output_path", path_text(step_path)},
          {"file_size", fs::file_size(step_path)},
          {"secondary", secondary},
          {"facts", facts_json(facts, /*with_volume=*/true)},
          {"engine", "occt"}};
}

}  // namespace bridge
