// Distance and ray queries against a fixed mesh, answered by one CGAL AABB tree.
#pragma once

#include "geometry/mesh.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace bridge {

class MeshQuery {
 public:
  explicit MeshQuery(const Mesh& mesh);
  ~MeshQuery();
  MeshQuery(const MeshQuery&) = delete;
  MeshQuery& operator=(const MeshQuery&) = delete;

  bool empty() const;
  // Distance from the point to the nearest point of the surface.
  double distance(const Vec3& p) const;
  // The face nearest to the point.
  std::size_t closest_face(const Vec3& p) const;

  struct Crossing {
    double z;
    std::size_t face;
    bool facing_down;  // the face's normal points to -Z: the line enters the solid from below here
  };
  // Where the vertical line through (x, y) crosses the surface, lowest first; a crossing through
  // an edge or a corner is reported once.
  std::vector<Crossing> vertical_crossings(double x, double y) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace bridge
