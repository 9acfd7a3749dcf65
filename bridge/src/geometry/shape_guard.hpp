// Whether an operation that rebuilds a model's surface (self-intersection removal, unions of its
// bodies) kept the model: its box, and its volume as measured independently of the surface's
// topology, by vertical rays through it.
#pragma once

#include "geometry/mesh.hpp"

#include <string>
#include <vector>

namespace bridge {

// The volume inside the surface by the non-zero winding rule, from vertical rays on an n x n grid
// over `frame`'s footprint: overlapping bodies count once, a cavity not at all, and nothing needs
// to be closed or free of crossings for it.
double enclosed_volume(const Mesh& mesh, const Bounds& frame, int n = 256);

// For each point, the winding number of the surface around it, by a vertical ray: 0 outside, 1
// inside one body, 2 where two overlap, and -1 inside a body that faces inwards. Points and faces
// are binned, so a few thousand points cost a pass over the faces.
std::vector<int> winding_numbers(const std::vector<Vec3>& points, const Mesh& mesh);

// Tolerances: the box on every axis, and the enclosed volume.
constexpr double kShapeBoxShare = 0.005;
constexpr double kShapeVolumeShare = 0.02;

struct ShapeCheck {
  bool kept = true;
  std::string why;  // for the log when not kept
};

// Whether `after` still is `before`: its box within 0.5 % on every axis (of the axis's own size,
// or of the largest side for an axis under 1 % of it), and its enclosed volume within 2 % of the
// volume `before` encloses.
ShapeCheck same_shape(const Mesh& before, const Mesh& after);

}  // namespace bridge
