// levelset_floor model.stl voxel_mm wall_mm
// The floor under the bridge's hollowing: the same OpenVDB round trip alone (a binary STL to a
// signed-distance band reaching past the wall, and the surface at the wall's depth back out), with
// no loading, checking, measuring or writing around it.
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: levelset_floor model.stl voxel_mm wall_mm\n");
    return 2;
  }
  const double voxel = std::atof(argv[2]), wall = std::atof(argv[3]);
  std::ifstream in(argv[1], std::ios::binary);
  char header[80];
  std::uint32_t count = 0;
  in.read(header, 80);
  in.read(reinterpret_cast<char*>(&count), 4);
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  points.reserve(3 * count);
  triangles.reserve(count);
  for (std::uint32_t t = 0; t < count && in; ++t) {
    float record[12];
    char attributes[2];
    in.read(reinterpret_cast<char*>(record), sizeof record);
    in.read(attributes, 2);
    for (int k = 0; k < 3; ++k) points.emplace_back(record[3 + 3 * k], record[4 + 3 * k], record[5 + 3 * k]);
    triangles.emplace_back(3 * t, 3 * t + 1, 3 * t + 2);
  }
  openvdb::initialize();
  auto xform = openvdb::math::Transform::createLinearTransform(voxel);
  const float band = static_cast<float>(std::ceil(wall / voxel) + 3);
  auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*xform, points, triangles, {}, band, band);
  std::vector<openvdb::Vec3s> out_points;
  std::vector<openvdb::Vec3I> out_triangles;
  std::vector<openvdb::Vec4I> out_quads;
  openvdb::tools::volumeToMesh(*grid, out_points, out_triangles, out_quads, -wall, 0.02);
  std::printf("{\"voxels\":%llu,\"triangles\":%zu}\n", static_cast<unsigned long long>(grid->activeVoxelCount()),
              out_triangles.size() + 2 * out_quads.size());
  return 0;
}
