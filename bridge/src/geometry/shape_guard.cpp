// The box and the enclosed volume of a surface, compared before and after an operation rebuilt it.
#include "geometry/shape_guard.hpp"

#include "geometry/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace bridge {

// Faces are visited once each. For every grid ray inside a face's shadow, the height of the
// crossing is recorded, and the volume comes from the lengths along each ray where the winding is
// non-zero.
double enclosed_volume(const Mesh& mesh, const Bounds& frame, int n) {
  const Vec3 size = frame.size();
  // This returns 0 when the footprint has no area, when n < 1, or when a size is NaN, since `!(… >
  // 0)` catches NaN.
  if (!(size[0] > 0 && size[1] > 0) || n < 1) return 0;
  const double dx = size[0] / n, dy = size[1] / n;
  // Each ray at the same irrational place within its cell: along an edge or through a corner only
  // as rarely as a random ray would be.
  constexpr double kOffsetX = 0.6180339887, kOffsetY = 0.4142135624;
  // Per ray: the heights where it crosses a face, and whether it enters (+1) or leaves (-1) there.
  std::vector<std::vector<std::pair<double, std::int8_t>>> crossings(std::size_t(n) * n);
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
               c = mesh.vertex(mesh.indices[3 * f + 2]);
    // Twice the face's signed area in the XY plane. Its sign says whether a counter-clockwise face
    // looks up or down, and it is the denominator of the barycentric weights below.
    const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (nz == 0) continue;  // seen edge-on from below: no ray crosses it
    const double x0 = std::min({a[0], b[0], c[0]}), x1 = std::max({a[0], b[0], c[0]});
    const double y0 = std::min({a[1], b[1], c[1]}), y1 = std::max({a[1], b[1], c[1]});
    // Ray i sits at x = min + (i + kOffsetX)·dx, so the first ray at or beyond x0 is ceil((x0 -
    // min)/dx - kOffsetX). For dx = 1 and x0 - min = 3.2, that is ceil(2.58) = 3, a ray at 3.618.
    const int i0 = std::max(0, static_cast<int>(std::ceil((x0 - frame.min[0]) / dx - kOffsetX)));
    const int i1 = std::min(n - 1, static_cast<int>(std::floor((x1 - frame.min[0]) / dx - kOffsetX)));
    const int j0 = std::max(0, static_cast<int>(std::ceil((y0 - frame.min[1]) / dy - kOffsetY)));
    const int j1 = std::min(n - 1, static_cast<int>(std::floor((y1 - frame.min[1]) / dy - kOffsetY)));
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j) {
        const double x = frame.min[0] + (i + kOffsetX) * dx, y = frame.min[1] + (j + kOffsetY) * dy;
        // Barycentric weights of the ray's foot in the face's shadow.
        const double wa = ((b[0] - x) * (c[1] - y) - (b[1] - y) * (c[0] - x)) / nz;
        const double wb = ((c[0] - x) * (a[1] - y) - (c[1] - y) * (a[0] - x)) / nz;
        const double wc = 1 - wa - wb;
        // A negative weight puts the ray's foot outside the face's shadow.
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const double z = wa * a[2] + wb * b[2] + wc * c[2];
        // Faces are wound counter-clockwise from outside: one facing down is where a ray going up
        // enters.
        crossings[std::size_t(i) * n + j].emplace_back(z, nz < 0 ? 1 : -1);
      }
  }
  double length = 0;
  for (auto& ray : crossings) {
    // Crossings are sorted by height. Length accrues wherever the winding is non-zero: entries at
    // 2 and 5 with exits at 7 and 9 give 9 - 2 = 7, so the overlap counts once.
    std::sort(ray.begin(), ray.end());
    int winding = 0;
    double from = 0;
    for (const auto& [z, step] : ray) {
      if (winding != 0) length += z - from;
      winding += step;
      from = z;
    }
  }
  // Each ray stands for a dx × dy column.
  return length * dx * dy;
}

