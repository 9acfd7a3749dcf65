// Signed-distance voxel work with OpenVDB: the inner offset of a solid with a structure left
// standing in it, and booleans of closed meshes that corefinement cannot take.
#pragma once

#include "geometry/mesh.hpp"
#include "geometry/solid.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace bridge {

// Signed field of a structure: negative inside the material, roughly the distance in mm.
using StructureField = std::function<double(const Vec3&)>;

struct Cavity {
  Mesh surface;  // closed; faces point out of the cavity, into the material
  std::size_t active_voxels = 0;
  // With a structure: the voxels below the wall, and those of them the structure leaves open.
  std::uint64_t deep_voxels = 0, open_voxels = 0;
};

// The region of the closed mesh deeper than `wall` below its surface, less every point where
// `structure` (when given) is negative, meshed at `voxel` mm. Empty when no point lies that deep.
// `for_boolean`: one facet per voxel face, so that the surface never crosses itself (an exact
// boolean on it follows).
Cavity carve_cavity(const Mesh& closed, double wall, double voxel, const StructureField& structure = {},
                    bool for_boolean = false);

// One closed surface around everything the closed mesh encloses (overlapping shells merged, inner
// faces gone), meshed at `voxel` mm.
Mesh voxel_solid(const Mesh& closed, double voxel);

// `from` less every one of the `cuts`, each a closed mesh facing out of what it cuts away, through
// level sets at `voxel` mm: no surface of a part cut away has to be meshed on its own (a mesh with a
// cavity inside, as one surface, is not a level set's input).
Mesh voxel_subtract(const Mesh& from, std::initializer_list<const Mesh*> cuts, double voxel);

// The boolean of two closed meshes (self-intersections allowed) through level sets at `voxel` mm.
Mesh voxel_boolean(const Mesh& a, const Mesh& b, BooleanOp op, double voxel);

}  // namespace bridge
