// Sections of a mesh through CGAL. The soup is oriented and made a halfedge mesh once; the slicer's
// AABB tree is then shared by every plane.
#include "geometry/mesh_section.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>

#include <optional>

namespace bridge {

namespace {
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point3 = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point3>;
using Slicer = CGAL::Polygon_mesh_slicer<SurfaceMesh, Kernel>;
namespace PMP = CGAL::Polygon_mesh_processing;
}  // namespace

struct MeshSlicer::Impl {
  SurfaceMesh surface;
  std::optional<Slicer> slicer;
};

MeshSlicer::MeshSlicer(const Mesh& mesh) : impl_(std::make_unique<Impl>()) {
  std::vector<Point3> points;
  points.reserve(mesh.vertex_count());
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    points.emplace_back(p[0], p[1], p[2]);
  }
  std::vector<std::array<std::size_t, 3>> faces;
  faces.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    faces.push_back({mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]});
  // Non-manifold corners are duplicated so that any soup becomes a valid halfedge mesh.
  PMP::orient_polygon_soup(points, faces);
  PMP::polygon_soup_to_polygon_mesh(points, faces, impl_->surface);
  impl_->slicer.emplace(impl_->surface);  // builds its AABB tree once, on the first plane
}

MeshSlicer::~MeshSlicer() = default;

std::vector<Polyline2> MeshSlicer::section(double z) const {
  std::vector<std::vector<Point3>> raw;
  (*impl_->slicer)(Kernel::Plane_3(0, 0, 1, -z), std::back_inserter(raw));
  std::vector<Polyline2> out;
  out.reserve(raw.size());
  for (const auto& line : raw) {
    Polyline2 p;
    p.reserve(line.size());
    for (const auto& q : line) p.push_back({q.x(), q.y()});
    if (p.size() > 1 && p.front() == p.back()) p.pop_back();
    if (p.size() >= 2) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace bridge