std::vector<int> winding_numbers(const std::vector<Vec3>& points, const Mesh& mesh) {
  std::vector<int> winding(points.size(), 0);
  if (points.empty()) return winding;
  Bounds box{points[0], points[0]};
  for (const Vec3& p : points)
    for (int k = 0; k < 2; ++k) box.min[k] = std::min(box.min[k], p[k]), box.max[k] = std::max(box.max[k], p[k]);
  // About √N/2 cells on a side: 4000 points give 31 × 31. The minimum cell size of 1e-12 keeps the
  // divisions finite when every point shares an X or a Y.
  const int n = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(points.size())) / 2));
  const double cx = std::max(box.max[0] - box.min[0], 1e-12) / n, cy = std::max(box.max[1] - box.min[1], 1e-12) / n;
  auto cell = [&](double v, double lo, double size) { return std::clamp(static_cast<int>((v - lo) / size), 0, n - 1); };
  // The points of each cell, as a counting sort.
  std::vector<std::uint32_t> start(std::size_t(n) * n + 1, 0), order(points.size());
  auto cell_of = [&](const Vec3& p) {
    return std::size_t(cell(p[0], box.min[0], cx)) * n + cell(p[1], box.min[1], cy);
  };
  for (const Vec3& p : points) ++start[cell_of(p) + 1];
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  {
    // Write cursors copied from `start`, so `start` stays intact for the lookups below.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < points.size(); ++i) order[fill[cell_of(points[i])]++] = i;
  }
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
               c = mesh.vertex(mesh.indices[3 * f + 2]);
    const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (nz == 0) continue;
    const double x0 = std::min({a[0], b[0], c[0]}), x1 = std::max({a[0], b[0], c[0]});
    const double y0 = std::min({a[1], b[1], c[1]}), y1 = std::max({a[1], b[1], c[1]});
    // Faces whose shadow misses the points' box are skipped; `cell` clamps, so faces partly
    // outside land in edge cells.
    if (x1 < box.min[0] || x0 > box.max[0] || y1 < box.min[1] || y0 > box.max[1]) continue;
    const int i0 = cell(x0, box.min[0], cx), i1 = cell(x1, box.min[0], cx);
    const int j0 = cell(y0, box.min[1], cy), j1 = cell(y1, box.min[1], cy);
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j) {
        const std::size_t at = std::size_t(i) * n + j;
        for (std::uint32_t k = start[at]; k < start[at + 1]; ++k) {
          const Vec3& p = points[order[k]];
          const double wa = ((b[0] - p[0]) * (c[1] - p[1]) - (b[1] - p[1]) * (c[0] - p[0])) / nz;
          const double wb = ((c[0] - p[0]) * (a[1] - p[1]) - (c[1] - p[1]) * (a[0] - p[0])) / nz;
          const double wc = 1 - wa - wb;
          if (wa < 0 || wb < 0 || wc < 0) continue;
          // Above the point, a face looking up is where the ray leaves a body.
          if (wa * a[2] + wb * b[2] + wc * c[2] > p[2]) winding[order[k]] += nz > 0 ? 1 : -1;
        }
      }
  }
  return winding;
}

// The box is checked first, axis by axis, and the first axis out of tolerance returns with its
// shift. Only then are the volumes compared.
ShapeCheck same_shape(const Mesh& before, const Mesh& after) {
  ShapeCheck check;
  const Bounds a = bounds_of(before), b = bounds_of(after);
  const Vec3 size = a.size();
  const double largest = a.largest_side();
  const char* axis[3] = {"X", "Y", "Z"};
  auto text = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return std::string(buf);
  };
  for (int k = 0; k < 3; ++k) {
    // An axis of at least 1 % of the largest side uses its own size: a 100 mm axis allows 0.5 mm.
    // A 0.2 mm axis on a 100 mm model also allows 0.5 mm.
    const double tolerance = kShapeBoxShare * (size[k] >= 0.01 * largest ? size[k] : largest);
    const double moved = std::max(std::abs(b.min[k] - a.min[k]), std::abs(b.max[k] - a.max[k]));
    // Written as `!(… <= …)` so that a NaN shift fails the check.
    if (!(moved <= tolerance)) {
      check.kept = false;
      check.why = std::string("包围盒在 ") + axis[k] + " 方向变化 " + text(moved) + " mm";
      return check;
    }
  }
  // Both volumes use `before`'s box as the frame, so the rays are identical. Any part of `after`
  // outside that box is already limited by the box check.
  const double v0 = enclosed_volume(before, a), v1 = enclosed_volume(after, a);
  // A volume of 10000 mm³ allows 200 mm³ of change. `why` shows both volumes in cm³, divided by
  // 1000.
  if (!(std::abs(v1 - v0) <= kShapeVolumeShare * v0)) {
    check.kept = false;
    check.why = "体积由 " + text(v0 / 1000) + " cm³ 变为 " + text(v1 / 1000) + " cm³";
  }
  return check;
}

}  // namespace bridge
