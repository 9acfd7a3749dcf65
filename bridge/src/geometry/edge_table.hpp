// Which faces meet at each edge of an indexed triangle mesh: the adjacency that measuring,
// orienting and hole finding share.
#pragma once

#include "geometry/mesh.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace bridge {

// A face's corner k (0, 1, 2) is numbered 3 * face + k; it starts the face's edge from corner k to
// corner k + 1. The table lists the corners of every face without a repeated corner, grouped by
// edge. It reads the mesh's indices, so it stays valid while faces are only turned through it; any
// other change of the faces needs a new table. Its size is one number per corner and one per vertex.
class EdgeTable {
 public:
  // Built in time linear in the mesh: corners are bucketed by the lower vertex of their edge and
  // sorted only within these small buckets.
  explicit EdgeTable(const Mesh& mesh);

  // Calls fn(uses) once per edge, `uses` being the corners that start it (one per face along it).
  template <typename Fn>
  void for_each_edge(Fn&& fn) const {
    for (std::size_t low = 0; low + 1 < bucket_start_.size(); ++low) {
      std::uint32_t i = bucket_start_[low];
      const std::uint32_t end = bucket_start_[low + 1];
      while (i < end) {
        std::uint32_t j = i + 1;
        const std::uint32_t high = high_of(corners_[i]);
        while (j < end && high_of(corners_[j]) == high) ++j;
        fn(std::span<const std::uint32_t>(corners_.data() + i, j - i));
        i = j;
      }
    }
  }
  // The corners along the same edge as `corner` (itself included).
  std::span<const std::uint32_t> uses_of_edge_at(std::uint32_t corner) const;
  // Exactly two faces, running the edge in opposite directions.
  bool closed(std::span<const std::uint32_t> uses) const {
    return uses.size() == 2 && start_of(uses[0]) == end_of(uses[1]);
  }

  std::uint32_t start_of(std::uint32_t corner) const { return (*indices_)[corner]; }
  std::uint32_t end_of(std::uint32_t corner) const { return (*indices_)[corner % 3 == 2 ? corner - 2 : corner + 1]; }
  std::uint32_t far_of(std::uint32_t corner) const { return (*indices_)[corner % 3 == 0 ? corner + 2 : corner - 1]; }

  // Turns the face the other way round (swaps its corners 1 and 2) in `mesh`, the table's mesh.
  void turn(Mesh& mesh, std::uint32_t face);

 private:
  std::uint32_t low_of(std::uint32_t c) const { return std::min(start_of(c), end_of(c)); }
  std::uint32_t high_of(std::uint32_t c) const { return std::max(start_of(c), end_of(c)); }
  std::uint32_t& slot_of(std::uint32_t corner);

  const std::vector<std::uint32_t>* indices_;
  std::vector<std::uint32_t> bucket_start_;  // vertex v's bucket is corners_[bucket_start_[v] .. bucket_start_[v + 1])
  std::vector<std::uint32_t> corners_;
};

}  // namespace bridge
