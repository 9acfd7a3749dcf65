/*
 * Geometry and repair routines for a mesh stored as a flat float array of positions, three per
 * vertex, and a triangle index list, three per face. measure derives area, signed volume,
 * edge-topology counts and connected components without changing the mesh. weld,
 * remove_degenerate_faces and compact rewrite the indices and positions in place, and simplify
 * chains all three behind meshoptimizer's simplifier. transform applies a row-major 3x3 matrix
 * plus a translation and reverses every face's winding when the matrix mirrors. The frame
 * conversions and rotation_xyz only build matrices for transform.
 */
#include "mesh.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <unordered_map>

namespace bridge {

// Largest of the three components returned by size().
double Bounds::largest_side() const {
  Vec3 s = size();
  return std::max({s[0], s[1], s[2]});
}

// An empty mesh returns a default Bounds. Otherwise both corners start at vertex 0, so the box is
// exactly the extremes of every stored vertex, including vertices that no face uses.
Bounds bounds_of(const Mesh& mesh) {
  Bounds b;
  if (mesh.positions.empty()) return b;
  b.min = b.max = mesh.vertex(0);
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    for (int k = 0; k < 3; ++k) {
      b.min[k] = std::min(b.min[k], p[k]);
      b.max[k] = std::max(b.max[k], p[k]);
    }
  }
  return b;
}

namespace {

// Union-find root lookup with path halving: each step points x at its grandparent, so later
// lookups on the same chain walk fewer links.
std::size_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// A face with a repeated index is counted as degenerate and then skipped, so it adds nothing to
// area, volume, edges or components. The signed volume sums a·(b×c)/6 over the faces. For a closed
// mesh whose faces wind consistently, this is the enclosed volume, with its sign set by that
// winding.
MeshStats measure(const Mesh& mesh) {
  MeshStats s;
  s.faces = mesh.face_count();
  s.vertices = mesh.vertex_count();
  s.bounds = bounds_of(mesh);

  // Edge key: (low vertex, high vertex). Value: faces using it and the net direction count.
  struct EdgeUse {
    std::uint32_t faces = 0;
    std::int32_t direction = 0;
  };
  // The key holds the lower index in the high 32 bits. There are at most three distinct edges per
  // face, so indices.size() bounds the map's size.
  std::unordered_map<std::uint64_t, EdgeUse> edges;
  edges.reserve(mesh.indices.size());
  std::vector<std::uint32_t> parent(mesh.vertex_count());
  std::iota(parent.begin(), parent.end(), 0u);
  // Only vertices that appear in a non-degenerate face are marked, so unreferenced vertices never
  // count as components. Each corner is `from` once per face, so marking `from` covers all three.
  std::vector<bool> used(mesh.vertex_count(), false);

  for (std::size_t f = 0; f < s.faces; ++f) {
    std::uint32_t v[3] = {mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]};
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
      ++s.degenerate_faces;
      continue;
    }
    Vec3 a = mesh.vertex(v[0]), b = mesh.vertex(v[1]), c = mesh.vertex(v[2]);
    Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    s.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    s.signed_volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                        a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    for (int k = 0; k < 3; ++k) {
      std::uint32_t from = v[k], to = v[(k + 1) % 3];
      std::uint64_t key = (std::uint64_t(std::min(from, to)) << 32) | std::max(from, to);
      EdgeUse& e = edges[key];
      ++e.faces;
      // Traversing the edge low-to-high adds 1 and the reverse subtracts 1. Faces (0,1,2) and
      // (0,2,3) share edge 0-2 as 2→0 and 0→2, which nets 0. With (0,3,2) as the second face, both
      // faces run 2→0, which nets -2.
      e.direction += from < to ? 1 : -1;
      used[from] = true;
      std::size_t ra = find_root(parent, from), rb = find_root(parent, to);
      if (ra != rb) parent[ra] = static_cast<std::uint32_t>(rb);
    }
  }
  // One face means a boundary edge and more than two means a non-manifold edge. Exactly two faces
  // with a nonzero net direction means both faces run the edge the same way.
  for (const auto& [key, e] : edges) {
    if (e.faces == 1) ++s.boundary_edges;
    else if (e.faces > 2) ++s.non_manifold_edges;
    else if (e.direction != 0) ++s.misoriented_edges;
  }
  // Each union-find root among the used vertices is one connected piece.
  for (std::uint32_t v = 0; v < parent.size(); ++v)
    if (used[v] && find_root(parent, v) == v) ++s.components;
  return s;
}

