// OpenVDB level sets (built without debug info: the tree templates are heavy).
#include "geometry/voxel.hpp"

#include "core/error.hpp"
#include "geometry/position_welder.hpp"

#include <openvdb/openvdb.h>
#include <openvdb/tools/Composite.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/ValueTransformer.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace bridge {
namespace {

// Merges facets that deviate little from their neighbours' plane; zero keeps one quad per voxel
// face of the isosurface. Merged facets may cross one another slightly, which an exact boolean
// that follows cannot take.
constexpr double kMeshAdaptivity = 0.02;

void initialize_openvdb() {
  static std::once_flag once;
  std::call_once(once, [] { openvdb::initialize(); });
}

// The mesh as OpenVDB's conversion reads it: its own triangles, with the corners moved once into
// the grid's index space (as single floats, as OpenVDB's own conversion keeps them). Nothing else
// of the surface is copied.
class IndexSpaceMesh {
 public:
  IndexSpaceMesh(const Mesh& mesh, const openvdb::math::Transform& xform)
      : indices_(mesh.indices.data()), faces_(mesh.face_count()), points_(mesh.vertex_count()) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points_.size()), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const float* p = &mesh.positions[3 * i];
        points_[i] = openvdb::Vec3s(xform.worldToIndex(openvdb::Vec3d(p[0], p[1], p[2])));
      }
    });
  }
  std::size_t polygonCount() const { return faces_; }
  std::size_t pointCount() const { return points_.size(); }
  std::size_t vertexCount(std::size_t) const { return 3; }
  void getIndexSpacePoint(std::size_t face, std::size_t corner, openvdb::Vec3d& p) const {
    p = points_[indices_[3 * face + corner]];
  }

 private:
  const std::uint32_t* indices_;
  std::size_t faces_;
  std::vector<openvdb::Vec3s> points_;
};

double signed_volume(const Mesh& mesh) {
  double volume = 0;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    volume +=
        a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return volume / 6;
}

std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t v) {
  while (parent[v] != v) v = parent[v] = parent[parent[v]];
  return v;
}

// OpenVDB leaves one position under several numbers in two cases. Where the adaptive meshing
// merges cells, the copies are joined by faces without area: they are one vertex, and those faces
// drop out. Where the surface pinches (two parts of it touch along an edge or at a point), the
// copies belong to different sheets: merged, they would share an edge between four faces, so each
// copy is moved a hair (a hundredth of the way to its neighbours' centre) into its own sheet, and a
// file that keeps positions, not numbers, still holds a closed surface.
void weld_seams_and_part_pinches(Mesh& mesh) {
  const std::size_t n = mesh.vertex_count();
  std::vector<float> unique;
  std::vector<std::uint32_t> position(n);
  {
    PositionWelder welder(unique, n);
    for (std::uint32_t v = 0; v < n; ++v) position[v] = welder.index_of(&mesh.positions[3 * std::size_t(v)]);
  }
  std::vector<std::uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t c = 0; c < mesh.indices.size(); ++c) {
    const std::uint32_t a = mesh.indices[c], b = mesh.indices[c % 3 == 2 ? c - 2 : c + 1];
    if (a != b && position[a] == position[b]) {
      const std::uint32_t ra = root_of(parent, a), rb = root_of(parent, b);
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
  }
  for (std::uint32_t& v : mesh.indices) v = root_of(parent, v);
  // The vertices left at a position another vertex holds.
  std::vector<std::uint32_t> holder(unique.size() / 3, UINT32_MAX);
  std::vector<std::uint8_t> pinched(n, 0);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (root_of(parent, v) != v) continue;
    std::uint32_t& h = holder[position[v]];
    if (h == UINT32_MAX)
      h = v;
    else
      pinched[v] = pinched[h] = 1;
  }
  std::vector<double> centre(3 * n, 0);
  std::vector<std::uint32_t> count(n, 0);
  for (std::size_t c = 0; c < mesh.indices.size(); ++c) {
    const std::uint32_t v = mesh.indices[c];
    if (!pinched[v]) continue;
    const std::size_t f = c / 3;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t w = mesh.indices[3 * f + k];
      if (position[w] == position[v]) continue;
      for (int axis = 0; axis < 3; ++axis) centre[3 * v + axis] += mesh.positions[3 * std::size_t(w) + axis];
      ++count[v];
    }
  }
  for (std::uint32_t v = 0; v < n; ++v)
    if (pinched[v] && count[v] > 0)
      for (int axis = 0; axis < 3; ++axis) {
        float& x = mesh.positions[3 * std::size_t(v) + axis];
        x = static_cast<float>(x + 0.01 * (centre[3 * v + axis] / count[v] - x));
      }
}

// The isosurface as triangles whose normals point towards larger values (out of the region below
// the isovalue). OpenVDB's buffers are released as soon as the mesh has taken them over, so that
// a large surface is never held three times.
Mesh isosurface(const openvdb::FloatGrid& grid, double isovalue, double adaptivity = kMeshAdaptivity) {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::volumeToMesh(grid, points, triangles, quads, isovalue, adaptivity);
  Mesh mesh;
  mesh.positions.reserve(3 * points.size());
  for (const auto& p : points) mesh.positions.insert(mesh.positions.end(), {p.x(), p.y(), p.z()});
  std::vector<openvdb::Vec3s>().swap(points);
  mesh.indices.reserve(3 * triangles.size() + 6 * quads.size());
  for (const auto& t : triangles) mesh.indices.insert(mesh.indices.end(), {t.x(), t.y(), t.z()});
  std::vector<openvdb::Vec3I>().swap(triangles);
  for (const auto& q : quads) mesh.indices.insert(mesh.indices.end(), {q.x(), q.y(), q.z(), q.x(), q.z(), q.w()});
  std::vector<openvdb::Vec4I>().swap(quads);
  weld_seams_and_part_pinches(mesh);
  remove_degenerate_faces(mesh);
  // Joining the seams' copies can make an edge of more than two faces where the surface pinches.
  split_non_manifold(mesh);
  remove_zero_area_faces(mesh);
  remove_flat_bodies(mesh);
  compact(mesh);
  // OpenVDB winds its polygons the other way round from the bridge's outward convention.
  if (signed_volume(mesh) < 0) flip_faces(mesh);
  return mesh;
}

