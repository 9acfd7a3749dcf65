// The face grid: cells sized from the surface area, faces counted into them and sorted by cell in
// two passes; rays walked from cell to cell.
#include "geometry/face_grid.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace bridge {
namespace {

// Bounds on the grid's size: dense cells per face and cell entries per face. A few large faces
// among many small ones reach into many cells; the cells then grow until the entries fit.
constexpr double kMaxCellsPerFace = 1;
constexpr double kMaxEntriesPerFace = 24;

// Ray and triangle (Möller and Trumbore): the distance along the ray, none when it misses or runs
// in the triangle's plane.
std::optional<double> ray_triangle(const Vec3& p, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  Vec3 pv{d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
  if (std::abs(det) < 1e-300) return std::nullopt;
  Vec3 tv{p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) / det;
  if (u < 0 || u > 1) return std::nullopt;
  Vec3 qv{tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
  double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) / det;
  if (v < 0 || u + v > 1) return std::nullopt;
  double t = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) / det;
  if (!(t > 0)) return std::nullopt;
  return t;
}

}  // namespace

FaceGrid::FaceGrid(const Mesh& mesh, double faces_per_cell) : mesh_(mesh) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  if (faces == 0) {
    cell_start_.assign(2, 0);
    return;
  }
  const Bounds bounds = bounds_of(mesh);
  // The sums over the faces below run on every core, split the same way each time so that the
  // grid does not depend on the scheduling.
  const tbb::blocked_range<std::uint32_t> all_faces(0, faces, 1 << 14);
  const double area = tbb::parallel_deterministic_reduce(
      all_faces, 0.0,
      [&](const tbb::blocked_range<std::uint32_t>& range, double sum) {
        for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
          const float* p[3] = {&mesh.positions[3 * mesh.indices[3 * f]], &mesh.positions[3 * mesh.indices[3 * f + 1]],
                               &mesh.positions[3 * mesh.indices[3 * f + 2]]};
          double ab[3], ac[3];
          for (int k = 0; k < 3; ++k) ab[k] = double(p[1][k]) - p[0][k], ac[k] = double(p[2][k]) - p[0][k];
          double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
          sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
        return sum;
      },
      std::plus<double>());
  const Vec3 lo = bounds.min, hi = bounds.max;
  for (int k = 0; k < 3; ++k) origin_[k] = lo[k];
  const double extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const double largest = std::max({extent[0], extent[1], extent[2]});

  // A cell of side s meets about area / s² of the surface's faces' worth of area: s² is then the
  // area of `faces_per_cell` average faces.
  double cell = area > 0 ? std::sqrt(faces_per_cell * area / double(faces)) : largest / std::cbrt(double(faces));
  if (!(cell > 0)) cell = largest > 0 ? largest : 1;
  std::vector<std::uint32_t> counts;
  while (true) {
    double cells = 1;
    for (int k = 0; k < 3; ++k) {
      dims_[k] = std::max(1, static_cast<int>(std::ceil(extent[k] / cell)));
      cells *= dims_[k];
    }
    if (cells > kMaxCellsPerFace * double(faces) + 64) {
      cell *= 1.25;
      continue;
    }
    cell_size_ = cell;
    per_cell_ = 1 / cell;
    counts.assign(static_cast<std::size_t>(cells) + 1, 0);
    const double entries = tbb::parallel_deterministic_reduce(
        all_faces, 0.0,
        [&](const tbb::blocked_range<std::uint32_t>& range, double sum) {
          for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
            const FaceBox b_box = box(f);
            Cell a = cell_of(b_box.min), b = cell_of(b_box.max);
            sum += double(b[0] - a[0] + 1) * (b[1] - a[1] + 1) * (b[2] - a[2] + 1);
          }
          return sum;
        },
        std::plus<double>());
    if (entries <= kMaxEntriesPerFace * double(faces) + 64) break;
    cell *= 1.5;
  }

  auto for_each_cell_of = [&](std::uint32_t f, auto&& fn) {
    const FaceBox b_box = box(f);
    Cell a = cell_of(b_box.min), b = cell_of(b_box.max);
    for (int z = a[2]; z <= b[2]; ++z)
      for (int y = a[1]; y <= b[1]; ++y)
        for (int x = a[0]; x <= b[0]; ++x) fn(index({x, y, z}));
  };
  for (std::uint32_t f = 0; f < faces; ++f) for_each_cell_of(f, [&](std::size_t c) { ++counts[c + 1]; });
  for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
  faces_.resize(counts.back());
  for (std::uint32_t f = 0; f < faces; ++f) for_each_cell_of(f, [&](std::size_t c) { faces_[counts[c]++] = f; });
  // Filling moved each cell's start to where the next one starts.
  for (std::size_t c = counts.size() - 1; c > 0; --c) counts[c] = counts[c - 1];
  counts[0] = 0;
  cell_start_ = std::move(counts);
}

