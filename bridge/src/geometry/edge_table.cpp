// The edge table: corners bucketed by the lower vertex of their edge, then sorted within each small
// bucket by the higher one, so that the faces along an edge lie side by side.
#include "geometry/edge_table.hpp"

#include <algorithm>

namespace bridge {

EdgeTable::EdgeTable(const Mesh& mesh) : indices_(&mesh.indices) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  const std::uint32_t* index = mesh.indices.data();
  // The corners' room is taken first, while the memory of an earlier table of the same size is
  // free in one piece, so that it is reused rather than faulted in afresh.
  corners_.reserve(3 * std::size_t(faces));
  // Counting sort by the lower vertex: a vertex has a handful of edges, so each bucket is tiny and
  // sorting the whole edge list (the costly part on a million faces) is avoided.
  bucket_start_.assign(mesh.vertex_count() + 1, 0);
  auto for_each_listed_corner = [&](auto&& fn) {
    for (std::uint32_t f = 0; f < faces; ++f) {
      const std::uint32_t a = index[3 * f], b = index[3 * f + 1], c = index[3 * f + 2];
      if (a == b || b == c || a == c) continue;  // a face with a repeated corner is not listed
      fn(3 * f, std::min(a, b));
      fn(3 * f + 1, std::min(b, c));
      fn(3 * f + 2, std::min(c, a));
    }
  };
  for_each_listed_corner([&](std::uint32_t, std::uint32_t low) { ++bucket_start_[low + 1]; });
  for (std::size_t v = 1; v < bucket_start_.size(); ++v) bucket_start_[v] += bucket_start_[v - 1];
  corners_.resize(bucket_start_.back());
  for_each_listed_corner([&](std::uint32_t corner, std::uint32_t low) { corners_[bucket_start_[low]++] = corner; });
  // Filling moved each bucket's start to where the next one starts.
  for (std::size_t v = bucket_start_.size() - 1; v > 0; --v) bucket_start_[v] = bucket_start_[v - 1];
  bucket_start_[0] = 0;

  // Each bucket sorted by the higher vertex, keyed once per corner.
  std::vector<std::uint64_t> keyed;
  for (std::size_t low = 0; low + 1 < bucket_start_.size(); ++low) {
    const std::uint32_t begin = bucket_start_[low], end = bucket_start_[low + 1];
    if (end - begin < 2) continue;
    keyed.clear();
    for (std::uint32_t i = begin; i < end; ++i)
      keyed.push_back(std::uint64_t(high_of(corners_[i])) << 32 | corners_[i]);
    std::sort(keyed.begin(), keyed.end());
    for (std::uint32_t i = begin; i < end; ++i) corners_[i] = static_cast<std::uint32_t>(keyed[i - begin]);
  }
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
