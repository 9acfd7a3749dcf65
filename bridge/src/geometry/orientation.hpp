// Face winding without CGAL: consistent across shared edges, every body facing outwards, and the
// loops that bound the holes.
#pragma once

#include "geometry/edge_table.hpp"
#include "geometry/mesh.hpp"

#include <cstdint>
#include <vector>

namespace bridge {

// Per face, whether it now runs the other way round than when the repair started.
using TurnedFaces = std::vector<std::uint8_t>;

// Turns faces so that two faces sharing an edge (and no third) run it in opposite directions,
// spreading from the first face of every patch. Returns the edges left inconsistent: a patch
// that cannot be oriented, such as a Möbius band, keeps one choice and leaves the rest.
std::size_t make_winding_consistent(Mesh& mesh, EdgeTable& edges, TurnedFaces& turned);

// Turns whole bodies (faces joined by shared vertices) to face outwards. A closed body lying
// inside an odd number of other closed bodies bounds a cavity and faces inwards; an open body
// faces the side its enclosed volume is positive from.
void orient_bodies_outward(Mesh& mesh, EdgeTable& edges, TurnedFaces& turned);

// One hole: its vertices in the order in which a patch closing it runs them, and for each edge
// (vertices[i], vertices[i + 1]) the far corner of the face on the other side.
struct HoleLoop {
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> far_corners;
};
// The holes of a consistently wound mesh. Edges with one face that do not close into a loop (where
// the winding is inconsistent) are counted in `open_chains`.
std::vector<HoleLoop> hole_loops(const Mesh& mesh, const EdgeTable& edges, std::size_t& open_chains);

}  // namespace bridge
