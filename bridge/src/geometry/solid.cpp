// CGAL corefinement and alpha wrapping (built without debug info: the
// templates make this unit one of the slowest of the bridge).
#include "geometry/solid.hpp"

#include "core/error.hpp"
#include "geometry/surface_mesh.hpp"

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/alpha_wrap_3.h>

#include <array>
#include <new>

namespace bridge {

namespace PMP = CGAL::Polygon_mesh_processing;
using cgal::SurfaceMesh;

std::optional<Mesh> corefine_boolean(const Mesh& a, const Mesh& b, BooleanOp op) {
  // Corefinement takes its operands' soundness for granted: on a body that crosses itself it may
  // crash instead of failing. They are checked first, and whatever CGAL throws means no result.
  for (const Mesh* operand : {&a, &b})
    if (!measure(*operand).watertight() || self_intersects(*operand)) return std::nullopt;
  Mesh result;
  try {
    SurfaceMesh ma = cgal::to_surface_mesh(a), mb = cgal::to_surface_mesh(b), out;
    if (ma.number_of_faces() != a.face_count() || mb.number_of_faces() != b.face_count()) return std::nullopt;
    bool ok = false;
    switch (op) {
      case BooleanOp::Union:
        ok = PMP::corefine_and_compute_union(ma, mb, out);
        break;
      case BooleanOp::Intersection:
        ok = PMP::corefine_and_compute_intersection(ma, mb, out);
        break;
      case BooleanOp::Difference:
        ok = PMP::corefine_and_compute_difference(ma, mb, out);
        break;
    }
    if (!ok) return std::nullopt;
    result = cgal::from_surface_mesh(out);
    // New corners rounded to single floats may coincide or fall on a line.
    weld(result);
    remove_degenerate_faces(result);
    remove_zero_area_faces(result);
    compact(result);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An empty result is a true answer (operands apart); anything else must be a closed solid.
  if (result.face_count() > 0 && !measure(result).watertight()) return std::nullopt;
  return result;
}

Mesh alpha_wrap(const Mesh& soup, double alpha, double offset) {
  std::vector<cgal::Point> points;
  points.reserve(soup.vertex_count());
  for (std::size_t i = 0; i < soup.vertex_count(); ++i) points.push_back(cgal::point_of(soup.vertex(i)));
  std::vector<std::array<std::size_t, 3>> faces;
  faces.reserve(soup.face_count());
  // Faces without area (a repeated corner, corners in a line) give the wrap's distance oracle
  // nothing to measure against and are left out.
  for (std::size_t f = 0; f < soup.face_count(); ++f) {
    std::array<std::size_t, 3> face{soup.indices[3 * f], soup.indices[3 * f + 1], soup.indices[3 * f + 2]};
    if (!CGAL::collinear(points[face[0]], points[face[1]], points[face[2]])) faces.push_back(face);
  }
  SurfaceMesh wrap;
  if (faces.empty()) return {};
  try {
    CGAL::alpha_wrap_3(points, faces, alpha, offset, wrap);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fail_with_reason("GEOMETRY_FAILED", "无法为不封闭的模型生成包裹实体，请先用模型修复补洞后重试", e.what());
  }
  return cgal::from_surface_mesh(wrap);
}

}  // namespace bridge
