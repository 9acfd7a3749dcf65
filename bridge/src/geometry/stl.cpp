// Binary STL read and written in fixed-size blocks; corners are welded while they are read, by
// hashing their positions.
#include "geometry/stl.hpp"

#include "geometry/position_welder.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bridge {
namespace {

constexpr std::size_t kHeaderBytes = 84;  // 80 bytes of header text and the triangle count
constexpr std::size_t kFacetBytes = 50;   // normal, three corners, two attribute bytes
constexpr std::size_t kFacetsPerBlock = 1 << 14;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::optional<Mesh> read_binary_stl(const fs::path& path) {
  File in(std::fopen(path.c_str(), "rb"));
  if (!in) return std::nullopt;
  unsigned char header[kHeaderBytes];
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < kHeaderBytes || std::fread(header, 1, kHeaderBytes, in.get()) != kHeaderBytes) return std::nullopt;
  std::uint32_t count = 0;
  std::memcpy(&count, header + 80, 4);
  // Without triangles the file is left to the general reader, which reports it as unreadable.
  if (count == 0 || kHeaderBytes + kFacetBytes * std::uintmax_t(count) != size) return std::nullopt;

  Mesh mesh;
  mesh.indices.resize(3 * std::size_t(count));
  // A closed surface has about half as many vertices as triangles, one with holes or seams a few
  // more; room for them saves growing (and copying) the positions on the last blocks.
  mesh.positions.reserve(3 * (count / 2 + count / 8 + 16));
  PositionWelder welder(mesh.positions, count / 2 + 16);
  std::vector<unsigned char> block(kFacetBytes * kFacetsPerBlock);
  std::vector<float> corners(9 * kFacetsPerBlock);
  for (std::size_t first = 0; first < count; first += kFacetsPerBlock) {
    std::size_t n = std::min<std::size_t>(kFacetsPerBlock, count - first);
    if (std::fread(block.data(), kFacetBytes, n, in.get()) != n) return std::nullopt;
    // A facet's corners start 12 bytes in; gathered, they are welded in one run.
    for (std::size_t i = 0; i < n; ++i)
      std::memcpy(corners.data() + 9 * i, block.data() + kFacetBytes * i + 12, 9 * sizeof(float));
    welder.index_all(corners.data(), 3 * n, mesh.indices.data() + 3 * first);
  }
  return mesh;
}

void write_binary_stl(const Mesh& mesh, const fs::path& path) {
  OutputFile out(path);
  char header[kHeaderBytes] = "binary STL written by glb_optimizer_bridge";
  auto count = static_cast<std::uint32_t>(mesh.face_count());
  std::memcpy(header + 80, &count, 4);
  bool ok = out.write(header, kHeaderBytes);

  std::vector<unsigned char> block(kFacetBytes * kFacetsPerBlock);
  for (std::size_t first = 0; first < count && ok; first += kFacetsPerBlock) {
    std::size_t n = std::min<std::size_t>(kFacetsPerBlock, count - first);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t* corner = &mesh.indices[3 * (first + i)];
      const float* p[3] = {&mesh.positions[3 * corner[0]], &mesh.positions[3 * corner[1]],
                           &mesh.positions[3 * corner[2]]};
      double ab[3], ac[3];
      for (int k = 0; k < 3; ++k) ab[k] = double(p[1][k]) - p[0][k], ac[k] = double(p[2][k]) - p[0][k];
      double n3[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
      double length = std::sqrt(n3[0] * n3[0] + n3[1] * n3[1] + n3[2] * n3[2]);
      float normal[3] = {0, 0, 0};
      if (length > 0)
        for (int k = 0; k < 3; ++k) normal[k] = static_cast<float>(n3[k] / length);
      unsigned char* facet = block.data() + kFacetBytes * i;
      std::memcpy(facet, normal, 12);
      for (int k = 0; k < 3; ++k) std::memcpy(facet + 12 + 12 * k, p[k], 12);
      facet[48] = facet[49] = 0;
    }
    ok = out.write(block.data(), kFacetBytes * n);
  }
  out.close();
}

}  // namespace bridge
