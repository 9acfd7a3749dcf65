// "boolean": union, intersection or difference of two closed models where they stand, exact by
// CGAL corefinement, or through OpenVDB level sets when a model intersects itself.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/solid.hpp"
#include "geometry/voxel.hpp"

#include <cmath>
#include <future>

namespace bridge {
namespace {

// Narrow-band voxels allowed for the two level sets together.
constexpr double kVoxelBudget = 40e6;

struct Operand {
  const char* name;  // "A" or "B", as the page labels them
  LoadedModel model;
  MeshStats stats;
};

Operand read_operand(const fs::path& path, const char* name) {
  Operand o{name, load_print_model(path), {}};
  o.stats = measure(o.model.mesh);
  // Closed but inside out is still a solid: it is turned round below.
  if (!o.stats.edges_closed() || o.stats.flat_bodies > 0)
    throw ActionError("OPEN_MESH", std::string("模型 ") + name + " 不是封闭网格（" +
                                       std::to_string(o.stats.boundary_edges + o.stats.non_manifold_edges +
                                                      o.stats.misoriented_edges) +
                                       " 条开放或异常边），无法进行布尔运算，请先用模型修复补洞");
  if (o.stats.signed_volume < 0) {
    flip_faces(o.model.mesh);
    o.stats.signed_volume = -o.stats.signed_volume;
  }
  return o;
}

BooleanOp op_of(const std::string& name) {
  if (name == "union") return BooleanOp::Union;
  if (name == "intersection") return BooleanOp::Intersection;
  return BooleanOp::Difference;
}

const char* op_label(BooleanOp op) {
  switch (op) {
    case BooleanOp::Union:
      return "并集";
    case BooleanOp::Intersection:
      return "交集";
    default:
      return "差集";
  }
}

std::string voxel_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

json run_boolean(const Params& params) {
  Stopwatch clock;
  fs::path path_a = params.input_file("input_a"), path_b = params.input_file("input_b");
  std::string operation = choice(params, "operation", "union", {"union", "intersection", "difference"});
  const BooleanOp op = op_of(operation);
  fs::path output = params.output_file(
      path_a, {.suffix = "_" + operation + ".stl", .writable = is_exportable_extension, .other_input = path_b});

  return with_geometry_errors([&]() -> json {
    // The two models are read and checked side by side; A's failure is the one reported first.
    events::progress(5, "读取模型 A 与 B");
    auto reading_b = std::async(std::launch::async, [&] { return read_operand(path_b, "B"); });
    Operand a = read_operand(path_a, "A");
    Operand b = reading_b.get();

    events::progress(25, "检查自相交");
    auto checking_b = std::async(std::launch::async, [&] { return self_intersects(b.model.mesh); });
    bool a_crossed = self_intersects(a.model.mesh), b_crossed = checking_b.get();
    std::optional<Mesh> result;
    std::string engine;
    if (!a_crossed && !b_crossed) {
      events::progress(40, std::string("精确布尔运算：") + op_label(op) + "（CGAL）");
      result = corefine_boolean(a.model.mesh, b.model.mesh, op);
      if (result)
        engine = "cgal-corefinement";
      else
        events::log("CGAL 精确求交未能得到流形结果，改用体素布尔运算");
    } else {
      events::log(std::string("模型 ") + (a_crossed ? "A" : "B") + " 存在自相交，改用体素布尔运算");
    }
    if (!result) {
      Bounds box = a.stats.bounds;
      for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(box.min[k], b.stats.bounds.min[k]);
        box.max[k] = std::max(box.max[k], b.stats.bounds.max[k]);
      }
      Vec3 size = box.size();
      double diagonal = std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
      // Six band voxels across each surface, and no finer than the model needs.
      double voxel = std::max(diagonal / 400, std::sqrt(6 * (a.stats.area + b.stats.area) / kVoxelBudget));
      events::log("体素布尔运算：体素尺寸 " + voxel_text(voxel) + " mm");
      events::progress(40, std::string("体素布尔运算：") + op_label(op) + "（OpenVDB）");
      result = voxel_boolean(a.model.mesh, b.model.mesh, op, voxel);
      engine = "openvdb-voxel";
    }

    events::progress(85, "测量结果");
    MeshStats stats = measure(*result);
    if (stats.faces == 0 || std::abs(stats.signed_volume) < 1e-9)
      throw ActionError("EMPTY_RESULT", std::string(op_label(op)) + "结果为空：两个模型没有可保留的公共或剩余部分");

    events::progress(92, "写出结果");
    save_mesh(*result, output);
    const Closure closure = closure_of(*result);
    if (!closure.closed) events::log("结果不是封闭实体：" + closure.why);
    events::progress(100, "完成");
    return {{"output_path", path_text(output)},
            {"face_count", stats.faces},
            {"volume_cm3", std::round(std::abs(stats.signed_volume)) / 1000},
            {"faces_a", a.stats.faces},
            {"faces_b", b.stats.faces},
            {"watertight", closure.closed},
            {"engine", engine},
            {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge
