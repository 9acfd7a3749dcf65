// The thinnest wall of a mesh, measured by casting rays inwards from its faces.
#pragma once

#include "geometry/face_grid.hpp"
#include "geometry/mesh.hpp"

#include <cstddef>
#include <optional>

namespace bridge {

// Thinnest wall: the shortest distance from a face inwards to the opposite surface (a face whose
// normal is more than 90° from its own), over a sample of up to `max_samples` faces. None when no
// inward ray hits anything (open or inside-out meshes).
std::optional<double> min_wall_thickness(const Mesh& mesh, std::size_t max_samples = 4000);
// The same through a face grid of the mesh built with the default cell size (as the other builds).
std::optional<double> min_wall_thickness(const Mesh& mesh, const FaceGrid& grid, std::size_t max_samples = 4000);

}  // namespace bridge