// Merges vertices whose positions are bitwise equal, after turning every -0.0 into +0.0, so they
// compare equal. meshoptimizer builds the remap by walking the indices. `unique` is the new vertex
// count, and the index buffer is rewritten in place.
void weld(Mesh& mesh) {
  if (mesh.positions.empty()) return;
  // -0.0 and 0.0 are one position.
  for (float& x : mesh.positions)
    if (x == 0.0f) x = 0.0f;
  std::vector<unsigned int> remap(mesh.vertex_count());
  std::size_t unique = meshopt_generateVertexRemap(remap.data(), mesh.indices.data(), mesh.indices.size(),
                                                   mesh.positions.data(), mesh.vertex_count(), 3 * sizeof(float));
  std::vector<float> positions(unique * 3);
  meshopt_remapVertexBuffer(positions.data(), mesh.positions.data(), mesh.vertex_count(), 3 * sizeof(float),
                            remap.data());
  meshopt_remapIndexBuffer(mesh.indices.data(), mesh.indices.data(), mesh.indices.size(), remap.data());
  mesh.positions = std::move(positions);
}

// Returns how many faces were dropped. These are faces with a repeated corner, extra copies of a
// face, and pairs with the same corners wound oppositely. Example: (0,1,2), (1,2,0) and (0,2,1)
// all key {0,1,2}, with windings +1, +1 and -1, for a net of +1. The first face is kept and the
// other two are dropped, so the function returns 2.
std::size_t remove_degenerate_faces(Mesh& mesh) {
  struct Key {
    std::uint32_t v[3];
    bool operator==(const Key& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      // Combines the three sorted corners by multiplying each by a different constant and XOR-ing
      // the results.
      return (std::size_t(k.v[0]) * 73856093u) ^ (std::size_t(k.v[1]) * 19349663u) ^ (std::size_t(k.v[2]) * 83492791u);
    }
  };
  // Faces by their sorted corners; the value counts windings: +1 one way, -1 the other.
  std::unordered_map<Key, int, KeyHash> windings;
  // The loop stops once the smallest corner is in front, since it is greater than neither other
  // corner. Example: (5,2,9) rotates to (2,9,5), and 9 > 5 makes it odd, with key {2,5,9}.
  auto key_of = [&](std::size_t f, bool& even) {
    std::uint32_t a = mesh.indices[3 * f], b = mesh.indices[3 * f + 1], c = mesh.indices[3 * f + 2];
    // Rotate the smallest corner first; then the order of the other two tells the winding.
    while (a > b || a > c) {
      std::uint32_t t = a;
      a = b, b = c, c = t;
    }
    even = b < c;
    return Key{{a, std::min(b, c), std::max(b, c)}};
  };
  const std::size_t faces = mesh.face_count();
  windings.reserve(faces);
  for (std::size_t f = 0; f < faces; ++f) {
    bool even;
    Key k = key_of(f, even);
    windings[k] += even ? 1 : -1;
  }
  std::vector<std::uint32_t> kept;
  kept.reserve(mesh.indices.size());
  for (std::size_t f = 0; f < faces; ++f) {
    std::uint32_t a = mesh.indices[3 * f], b = mesh.indices[3 * f + 1], c = mesh.indices[3 * f + 2];
    if (a == b || b == c || a == c) continue;
    bool even;
    Key k = key_of(f, even);
    int& w = windings[k];
    // Keep one face per net winding; opposite pairs cancel out.
    if ((even && w > 0) || (!even && w < 0)) {
      kept.insert(kept.end(), {a, b, c});
      // Zeroing the net winding lets only the first matching face through; later copies fail the
      // test.
      w = 0;
    }
  }
  // Both degenerate faces and dropped duplicates count as removed.
  std::size_t removed = faces - kept.size() / 3;
  mesh.indices = std::move(kept);
  return removed;
}

