// Horizontal cross-sections of a triangle mesh (CGAL's Polygon_mesh_slicer over an AABB tree). Kept
// behind this interface so that the CGAL headers are compiled in one translation unit.
#pragma once

#include "geometry/mesh.hpp"

#include <array>
#include <memory>
#include <vector>

namespace bridge {

using Point2 = std::array<double, 2>;
using Polyline2 = std::vector<Point2>;

class MeshSlicer {
 public:
  explicit MeshSlicer(const Mesh& mesh);
  ~MeshSlicer();
  MeshSlicer(const MeshSlicer&) = delete;
  MeshSlicer& operator=(const MeshSlicer&) = delete;

  // Where the plane Z = z cuts the surface, as XY polylines: closed loops (first point not
  // repeated) on a closed mesh, open ones along an open mesh's borders.
  std::vector<Polyline2> section(double z) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bridge
