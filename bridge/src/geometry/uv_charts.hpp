// Flattening of one chart (a patch of a mesh) onto the plane with CGAL's least-squares conformal
// maps.
#pragma once

#include "geometry/mesh.hpp"

#include <array>
#include <optional>
#include <vector>

namespace bridge {

using Uv = std::array<double, 2>;

enum class ChartShape { Disc, NotDisc };

// A chart can be flattened in one piece only when it is a topological disc: one border loop, no
// handles, and a manifold that CGAL's halfedge structure can hold.
ChartShape chart_shape(const Mesh& chart);

// One UV per chart vertex, conformal up to scale; none when the solver fails or the layout folds
// over itself.
std::optional<std::vector<Uv>> flatten_lscm(const Mesh& chart);

}  // namespace bridge
