// Distances from a set of points to a surface, without a search tree over the surface: the points
// are binned, and the faces are swept past them once per search radius.
#pragma once

#include "geometry/mesh.hpp"

#include <vector>

namespace bridge {

// For each point, the exact distance to the nearest of the mesh's first `faces` faces. Memory
// grows with the points, not with the faces: a few thousand samples against a million faces cost
// a few passes over the faces and almost nothing else. Infinite when there is no face.
std::vector<double> distances_to_faces(const std::vector<Vec3>& points, const Mesh& mesh, std::size_t faces);

}  // namespace bridge