// Counts faces of `after` that exist in `before` with the opposite winding. Each `after` corner is
// mapped back to a `before` vertex by exact float position. Faces with a corner that doesn't
// match, or whose corner set isn't in `before`, are ignored. When positions or faces repeat in
// `before`, emplace keeps the first.
std::size_t count_reversed_faces(const Mesh& before, const Mesh& after) {
  struct PointHash {
    std::size_t operator()(const std::array<float, 3>& p) const {
      std::size_t h = 0;
      for (float x : p) h = h * 1000003u ^ std::hash<float>()(x);
      return h;
    }
  };
  std::unordered_map<std::array<float, 3>, std::uint32_t, PointHash> index_of;
  index_of.reserve(before.vertex_count());
  for (std::uint32_t i = 0; i < before.vertex_count(); ++i)
    index_of.emplace(std::array<float, 3>{before.positions[3 * i], before.positions[3 * i + 1], before.positions[3 * i + 2]}, i);
  // A face as (smallest corner, the next two) with the winding's parity.
  auto canonical = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, bool& even) {
    while (a > b || a > c) {
      std::uint32_t t = a;
      a = b, b = c, c = t;
    }
    even = b < c;
    return (std::uint64_t(a) << 42) ^ (std::uint64_t(std::min(b, c)) << 21) ^ std::max(b, c);
  };
  std::unordered_map<std::uint64_t, bool> original;
  original.reserve(before.face_count());
  for (std::size_t f = 0; f < before.face_count(); ++f) {
    bool even;
    auto key = canonical(before.indices[3 * f], before.indices[3 * f + 1], before.indices[3 * f + 2], even);
    original.emplace(key, even);
  }
  std::size_t reversed = 0;
  for (std::size_t f = 0; f < after.face_count(); ++f) {
    std::uint32_t v[3];
    bool found = true;
    for (int k = 0; k < 3 && found; ++k) {
      std::uint32_t i = after.indices[3 * f + k];
      auto it = index_of.find({after.positions[3 * i], after.positions[3 * i + 1], after.positions[3 * i + 2]});
      found = it != index_of.end();
      if (found) v[k] = it->second;
    }
    if (!found) continue;
    bool even;
    auto it = original.find(canonical(v[0], v[1], v[2], even));
    if (it != original.end() && it->second != even) ++reversed;
  }
  return reversed;
}

// Renumbers vertices in order of first use and drops positions that no index refers to. Example:
// indices (2,0,2) become (0,1,0) and keep two positions. Every index must be below vertex_count().
void compact(Mesh& mesh) {
  std::vector<std::uint32_t> remap(mesh.vertex_count(), UINT32_MAX);
  std::vector<float> positions;
  positions.reserve(mesh.positions.size());
  for (auto& index : mesh.indices) {
    if (remap[index] == UINT32_MAX) {
      remap[index] = static_cast<std::uint32_t>(positions.size() / 3);
      positions.insert(positions.end(), mesh.positions.begin() + 3 * index, mesh.positions.begin() + 3 * index + 3);
    }
    index = remap[index];
  }
  mesh.positions = std::move(positions);
}

