// Point-to-surface distances by sweeping the faces past binned points. A pass with search radius r
// finds, for every point with a face closer than r, its exact nearest distance (every such face's
// box grown by r reaches the point's cell); the points left over go to the next pass with a radius
// four times larger, until the radius spans everything.
#include "geometry/point_distance.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace bridge {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 along(const Vec3& a, const Vec3& d, double t) { return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]}; }

double squared_distance_to_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = minus(b, a), ap = minus(p, a);
  const double length2 = dot(ab, ab);
  const double t = length2 > 0 ? std::clamp(dot(ap, ab) / length2, 0.0, 1.0) : 0;
  const Vec3 d = minus(p, along(a, ab, t));
  return dot(d, d);
}

// The closest point of the triangle by the region of its plane the point projects into (Ericson,
// Real-Time Collision Detection, 5.1.5). A triangle without area is its three edges.
double squared_distance_to_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = minus(b, a), ac = minus(c, a);
  const Vec3 normal{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
  if (dot(normal, normal) <= 0)
    return std::min({squared_distance_to_segment(p, a, b), squared_distance_to_segment(p, b, c),
                     squared_distance_to_segment(p, a, c)});
  auto squared = [&](const Vec3& q) {
    const Vec3 d = minus(p, q);
    return dot(d, d);
  };
  const Vec3 ap = minus(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return squared(a);
  const Vec3 bp = minus(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return squared(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return squared(along(a, ab, d1 / (d1 - d3)));
  const Vec3 cp = minus(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return squared(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return squared(along(a, ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return squared(along(b, minus(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double v = vb / (va + vb + vc), w = vc / (va + vb + vc);
  return squared(along(along(a, ab, v), ac, w));
}

struct FaceCorners {
  Vec3 a, b, c;
};

FaceCorners corners_of(const Mesh& mesh, std::size_t face) {
  return {mesh.vertex(mesh.indices[3 * face]), mesh.vertex(mesh.indices[3 * face + 1]),
          mesh.vertex(mesh.indices[3 * face + 2])};
}

// One pass: the points of `pending` with a face within `reach` get their distance in `distance`.
void nearest_within(const std::vector<Vec3>& points, const std::vector<std::uint32_t>& pending, const Mesh& mesh,
                    std::size_t faces, double reach, double cell, std::vector<double>& distance) {
  Vec3 lo{kInfinity, kInfinity, kInfinity}, hi{-kInfinity, -kInfinity, -kInfinity};
  for (std::uint32_t i : pending)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], points[i][k]), hi[k] = std::max(hi[k], points[i][k]);
  std::array<std::int64_t, 3> dims{};
  for (int k = 0; k < 3; ++k) dims[k] = static_cast<std::int64_t>((hi[k] - lo[k]) / cell) + 1;
  auto cell_of = [&](double v, int k) {
    return std::clamp(static_cast<std::int64_t>(std::floor((v - lo[k]) / cell)), std::int64_t{0}, dims[k] - 1);
  };
  auto key_of = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
    return static_cast<std::uint64_t>((z * dims[1] + y) * dims[0] + x);
  };

  // The pending points sorted by cell, and where each occupied cell's run begins and ends.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> binned;
  binned.reserve(pending.size());
  for (std::uint32_t i : pending)
    binned.emplace_back(key_of(cell_of(points[i][0], 0), cell_of(points[i][1], 1), cell_of(points[i][2], 2)), i);
  std::sort(binned.begin(), binned.end());
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::uint32_t start = 0, end = 0; start < binned.size(); start = end) {
    while (end < binned.size() && binned[end].first == binned[start].first) ++end;
    runs.emplace(binned[start].first, std::make_pair(start, end));
  }

  const double reach2 = reach * reach;
  tbb::enumerable_thread_specific<std::vector<double>> nearest(std::vector<double>(binned.size(), kInfinity));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces, 4096), [&](const auto& range) {
    std::vector<double>& mine = nearest.local();
    auto visit = [&](std::uint32_t from, std::uint32_t to, const FaceCorners& f) {
      for (std::uint32_t j = from; j < to; ++j) {
        const double d2 = squared_distance_to_triangle(points[binned[j].second], f.a, f.b, f.c);
        if (d2 <= reach2 && d2 < mine[j]) mine[j] = d2;
      }
    };
    for (std::size_t face = range.begin(); face != range.end(); ++face) {
      const FaceCorners f = corners_of(mesh, face);
      Vec3 box_lo, box_hi;
      bool apart = false;
      for (int k = 0; k < 3; ++k) {
        box_lo[k] = std::min({f.a[k], f.b[k], f.c[k]}) - reach;
        box_hi[k] = std::max({f.a[k], f.b[k], f.c[k]}) + reach;
        apart = apart || box_hi[k] < lo[k] || box_lo[k] > hi[k];
      }
      if (apart) continue;
      std::array<std::int64_t, 3> first{}, last{};
      double cells = 1;
      for (int k = 0; k < 3; ++k) {
        first[k] = cell_of(box_lo[k], k), last[k] = cell_of(box_hi[k], k);
        cells *= double(last[k] - first[k] + 1);
      }
      // A face larger than most looks at every point rather than at more cells than points.
      if (cells > double(binned.size())) {
        visit(0, static_cast<std::uint32_t>(binned.size()), f);
        continue;
      }
      for (std::int64_t z = first[2]; z <= last[2]; ++z)
        for (std::int64_t y = first[1]; y <= last[1]; ++y)
          for (std::int64_t x = first[0]; x <= last[0]; ++x) {
            auto run = runs.find(key_of(x, y, z));
            if (run != runs.end()) visit(run->second.first, run->second.second, f);
          }
    }
  });
  for (const std::vector<double>& part : nearest)
    for (std::size_t j = 0; j < binned.size(); ++j)
      if (part[j] <= reach2) distance[binned[j].second] = std::min(distance[binned[j].second], std::sqrt(part[j]));
}

}  // namespace

std::vector<double> distances_to_faces(const std::vector<Vec3>& points, const Mesh& mesh, std::size_t faces) {
  std::vector<double> distance(points.size(), kInfinity);
  faces = std::min(faces, mesh.face_count());
  if (points.empty() || faces == 0) return distance;
  // The first radius is twice a typical face: a point on or near the surface finds its face in the
  // first pass. The last one spans the points and the faces together, so every point finds one.
  Vec3 lo{kInfinity, kInfinity, kInfinity}, hi{-kInfinity, -kInfinity, -kInfinity};
  double extent_sum = 0;
  for (std::size_t face = 0; face < faces; ++face) {
    const FaceCorners f = corners_of(mesh, face);
    double extent = 0;
    for (int k = 0; k < 3; ++k) {
      const double low = std::min({f.a[k], f.b[k], f.c[k]}), high = std::max({f.a[k], f.b[k], f.c[k]});
      lo[k] = std::min(lo[k], low), hi[k] = std::max(hi[k], high);
      extent = std::max(extent, high - low);
    }
    extent_sum += extent;
  }
  for (const Vec3& p : points)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const Vec3 span = minus(hi, lo);
  const double diagonal = std::sqrt(dot(span, span));
  const double face_size = extent_sum / double(faces);

  std::vector<std::uint32_t> pending(points.size());
  std::iota(pending.begin(), pending.end(), 0);
  double reach = std::max(2 * face_size, 1e-6 * diagonal);
  while (!pending.empty()) {
    const bool last = reach >= diagonal;
    if (last) reach = std::max(diagonal, reach) * (1 + 1e-9) + 1e-9;
    // Cells at least as wide as the reach and as a typical face: a face's grown box meets a few.
    nearest_within(points, pending, mesh, faces, reach, std::max(2 * reach, 2 * face_size), distance);
    std::erase_if(pending, [&](std::uint32_t i) { return distance[i] <= reach; });
    if (last) break;
    reach = std::min(4 * reach, diagonal);
  }
  return distance;
}

}  // namespace bridge
