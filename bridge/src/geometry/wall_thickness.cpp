// Wall thickness: inward rays from a spread sample of faces, cast through the face grid in
// parallel.
#include "geometry/wall_thickness.hpp"

#include "geometry/face_grid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bridge {

std::optional<double> min_wall_thickness(const Mesh& mesh, std::size_t max_samples) {
  if (mesh.face_count() == 0) return std::nullopt;
  return min_wall_thickness(mesh, FaceGrid(mesh), max_samples);
}

std::optional<double> min_wall_thickness(const Mesh& mesh, const FaceGrid& grid, std::size_t max_samples) {
  const std::size_t faces = mesh.face_count();
  if (faces == 0) return std::nullopt;

  Bounds b = bounds_of(mesh);
  Vec3 s = b.size();
  double diagonal = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  double ignore_below = diagonal * 1e-6;
  // Slivers have no trustworthy normal; rays are cast from proper faces only.
  double min_source_area = (diagonal * 1e-4) * (diagonal * 1e-4);
  std::size_t step = std::max<std::size_t>(1, faces / std::max<std::size_t>(1, max_samples));
  std::size_t samples = (faces + step - 1) / step;

  constexpr double inf = std::numeric_limits<double>::infinity();
  double best = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, samples, 64), inf,
      [&](const tbb::blocked_range<std::size_t>& range, double thinnest) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const auto f = static_cast<std::uint32_t>(i * step);
          Vec3 a = mesh.vertex(mesh.indices[3 * f]), c1 = mesh.vertex(mesh.indices[3 * f + 1]),
               c2 = mesh.vertex(mesh.indices[3 * f + 2]);
          Vec3 ab{c1[0] - a[0], c1[1] - a[1], c1[2] - a[2]}, ac{c2[0] - a[0], c2[1] - a[1], c2[2] - a[2]};
          Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
          double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (length / 2 < min_source_area) continue;
          Vec3 inward{-n[0] / length, -n[1] / length, -n[2] / length};
          Vec3 centre{(a[0] + c1[0] + c2[0]) / 3, (a[1] + c1[1] + c2[1]) / 3, (a[2] + c1[2] + c2[2]) / 3};
          // Only a face looking back across the material ends the wall (its normal more than 90°
          // from this one's): a face turned the same way is a crease of the same surface that the
          // ray grazed, as on the voxel steps of a hollowed model's cavity.
          std::optional<double> hit = grid.first_hit(centre, inward, f, /*facing_along=*/true);
          if (hit && *hit > ignore_below) thinnest = std::min(thinnest, *hit);
        }
        return thinnest;
      },
      [](double x, double y) { return std::min(x, y); });
  if (!std::isfinite(best)) return std::nullopt;
  return best;
}

}  // namespace bridge
