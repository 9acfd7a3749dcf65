// The edge table: corners bucketed by the lower vertex of their edge, then sorted within each small
// bucket by the higher one, so that the faces along an edge lie side by side.
#include "geometry/edge_table.hpp"

#include <algorithm>

namespace bridge {

EdgeTable::EdgeTable(const Mesh& mesh) : indices_(&mesh.indices) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  const std::uint32_t* index = mesh.indices.data();
  auto listed = [&](std::uint32_t f) {
    return index[3 * f] != index[3 * f + 1] && index[3 * f + 1] != index[3 * f + 2] && index[3 * f] != index[3 * f + 2];
  };
  // Counting sort by the lower vertex: a vertex has a handful of edges, so each bucket is tiny and
  // sorting the whole edge list (the costly part on a million faces) is avoided.
  bucket_start_.assign(mesh.vertex_count() + 1, 0);
  for (std::uint32_t f = 0; f < faces; ++f)
    if (listed(f))
      for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) ++bucket_start_[low_of(c) + 1];
  for (std::size_t v = 1; v < bucket_start_.size(); ++v) bucket_start_[v] += bucket_start_[v - 1];
  corners_.resize(bucket_start_.back());
  for (std::uint32_t f = 0; f < faces; ++f)
    if (listed(f))
      for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) corners_[bucket_start_[low_of(c)]++] = c;
  // Filling moved each bucket's start to where the next one starts.
  for (std::size_t v = bucket_start_.size() - 1; v > 0; --v) bucket_start_[v] = bucket_start_[v - 1];
  bucket_start_[0] = 0;

  auto by_high = [&](std::uint32_t x, std::uint32_t y) { return high_of(x) < high_of(y); };
  for (std::size_t low = 0; low + 1 < bucket_start_.size(); ++low)
    if (bucket_start_[low + 1] - bucket_start_[low] > 1)
      std::sort(corners_.begin() + bucket_start_[low], corners_.begin() + bucket_start_[low + 1], by_high);
}

std::span<const std::uint32_t> EdgeTable::uses_of_edge_at(std::uint32_t corner) const {
  const std::uint32_t low = low_of(corner), high = high_of(corner);
  std::uint32_t i = bucket_start_[low];
  const std::uint32_t end = bucket_start_[low + 1];
  while (i < end && high_of(corners_[i]) != high) ++i;
  std::uint32_t j = i;
  while (j < end && high_of(corners_[j]) == high) ++j;
  return {corners_.data() + i, j - i};
}

std::uint32_t& EdgeTable::slot_of(std::uint32_t corner) {
  std::uint32_t i = bucket_start_[low_of(corner)];
  while (corners_[i] != corner) ++i;
  return corners_[i];
}

void EdgeTable::turn(Mesh& mesh, std::uint32_t face) {
  // Corners (0, 1, 2) become (0, 2, 1): the edge run from corner 0 is then run from corner 2 and the
  // other way round, while the middle corner keeps its edge. The slots are found before the turn,
  // while the corners still name their old edges.
  const std::uint32_t first = 3 * face, last = 3 * face + 2;
  const std::uint32_t* c = &mesh.indices[first];
  if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {  // not listed
    std::swap(mesh.indices[first + 1], mesh.indices[first + 2]);
    return;
  }
  std::uint32_t& first_slot = slot_of(first);
  std::uint32_t& last_slot = slot_of(last);
  std::swap(mesh.indices[first + 1], mesh.indices[first + 2]);
  first_slot = last;
  last_slot = first;
}

}  // namespace bridge
