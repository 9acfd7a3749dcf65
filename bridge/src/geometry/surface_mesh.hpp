// The CGAL halfedge mesh that the geometry units hand to CGAL's algorithms, and the two
// conversions between it and the bridge's indexed Mesh. Include only from CGAL translation units.
#pragma once

#include "geometry/mesh.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <vector>

namespace bridge::cgal {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;

// Vertices are taken over one to one, so vertex i of the mesh is vertex i of the result. Faces
// that the halfedge structure cannot hold (non-manifold configurations) are skipped; callers that
// need every face check `number_of_faces()`.
inline SurfaceMesh to_surface_mesh(const Mesh& mesh) {
  SurfaceMesh sm;
  sm.reserve(mesh.vertex_count(), mesh.indices.size(), mesh.face_count());
  std::vector<SurfaceMesh::Vertex_index> vertices;
  vertices.reserve(mesh.vertex_count());
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    vertices.push_back(sm.add_vertex(Point(p[0], p[1], p[2])));
  }
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    sm.add_face(vertices[mesh.indices[3 * f]], vertices[mesh.indices[3 * f + 1]], vertices[mesh.indices[3 * f + 2]]);
  return sm;
}

// Faces with more than three corners (which corefinement does not make, but other algorithms may)
// are fanned into triangles.
inline Mesh from_surface_mesh(const SurfaceMesh& sm) {
  Mesh mesh;
  std::vector<std::uint32_t> index(sm.num_vertices(), 0);
  mesh.positions.reserve(3 * sm.number_of_vertices());
  for (auto v : sm.vertices()) {
    index[v] = static_cast<std::uint32_t>(mesh.vertex_count());
    const Point& p = sm.point(v);
    mesh.positions.insert(mesh.positions.end(),
                          {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
  }
  mesh.indices.reserve(3 * sm.number_of_faces());
  std::vector<std::uint32_t> loop;
  for (auto f : sm.faces()) {
    loop.clear();
    for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) loop.push_back(index[v]);
    for (std::size_t k = 1; k + 1 < loop.size(); ++k)
      mesh.indices.insert(mesh.indices.end(), {loop[0], loop[k], loop[k + 1]});
  }
  return mesh;
}

inline Point point_of(const Vec3& p) { return Point(p[0], p[1], p[2]); }

}  // namespace bridge::cgal
