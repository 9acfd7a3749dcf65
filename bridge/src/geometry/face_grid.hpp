// Faces binned into a uniform grid over the mesh's bounds: the broad phase of the face-against-face
// tests and of casting rays, where a general tree over a million faces costs more than the queries.
#pragma once

#include "geometry/mesh.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bridge {

struct FaceBox {
  std::array<float, 3> min, max;
  bool overlaps(const FaceBox& o) const {
    for (int k = 0; k < 3; ++k)
      if (min[k] > o.max[k] || o.min[k] > max[k]) return false;
    return true;
  }
};

class FaceGrid {
 public:
  using Cell = std::array<int, 3>;

  // Cells sized so that one holds about `faces_per_cell` faces where the surface passes.
  // The grid refers to the mesh, which must outlive it unchanged.
  explicit FaceGrid(const Mesh& mesh, double faces_per_cell = 16);

  std::size_t cell_count() const { return cell_start_.size() - 1; }
  // The faces whose bounding box reaches into the cell.
  std::span<const std::uint32_t> faces_in(std::size_t cell) const {
    return {faces_.data() + cell_start_[cell], faces_.data() + cell_start_[cell + 1]};
  }
  FaceBox box(std::uint32_t face) const;
  // The cell holding a point, clamped to the grid.
  Cell cell_of(const std::array<float, 3>& p) const;
  std::size_t index(const Cell& c) const { return (std::size_t(c[2]) * dims_[1] + c[1]) * dims_[0] + c[0]; }

  // Distance along the unit direction `d` from `p` to the nearest face the ray passes through,
  // leaving out the face `source` and every face that shares a corner with it (where a surface
  // folds, a neighbour lies a hair's breadth along the ray); none when the ray leaves the grid
  // without a hit. The mesh's corners are welded, so shared corners are shared indices.
  // `facing_along`: only faces whose normal points along `d` count (where a ray that went into
  // the material comes out of it again).
  std::optional<double> first_hit(const Vec3& p, const Vec3& d, std::uint32_t source, bool facing_along = false) const;

 private:
  const Mesh& mesh_;
  std::array<double, 3> origin_{};
  double cell_size_ = 1;
  double per_cell_ = 1;  // 1 / cell_size_
  Cell dims_{1, 1, 1};
  std::vector<std::uint32_t> cell_start_;  // cell c's faces are faces_[cell_start_[c] .. cell_start_[c + 1])
  std::vector<std::uint32_t> faces_;
};

}  // namespace bridge