// OpenVDB indexes voxels with 32-bit integers and visits every voxel of the band around the
// surface (every one inside for an unbounded interior band). Both are counted before it starts,
// far beyond any run a caller's own budget lets through, so that a model in the wrong units ends
// with a refusal instead of running for hours on indices that have wrapped around.
constexpr double kMaxVoxelsPerSide = 1 << 24;
constexpr double kMaxVoxels = 4e8;

void check_voxel_work(const Mesh& mesh, double voxel, float exterior_band, float interior_band) {
  const Bounds bounds = bounds_of(mesh);
  const double largest = bounds.largest_side();
  double box = 1;
  for (int k = 0; k < 3; ++k) {
    const double side = std::ceil((bounds.max[k] - bounds.min[k]) / voxel) + 2.0 * exterior_band + 1;
    check_work_budget(side, kMaxVoxelsPerSide, largest);
    box *= side;
  }
  double area = 0;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) area += face_area(mesh, f);
  const double per_band_voxel = area / (voxel * voxel);
  const bool whole_interior = interior_band == std::numeric_limits<float>::max();
  const double voxels = whole_interior
                            ? per_band_voxel * exterior_band + std::abs(signed_volume(mesh)) / (voxel * voxel * voxel)
                            : per_band_voxel * (double(exterior_band) + interior_band);
  check_work_budget(std::min(box, voxels), kMaxVoxels, largest);
}

openvdb::FloatGrid::Ptr level_set(const Mesh& mesh, double voxel, float exterior_band, float interior_band) {
  if (mesh.face_count() == 0) return openvdb::FloatGrid::create(exterior_band);
  check_voxel_work(mesh, voxel, exterior_band, interior_band);
  auto xform = openvdb::math::Transform::createLinearTransform(voxel);
  return openvdb::tools::meshToVolume<openvdb::FloatGrid>(IndexSpaceMesh(mesh, *xform), *xform, exterior_band,
                                                          interior_band);
}

}  // namespace

Cavity carve_cavity(const Mesh& closed, double wall, double voxel, const StructureField& structure, bool for_boolean) {
  initialize_openvdb();
  const double adaptivity = for_boolean ? 0.0 : kMeshAdaptivity;
  Cavity cavity;
  const float reach = static_cast<float>(std::ceil(wall / voxel) + 3);
  if (!structure) {
    // A symmetric band reaching past the wall: inactive tiles inside hold -band < -wall, so the
    // isosurface at -wall is only found where it really is.
    auto grid = level_set(closed, voxel, reach, reach);
    cavity.active_voxels = grid->activeVoxelCount();
    cavity.surface = isosurface(*grid, -wall, adaptivity);
    return cavity;
  }
  // With a structure the whole interior is needed: the cavity field is the distance below the
  // wall, cut by the structure's material (the larger of the two signed values).
  auto grid = level_set(closed, voxel, 3, std::numeric_limits<float>::max());
  const float w = static_cast<float>(wall), near = static_cast<float>(2 * voxel);
  const openvdb::math::Transform& xform = grid->transform();
  // Deeper in the wall than two voxels the value stays positive whatever the structure does. The
  // voxels below the wall and those the structure leaves open are counted on the way: their ratio
  // is the share of the cavity the structure fills.
  tbb::enumerable_thread_specific<std::array<std::uint64_t, 2>> counts(std::array<std::uint64_t, 2>{0, 0});
  openvdb::tools::foreach (grid->beginValueOn(), [&](const openvdb::FloatGrid::ValueOnIter& it) {
    float d = *it + w;
    if (d < near) {
      openvdb::Vec3d p = xform.indexToWorld(it.getCoord());
      const bool deep = d < 0;
      d = std::max(d, static_cast<float>(-structure({p.x(), p.y(), p.z()})));
      auto& c = counts.local();
      c[0] += deep ? it.getVoxelCount() : 0;
      c[1] += d < 0 ? it.getVoxelCount() : 0;
    }
    it.setValue(d);
  });
  for (const auto& c : counts) cavity.deep_voxels += c[0], cavity.open_voxels += c[1];
  cavity.active_voxels = grid->activeVoxelCount();
  cavity.surface = isosurface(*grid, 0, adaptivity);
  return cavity;
}

Mesh voxel_solid(const Mesh& closed, double voxel) {
  initialize_openvdb();
  // The solid is hollowed and may be drilled by an exact boolean next: one facet per voxel face.
  return isosurface(*level_set(closed, voxel, 3, 3), 0, 0.0);
}

Mesh voxel_subtract(const Mesh& from, std::initializer_list<const Mesh*> cuts, double voxel) {
  initialize_openvdb();
  auto grid = level_set(from, voxel, 3, 3);
  for (const Mesh* cut : cuts) {
    auto other = level_set(*cut, voxel, 3, 3);
    openvdb::tools::csgDifference(*grid, *other);
  }
  return isosurface(*grid, 0);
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
