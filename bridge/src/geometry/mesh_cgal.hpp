// Mesh repair and measurement with CGAL. Kept behind this small interface so that the heavy CGAL
// headers are compiled in one translation unit only.
#pragma once

#include "geometry/mesh.hpp"

#include <cstddef>
#include <optional>

namespace bridge {

struct OrientOutcome {
  std::size_t merged_points = 0;    // duplicate vertices merged
  std::size_t removed_faces = 0;    // degenerate and duplicate faces dropped
  bool split_non_manifold = false;  // non-manifold vertices had to be duplicated
};

// Merges duplicate vertices, drops degenerate faces, makes the winding consistent and every body
// face outwards.
OrientOutcome orient_outward(Mesh& mesh);

struct WatertightOutcome {
  OrientOutcome cleanup;
  std::size_t stitched_edges = 0;
  std::size_t holes = 0;
  std::size_t holes_filled = 0;
  bool closed = false;
  bool self_intersections_checked = false;
  std::size_t self_intersections = 0;       // intersecting face pairs found
  std::size_t self_intersections_left = 0;  // after the removal attempt
};

// Cleans and orients the mesh, stitches coincident borders, fills every hole and, where the mesh
// is small enough, removes self-intersections.
WatertightOutcome make_watertight(Mesh& mesh);

// Thinnest wall: the shortest distance from a face inwards to the opposite surface, over a sample
// of up to `max_samples` faces. None when no inward ray hits anything (open or inside-out meshes).
std::optional<double> min_wall_thickness(const Mesh& mesh, std::size_t max_samples = 4000);

}  // namespace bridge
