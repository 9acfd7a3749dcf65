// OpenVDB level sets (built without debug info: the tree templates are heavy).
#include "geometry/voxel.hpp"

#include <openvdb/openvdb.h>
#include <openvdb/tools/Composite.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/ValueTransformer.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace bridge {
namespace {

// Merges facets that deviate little from their neighbours' plane; zero would keep one quad per
// voxel face of the isosurface.
constexpr double kMeshAdaptivity = 0.02;

void initialize_openvdb() {
  static std::once_flag once;
  std::call_once(once, [] { openvdb::initialize(); });
}

struct VdbMesh {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
};

VdbMesh to_vdb(const Mesh& mesh) {
  VdbMesh out;
  out.points.reserve(mesh.vertex_count());
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i)
    out.points.emplace_back(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]);
  out.triangles.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    out.triangles.emplace_back(mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]);
  return out;
}

// The isosurface as triangles whose normals point towards larger values (out of the region below
// the isovalue).
Mesh isosurface(const openvdb::FloatGrid& grid, double isovalue) {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::volumeToMesh(grid, points, triangles, quads, isovalue, kMeshAdaptivity);
  Mesh mesh;
  mesh.positions.reserve(3 * points.size());
  for (const auto& p : points) mesh.positions.insert(mesh.positions.end(), {p.x(), p.y(), p.z()});
  mesh.indices.reserve(3 * triangles.size() + 6 * quads.size());
  for (const auto& t : triangles) mesh.indices.insert(mesh.indices.end(), {t.x(), t.y(), t.z()});
  for (const auto& q : quads) mesh.indices.insert(mesh.indices.end(), {q.x(), q.y(), q.z(), q.x(), q.z(), q.w()});
  remove_degenerate_faces(mesh);
  compact(mesh);
  // OpenVDB winds its polygons the other way round from the bridge's outward convention.
  if (measure(mesh).signed_volume < 0) flip_faces(mesh);
  return mesh;
}

openvdb::FloatGrid::Ptr level_set(const Mesh& mesh, double voxel, float exterior_band, float interior_band) {
  VdbMesh m = to_vdb(mesh);
  auto xform = openvdb::math::Transform::createLinearTransform(voxel);
  return openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*xform, m.points, m.triangles, {}, exterior_band,
                                                                       interior_band);
}

}  // namespace

Cavity carve_cavity(const Mesh& closed, double wall, double voxel, const StructureField& structure) {
  initialize_openvdb();
  Cavity cavity;
  const float reach = static_cast<float>(std::ceil(wall / voxel) + 3);
  if (!structure) {
    // A symmetric band reaching past the wall: inactive tiles inside hold -band < -wall, so the
    // isosurface at -wall is only found where it really is.
    auto grid = level_set(closed, voxel, reach, reach);
    cavity.active_voxels = grid->activeVoxelCount();
    cavity.surface = isosurface(*grid, -wall);
    return cavity;
  }
  // With a structure the whole interior is needed: the cavity field is the distance below the
  // wall, cut by the structure's material (the larger of the two signed values).
  auto grid = level_set(closed, voxel, 3, std::numeric_limits<float>::max());
  const float w = static_cast<float>(wall), near = static_cast<float>(2 * voxel);
  const openvdb::math::Transform& xform = grid->transform();
  // Deeper in the wall than two voxels the value stays positive whatever the structure does.
  openvdb::tools::foreach (grid->beginValueOn(), [&](const openvdb::FloatGrid::ValueOnIter& it) {
    float d = *it + w;
    if (d < near) {
      openvdb::Vec3d p = xform.indexToWorld(it.getCoord());
      d = std::max(d, static_cast<float>(-structure({p.x(), p.y(), p.z()})));
    }
    it.setValue(d);
  });
  cavity.active_voxels = grid->activeVoxelCount();
  cavity.surface = isosurface(*grid, 0);
  return cavity;
}

Mesh voxel_boolean(const Mesh& a, const Mesh& b, BooleanOp op, double voxel) {
  initialize_openvdb();
  auto ga = level_set(a, voxel, 3, 3), gb = level_set(b, voxel, 3, 3);
  switch (op) {
    case BooleanOp::Union:
      openvdb::tools::csgUnion(*ga, *gb);
      break;
    case BooleanOp::Intersection:
      openvdb::tools::csgIntersection(*ga, *gb);
      break;
    case BooleanOp::Difference:
      openvdb::tools::csgDifference(*ga, *gb);
      break;
  }
  return isosurface(*ga, 0);
}

}  // namespace bridge
