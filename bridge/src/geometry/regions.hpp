// Planar regions for tool paths: areas bounded by closed loops, in millimetres, with the boolean
// and offset operations of Clipper.
#pragma once

#include "geometry/mesh_section.hpp"

#include <polyclipping/clipper.hpp>

#include <vector>

namespace bridge {

using Loop = std::vector<Point2>;  // closed; the first point is not repeated

class Region {
 public:
  Region() = default;
  // Loops nested as a section's are: inside an odd number of them is inside the region.
  static Region from_loops(const std::vector<Polyline2>& loops);
  static Region rectangle(double x0, double y0, double x1, double y1);
  // A disc as a polygon whose edges stay within `tolerance` of the circle.
  static Region disc(Point2 centre, double radius, double tolerance = 0.005);

  Region united(const Region& other) const;
  Region minus(const Region& other) const;
  Region intersected(const Region& other) const;
  // Grows (positive) or shrinks (negative) by `delta` mm with round corners.
  Region offset(double delta) const;
  // The outer boundaries with their holes filled.
  Region filled() const;

  bool empty() const { return paths_.empty(); }
  // Inside or on the boundary.
  bool contains(Point2 p) const;
  double area() const;  // mm²
  // Boundaries: outer ones counter-clockwise, holes clockwise, so the region lies to their left.
  std::vector<Loop> loops() const;
  // The holes alone, each as a clockwise loop.
  std::vector<Loop> hole_loops() const;

 private:
  explicit Region(ClipperLib::Paths paths) : paths_(std::move(paths)) {}
  ClipperLib::Paths paths_;
};

}  // namespace bridge