FaceBox FaceGrid::box(std::uint32_t face) const {
  const float* p[3] = {&mesh_.positions[3 * mesh_.indices[3 * face]], &mesh_.positions[3 * mesh_.indices[3 * face + 1]],
                       &mesh_.positions[3 * mesh_.indices[3 * face + 2]]};
  FaceBox b;
  for (int k = 0; k < 3; ++k) {
    b.min[k] = std::min({p[0][k], p[1][k], p[2][k]});
    b.max[k] = std::max({p[0][k], p[1][k], p[2][k]});
  }
  return b;
}

FaceGrid::Cell FaceGrid::cell_of(const std::array<float, 3>& p) const {
  // Truncation is the floor for the points inside the grid; those below it clamp to 0 either way.
  Cell c;
  for (int k = 0; k < 3; ++k)
    c[k] = std::clamp(static_cast<int>((double(p[k]) - origin_[k]) * per_cell_), 0, dims_[k] - 1);
  return c;
}

std::optional<double> FaceGrid::first_hit(const Vec3& p, const Vec3& d, std::uint32_t source, bool facing_along) const {
  if (faces_.empty()) return std::nullopt;
  const Mesh& mesh = mesh_;
  // Walk the cells the ray passes (Amanatides and Woo), nearest first; a hit found in a cell is
  // final once the ray has left every cell nearer than it.
  Cell c = cell_of({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  int step[3];
  double next_t[3], delta_t[3];
  for (int k = 0; k < 3; ++k) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    step[k] = d[k] > 0 ? 1 : -1;
    double boundary = origin_[k] + (c[k] + (d[k] > 0 ? 1 : 0)) * cell_size_;
    next_t[k] = d[k] != 0 ? (boundary - p[k]) / d[k] : inf;
    delta_t[k] = d[k] != 0 ? cell_size_ / std::abs(d[k]) : inf;
  }
  const std::uint32_t* corners = &mesh.indices[3 * std::size_t(source)];
  auto touches_source = [&](std::uint32_t f) {
    for (int k = 0; k < 3; ++k) {
      std::uint32_t v = mesh.indices[3 * std::size_t(f) + k];
      if (v == corners[0] || v == corners[1] || v == corners[2]) return true;
    }
    return false;
  };
  std::optional<double> best;
  while (true) {
    for (std::uint32_t f : faces_in(index(c))) {
      if (touches_source(f)) continue;
      if (facing_along) {
        const Vec3 n = face_cross(mesh, f);
        if (!(n[0] * d[0] + n[1] * d[1] + n[2] * d[2] > 0)) continue;
      }
      auto t = ray_triangle(p, d, mesh.vertex(mesh.indices[3 * f]), mesh.vertex(mesh.indices[3 * f + 1]),
                            mesh.vertex(mesh.indices[3 * f + 2]));
      if (t && (!best || *t < *best)) best = t;
    }
    int axis = next_t[0] < next_t[1] ? (next_t[0] < next_t[2] ? 0 : 2) : (next_t[1] < next_t[2] ? 1 : 2);
    if (best && *best <= next_t[axis]) return best;
    c[axis] += step[axis];
    if (c[axis] < 0 || c[axis] >= dims_[axis]) return best;
    next_t[axis] += delta_t[axis];
  }
}

}  // namespace bridge
