// Clipper works on integer coordinates: one unit is a micrometre, far below what a mill resolves.
#include "geometry/regions.hpp"

#include <cmath>

namespace bridge {
namespace {

// 1000 integer units per millimetre.
constexpr double kScale = 1000.0;

// Rounds to the nearest micrometre: 2.5 mm becomes 2500.
ClipperLib::IntPoint to_int(Point2 p) {
  return {static_cast<ClipperLib::cInt>(std::llround(p[0] * kScale)),
          static_cast<ClipperLib::cInt>(std::llround(p[1] * kScale))};
}

Point2 to_mm(const ClipperLib::IntPoint& p) { return {p.X / kScale, p.Y / kScale}; }

// Both operands are closed and filled non-zero, so paths overlapping within one operand count
// once.
ClipperLib::Paths combine(const ClipperLib::Paths& a, const ClipperLib::Paths& b, ClipperLib::ClipType type) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(a, ClipperLib::ptSubject, true);
  clipper.AddPaths(b, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  clipper.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

}  // namespace

// Loops of fewer than three points are skipped. SimplifyPolygons, filling even-odd, turns the
// nesting and any self-crossings into separate outer and hole paths.
Region Region::from_loops(const std::vector<Polyline2>& loops) {
  ClipperLib::Paths raw;
  for (const auto& loop : loops) {
    if (loop.size() < 3) continue;
    ClipperLib::Path path;
    path.reserve(loop.size());
    for (const auto& p : loop) path.push_back(to_int(p));
    raw.push_back(std::move(path));
  }
  ClipperLib::Paths out;
  ClipperLib::SimplifyPolygons(raw, out, ClipperLib::pftEvenOdd);
  return Region(std::move(out));
}

Region Region::rectangle(double x0, double y0, double x1, double y1) {
  // The corners go counter-clockwise only when x0 < x1 and y0 < y1; the arguments are not
  // reordered.
  return Region({{to_int({x0, y0}), to_int({x1, y0}), to_int({x1, y1}), to_int({x0, y1})}});
}

Region Region::disc(Point2 centre, double radius, double tolerance) {
  // A chord of N sides bulges r(1 - cos(π/N)) from the circle, so N ≥ π / acos(1 - tol/r). For r =
  // 5 and tol = 0.005, N = 71; there are never fewer than 16. Capping tol/r at 1 keeps acos
  // defined.
  const int segments =
      std::max(16, static_cast<int>(std::ceil(M_PI / std::acos(1 - std::min(tolerance / radius, 1.0)))));
  ClipperLib::Path path;
  // Vertices outside the circle by half the tolerance, so that the polygon covers the disc.
  const double r = radius / std::cos(M_PI / segments);
  for (int k = 0; k < segments; ++k) {
    double a = 2 * M_PI * k / segments;
    path.push_back(to_int({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a)}));
  }
  return Region({path});
}

Region Region::united(const Region& other) const { return Region(combine(paths_, other.paths_, ClipperLib::ctUnion)); }
Region Region::minus(const Region& other) const {
  return Region(combine(paths_, other.paths_, ClipperLib::ctDifference));
}
Region Region::intersected(const Region& other) const {
  return Region(combine(paths_, other.paths_, ClipperLib::ctIntersection));
}

Region Region::offset(double delta) const {
  // A miter limit of 2, and round joins approximated within 0.002 mm (2 units).
  ClipperLib::ClipperOffset offsetter(2.0, 0.002 * kScale);
  offsetter.AddPaths(paths_, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  offsetter.Execute(out, delta * kScale);
  return Region(std::move(out));
}

// Positive orientation marks an outer path. Uniting these with an empty clip merges them, so the
// holes disappear.
Region Region::filled() const {
  ClipperLib::Paths outer;
  for (const auto& p : paths_)
    if (ClipperLib::Orientation(p)) outer.push_back(p);
  return Region(combine(outer, {}, ClipperLib::ctUnion));
}

// PointInPolygon returns -1 on a boundary, which counts as inside at once. Otherwise the
// orientation signs of every path around the point are summed. Inside an outer path and one of its
// holes, +1 - 1 = 0, which is outside.
bool Region::contains(Point2 p) const {
  const ClipperLib::IntPoint q = to_int(p);
  int winding = 0;
  for (const auto& path : paths_) {
    int inside = ClipperLib::PointInPolygon(q, path);
    if (inside == -1) return true;
    if (inside) winding += ClipperLib::Orientation(path) ? 1 : -1;
  }
  return winding > 0;
}

// Clipper's area is signed, with holes negative, so the sum subtracts them. Dividing by 10⁶
// converts square units to mm².
double Region::area() const {
  double sum = 0;
  for (const auto& p : paths_) sum += ClipperLib::Area(p);
  return sum / (kScale * kScale);
}

std::vector<Loop> Region::loops() const {
  std::vector<Loop> out;
  for (const auto& path : paths_) {
    Loop loop;
    loop.reserve(path.size());
    for (const auto& p : path) loop.push_back(to_mm(p));
    out.push_back(std::move(loop));
  }
  return out;
}

// Holes are the paths of negative orientation.
std::vector<Loop> Region::hole_loops() const {
  std::vector<Loop> out;
  for (const auto& path : paths_) {
    if (ClipperLib::Orientation(path)) continue;
    Loop loop;
    for (const auto& p : path) loop.push_back(to_mm(p));
    out.push_back(std::move(loop));
  }
  return out;
}

}  // namespace bridge
