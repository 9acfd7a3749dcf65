// A triangle mesh as STEP faces, shells and solids through OpenCASCADE.
#include "geometry/step_export.hpp"

#include "geometry/occt_shape.hpp"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRep_Builder.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace bridge {

StepOutcome write_step(const Mesh& mesh, const fs::path& path) {
  StepOutcome outcome;
  try {
    silence_occt_messages();

    std::vector<TopoDS_Vertex> vertices(mesh.vertex_count());
    for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
      Vec3 p = mesh.vertex(i);
      vertices[i] = BRepBuilderAPI_MakeVertex(gp_Pnt(p[0], p[1], p[2]));
    }
    // One edge per undirected mesh edge, shared by both faces that use it.
    std::unordered_map<std::uint64_t, TopoDS_Edge> edges;
    edges.reserve(mesh.indices.size());
    auto edge = [&](std::uint32_t a, std::uint32_t b) -> TopoDS_Edge {
      std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      auto it = edges.find(key);
      if (it == edges.end()) {
        TopoDS_Edge e = BRepBuilderAPI_MakeEdge(vertices[std::min(a, b)], vertices[std::max(a, b)]);
        it = edges.emplace(key, e).first;
      }
      return a < b ? it->second : TopoDS::Edge(it->second.Reversed());
    };

    // One shell per connected body, so that each closed body becomes a solid of its own.
    const std::vector<std::uint32_t> body = body_labels(mesh);
    auto root = [&](std::uint32_t v) { return body[v]; };

    BRep_Builder builder;
    std::unordered_map<std::uint32_t, TopoDS_Shell> shells;
    for (std::size_t f = 0; f < mesh.face_count(); ++f) {
      std::uint32_t a = mesh.indices[3 * f], b = mesh.indices[3 * f + 1], c = mesh.indices[3 * f + 2];
      if (a == b || b == c || a == c) continue;
      Vec3 pa = mesh.vertex(a), pb = mesh.vertex(b), pc = mesh.vertex(c);
      if (pa == pb || pb == pc || pa == pc) continue;
      BRepBuilderAPI_MakeWire wire(edge(a, b), edge(b, c), edge(c, a));
      if (!wire.IsDone()) continue;
      BRepBuilderAPI_MakeFace face(wire.Wire(), Standard_True);
      if (!face.IsDone()) continue;
      auto [it, fresh] = shells.try_emplace(root(a));
      if (fresh) builder.MakeShell(it->second);
      builder.Add(it->second, face.Face());
      ++outcome.faces;
    }
    if (outcome.faces == 0) throw ActionError("STEP_EXPORT_FAILED", "STEP 导出失败：模型没有可用的三角面");

    const bool closed = measure(mesh).watertight();
    TopoDS_Compound shape;
    builder.MakeCompound(shape);
    for (auto& [label, shell] : shells) {
      if (closed) {
        shell.Closed(Standard_True);
        TopoDS_Solid solid;
        builder.MakeSolid(solid);
        builder.Add(solid, shell);
        builder.Add(shape, solid);
      } else {
        builder.Add(shape, shell);
      }
    }
    outcome.solid = closed;
    outcome.bodies = shells.size();

    write_step_file(shape, path, "mm");
    if (closed) {
      std::vector<ClosedBody> bodies;
      for (const auto& [label, shell] : shells) {
        const Vec3 size = shape_size(shell);
        bodies.push_back({step_body_name(bodies.size(), shells.size(), size), size});
      }
      expect_solids_in(path, bodies);
    }
  } catch (const Standard_Failure& failure) {
    fail_with_reason("STEP_EXPORT_FAILED", "STEP 导出失败：几何体无法转换为 STEP 实体", failure.GetMessageString());
  }
  return outcome;
}

std::string step_body_name(std::size_t index, std::size_t count, const Vec3& size) {
  return "第 " + std::to_string(index + 1) + " 个实体（共 " + std::to_string(count) + " 个，尺寸 " +
         format_mm(size[0]) + " × " + format_mm(size[1]) + " × " + format_mm(size[2]) + " mm）";
}

namespace {

// The solids a STEP reader will find in the file, counted from its entities: a full read takes as
// long as the conversion itself on a large model, so it is left for when the count falls short.
std::size_t solid_entities_in(const fs::path& step) {
  static const std::string kinds[] = {"MANIFOLD_SOLID_BREP(", "BREP_WITH_VOIDS("};
  std::ifstream in(step, std::ios::binary);
  std::string block(1 << 20, '\0'), carried;
  std::size_t solids = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::string text = carried + block.substr(0, static_cast<std::size_t>(in.gcount()));
    for (const std::string& kind : kinds)
      for (std::size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1)) ++solids;
    // Shorter than a name: a name cut at the block's end is found whole, once, in the next text.
    carried = text.substr(text.size() - std::min<std::size_t>(text.size(), 15));
  }
  return solids;
}

}  // namespace

void expect_solids_in(const fs::path& step, const std::vector<ClosedBody>& bodies) {
  if (bodies.empty() || solid_entities_in(step) >= bodies.size()) return;
  const TopoDS_Shape written = read_step_file(step);
  std::vector<Vec3> solids;
  for (TopExp_Explorer e(written, TopAbs_SOLID); e.More(); e.Next()) solids.push_back(shape_size(e.Current()));
  // Each body is looked for among the solids by its size, which the file keeps to its precision.
  std::vector<bool> taken(solids.size(), false);
  for (const ClosedBody& body : bodies) {
    const double slack = 1e-3 + 1e-5 * std::max({body.size[0], body.size[1], body.size[2]});
    bool found = false;
    for (std::size_t s = 0; s < solids.size() && !found; ++s) {
      if (taken[s]) continue;
      found = std::abs(solids[s][0] - body.size[0]) <= slack && std::abs(solids[s][1] - body.size[1]) <= slack &&
              std::abs(solids[s][2] - body.size[2]) <= slack;
      if (found) taken[s] = true;
    }
    if (!found)
      throw ActionError("STEP_NOT_CLOSED", "STEP 转换失败：写出的文件读回后，" + body.name +
                                               "不是封闭实体（只有开放的面壳），请先修复模型");
  }
}

}  // namespace bridge
