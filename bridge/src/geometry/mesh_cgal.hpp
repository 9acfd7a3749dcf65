// Mesh repair and measurement with CGAL. Kept behind this small interface so that the heavy CGAL
// headers are compiled in one translation unit only.
#pragma once

#include "geometry/mesh.hpp"
#include "geometry/wall_thickness.hpp"  // measured alongside the repairs by their callers

#include <cstddef>
#include <optional>

namespace bridge {

// What the caller knows of a mesh it hands to the repairs: a loaded model's corners are welded
// already, and after one repair its faces are also free of degenerate and repeated faces. The
// clean-up skips what is known to be done (on a million faces each step is a pass over the mesh).
enum class MeshState { kRaw, kWelded, kClean };

struct OrientOutcome {
  std::size_t merged_points = 0;    // duplicate vertices merged, and corners close_seams merged
  std::size_t removed_faces = 0;    // degenerate and duplicate faces dropped
  std::size_t reversed_faces = 0;   // faces of the input that now run the other way round
  bool split_non_manifold = false;  // edges of three or more faces (or a one-sided patch): the
                                    // surfaces on either side were oriented each on its own
  bool closed = false;              // the result is watertight, as MeshStats::watertight()
};

// Merges duplicate vertices (and the pieces of a surface that close_seams joins), drops degenerate
// faces, makes the winding consistent and every body face outwards (a closed body inside another, a
// cavity, faces inwards). The result is clean.
OrientOutcome orient_outward(Mesh& mesh, MeshState state = MeshState::kRaw);

struct WatertightOutcome {
  OrientOutcome cleanup;
  std::size_t holes = 0;
  std::size_t holes_filled = 0;
  // Bodies whose holes could only be closed by their own faces turned round (a sheet, a loose
  // triangle): they enclose nothing, so they are left open.
  std::size_t sheets = 0;
  bool closed = false;  // every edge of the result is closed, as MeshStats::edges_closed()
  bool self_intersections_checked = false;
  std::size_t self_intersections = 0;         // intersecting face pairs found
  std::size_t self_intersections_within = 0;  // of them, pairs within one body
  std::size_t self_intersections_left = 0;    // pairs within one body after the removal attempt
  // Separate closed bodies pushed into one another: each sound, they are left as they are (a
  // slicer unites them); the count of bodies that overlap another.
  std::size_t overlapping_bodies = 0;
  // A removal whose result lost part of the model: the mesh was kept as it was, and why.
  std::string removal_refused;
  bool wall_measured = false;
  std::optional<double> thinnest_wall;  // of the result, as min_wall_thickness() measures it
};

// Cleans and orients the mesh, fills every hole (but a sheet's) and looks for self-intersections
// on a closed result, removing those within a body where there are few and the removal keeps the
// model's box and volume. `measure_wall`: the thinnest wall of the result is measured too, through
// the face grid that the self-intersection search builds.
WatertightOutcome make_watertight(Mesh& mesh, MeshState state = MeshState::kRaw, bool measure_wall = false);

}  // namespace bridge