// Each output coordinate r is m[3r]·x + m[3r+1]·y + m[3r+2]·z + t[r], computed in double and
// stored as float. A negative determinant means the matrix mirrors, which would turn faces inside
// out, so the winding is reversed to compensate.
void transform(Mesh& mesh, const std::array<double, 9>& m, const Vec3& t) {
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    for (int r = 0; r < 3; ++r)
      mesh.positions[3 * i + r] = static_cast<float>(m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r]);
  }
  double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det < 0) flip_faces(mesh);
}

// A diagonal matrix; an odd number of negative factors makes the determinant negative and so flips
// the faces.
void scale(Mesh& mesh, double sx, double sy, double sz) { transform(mesh, {sx, 0, 0, 0, sy, 0, 0, 0, sz}); }

void translate(Mesh& mesh, const Vec3& t) { transform(mesh, {1, 0, 0, 0, 1, 0, 0, 0, 1}, t); }

// Swapping the second and third corners reverses the winding and keeps the first corner in place.
void flip_faces(Mesh& mesh) {
  for (std::size_t f = 0; f < mesh.face_count(); ++f) std::swap(mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]);
}

// Returns 0 and leaves the mesh untouched when the target isn't below the current face count or
// when there are no faces. Otherwise it returns meshoptimizer's reported error. The simplifier
// never outputs more indices than it gets, so the output buffer is sized to the input. Afterwards,
// degenerate removal and compaction drop the duplicate faces and unused vertices that are left
// behind.
double simplify(Mesh& mesh, std::size_t target_faces, double max_error) {
  if (target_faces >= mesh.face_count() || mesh.face_count() == 0) return 0;
  std::vector<std::uint32_t> out(mesh.indices.size());
  float error = 0;
  std::size_t count = meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(), mesh.positions.data(),
                                       mesh.vertex_count(), 3 * sizeof(float), target_faces * 3,
                                       static_cast<float>(max_error), 0, &error);
  out.resize(count);
  mesh.indices = std::move(out);
  remove_degenerate_faces(mesh);
  compact(mesh);
  return error;
}

// The rows give x' = s·x, y' = -s·z, z' = s·y, so glTF's (0,1,0) lands at (0,0,s). The determinant
// is s³, which is positive for positive s, so no faces are flipped.
void gltf_to_print_frame(Mesh& mesh, double unit_to_mm) {
  // +90 degrees about X: glTF's up (+Y) becomes the printer's up (+Z).
  double s = unit_to_mm;
  transform(mesh, {s, 0, 0, 0, 0, -s, 0, s, 0});
}

// Inverse of gltf_to_print_frame with unit_to_mm = 1000: x' = x/1000, y' = z/1000, z' = -y/1000.
void print_to_gltf_frame(Mesh& mesh) {
  double s = 0.001;
  transform(mesh, {s, 0, 0, 0, 0, s, 0, -s, 0});
}

// Returns Rx·Ry·Rz for angles in degrees, so on a column vector the Z rotation acts first, then Y,
// then X. Entries below 1e-12 are zeroed, so that right angles give exact zeros instead of the
// tiny remainder left by cos(90°).
std::array<double, 9> rotation_xyz(double x_deg, double y_deg, double z_deg) {
  const double k = M_PI / 180.0;
  double cx = std::cos(x_deg * k), sx = std::sin(x_deg * k);
  double cy = std::cos(y_deg * k), sy = std::sin(y_deg * k);
  double cz = std::cos(z_deg * k), sz = std::sin(z_deg * k);
  auto clean = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
  std::array<double, 9> rx{1, 0, 0, 0, cx, -sx, 0, sx, cx};
  std::array<double, 9> ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  std::array<double, 9> rz{cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  // Row-major product of two 3x3 matrices.
  auto mul = [](const std::array<double, 9>& a, const std::array<double, 9>& b) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) r[3 * i + j] += a[3 * i + l] * b[3 * l + j];
    return r;
  };
  auto r = mul(rx, mul(ry, rz));
  for (double& v : r) v = clean(v);
  return r;
}

// Fixed two decimals, for example 3.14159 becomes "3.14".
std::string format_mm(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace bridge
