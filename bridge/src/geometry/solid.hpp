// Exact operations on closed meshes with CGAL: self-intersection tests, corefinement booleans and
// the alpha wrap that turns any triangle soup into a closed, intersection-free solid.
#pragma once

#include "geometry/mesh.hpp"

#include <optional>

namespace bridge {

enum class BooleanOp { Union, Intersection, Difference };

// Whether two faces cross other than along the edge or corner they share, or a face has no area.
bool self_intersects(const Mesh& mesh);

// Union, intersection or difference of two closed, outward, self-intersection-free meshes by
// corefinement. None when an operand is not such a mesh, when CGAL refuses or throws, or when its
// result is not a closed solid: the caller falls back to voxels.
std::optional<Mesh> corefine_boolean(const Mesh& a, const Mesh& b, BooleanOp op);

// The closed surface that a ball of radius `alpha` cannot pass through, pushed `offset` away from
// the input. Holes narrower than `alpha` are closed; the result never self-intersects. Empty when
// the soup has no face with an area; GEOMETRY_FAILED when CGAL fails.
Mesh alpha_wrap(const Mesh& soup, double alpha, double offset);

}  // namespace bridge
