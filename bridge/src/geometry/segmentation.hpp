// Splitting one body into parts by its shape: CGAL's shape-diameter segmentation.
#pragma once

#include "geometry/mesh.hpp"

#include <vector>

namespace bridge {

// A segment id (0, 1, ...) per face: faces of similar local thickness (shape diameter) grouped into
// `clusters` levels and joined where they touch; `smoothing` (0 to 1) favours fewer, rounder
// segments. The mesh should be closed.
std::vector<std::size_t> segment_by_shape_diameter(const Mesh& mesh, std::size_t clusters, double smoothing,
                                                   std::size_t* segment_count);

}  // namespace bridge
