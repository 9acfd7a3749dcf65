// The mesh's own measurements and edits: bounds, volume, welding, transforms, simplification.
#include "geometry/mesh.hpp"

#include "geometry/edge_table.hpp"
#include "geometry/position_welder.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

namespace bridge {

double Bounds::largest_side() const {
  Vec3 s = size();
  return std::max({s[0], s[1], s[2]});
}

// The unnormalised normal (b − a) × (c − a). It points the way a right hand's fingers turn through
// a, b, c, and its length is twice the face's area, which face_area halves.
Vec3 face_cross(const Mesh& mesh, std::size_t face) {
  Vec3 a = mesh.vertex(mesh.indices[3 * face]), b = mesh.vertex(mesh.indices[3 * face + 1]),
       c = mesh.vertex(mesh.indices[3 * face + 2]);
  Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double face_area(const Mesh& mesh, std::size_t face) {
  Vec3 n = face_cross(mesh, face);
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Starts from vertex 0 instead of from sentinel values, and covers every vertex, whether or not a
// face uses it. An empty mesh returns a default-constructed Bounds.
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

// Union-find lookup with path halving: each step repoints x at its grandparent, so later lookups
// along the same chain get shorter.
std::size_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// Joins each face's first corner with its second and third, so all vertices of a connected set of
// faces share one root. The final pass stores each vertex's root directly, so a label is the index
// of a representative vertex. A vertex that no face uses labels itself. For faces (0,1,2) and
// (2,3,4), vertices 0 to 4 all end with one label.
std::vector<std::uint32_t> body_labels(const Mesh& mesh) {
  std::vector<std::uint32_t> parent(mesh.vertex_count());
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    for (int k = 1; k < 3; ++k) {
      std::size_t a = find_root(parent, mesh.indices[3 * f]), b = find_root(parent, mesh.indices[3 * f + k]);
      if (a != b) parent[a] = static_cast<std::uint32_t>(b);
    }
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = static_cast<std::uint32_t>(find_root(parent, v));
  return parent;
}

// The comparison uses the volume's absolute value, so a body wound inwards is not judged flat. A
// NaN volume fails the comparison and counts as enclosing none. For an area of 1, a ball would
// hold about 0.094.
bool encloses_none(double volume, double area) {
  // A ball of area A holds A^1.5 / (6 sqrt(pi)); a plate 100 mm square and 0.1 mm thick still
  // holds a share of 0.002 of that.
  return !(std::abs(volume) > kFlatBodyShare * std::pow(area, 1.5) / (6 * std::sqrt(M_PI)));
}

MeshStats measure(const Mesh& mesh) {
  MeshStats s;
  s.faces = mesh.face_count();
  s.vertices = mesh.vertex_count();
  s.bounds = bounds_of(mesh);

  std::vector<std::uint32_t> parent(mesh.vertex_count());
  std::iota(parent.begin(), parent.end(), 0u);
  std::vector<bool> used(mesh.vertex_count(), false);
  // Each face's volume and area, summed per body once the bodies are known.
  std::vector<std::pair<double, double>> face_volume_area(s.faces, {0, 0});

  for (std::size_t f = 0; f < s.faces; ++f) {
    std::uint32_t v[3] = {mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]};
    // A face with a repeated corner index adds nothing to area or volume, joins no vertices and
    // marks none as used. So a vertex used only by such faces is not counted as a component.
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
      ++s.degenerate_faces;
      continue;
    }
    Vec3 a = mesh.vertex(v[0]), b = mesh.vertex(v[1]), c = mesh.vertex(v[2]);
    Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    // Differences of single floats are exact in double, and so are their products: corners on one
    // line give exactly zero.
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) ++s.zero_area_faces;
    const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The signed volume of the tetrahedron spanned by the origin and a, b, c: their triple product
    // over 6. Summed over a closed surface, these give its enclosed volume whatever the origin,
    // and the sum is positive when the faces wind outwards.
    const double volume =
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
    s.area += area;
    s.signed_volume += volume;
    face_volume_area[f] = {volume, area};
    for (int k = 0; k < 3; ++k) {
      used[v[k]] = true;
      std::size_t ra = find_root(parent, v[k]), rb = find_root(parent, v[(k + 1) % 3]);
      if (ra != rb) parent[ra] = static_cast<std::uint32_t>(rb);
    }
  }
  std::unordered_map<std::size_t, std::pair<double, double>> body_volume_area;
  for (std::size_t f = 0; f < s.faces; ++f) {
    // Faces left at zero volume and zero area, the degenerate ones among them, stay out of the
    // bodies. If such a face's corners are not otherwise used, it would form a body of its own
    // that encloses nothing.
    if (face_volume_area[f].second == 0 && face_volume_area[f].first == 0) continue;
    auto& [volume, area] = body_volume_area[find_root(parent, mesh.indices[3 * f])];
    volume += face_volume_area[f].first;
    area += face_volume_area[f].second;
  }
  for (const auto& [root, va] : body_volume_area) s.flat_bodies += encloses_none(va.first, va.second);
  const EdgeTable edges(mesh);
  // Each edge is classified once, in order of precedence: an edge of one face is a boundary, an
  // edge of more than two faces is non-manifold, and a two-face edge that EdgeTable::closed
  // rejects is misoriented.
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) {
    if (uses.size() == 1)
      ++s.boundary_edges;
    else if (uses.size() > 2)
      ++s.non_manifold_edges;
    else if (!edges.closed(uses))
      ++s.misoriented_edges;
  });
  // A component is a root among the used vertices, so stray vertices add none.
  for (std::uint32_t v = 0; v < parent.size(); ++v)
    if (used[v] && find_root(parent, v) == v) ++s.components;
  return s;
}

// Welds a copy first, so faces that meet at equal positions but through separate indices share
// their edges; the caller's mesh is left untouched. The reason given is the first test that
// matches, in this order: no faces, every component flat, boundary edges, non-manifold edges,
// misoriented edges, zero-area faces, some flat bodies, and finally the volume case.
Closure closure_of(const Mesh& mesh) {
  Mesh welded;
  welded.positions = mesh.positions;
  welded.indices = mesh.indices;
  weld(welded);
  const MeshStats s = measure(welded);
  Closure c;
  c.closed = s.watertight();
  if (c.closed) return c;
  auto count = [](std::size_t n) { return std::to_string(n); };
  if (s.faces == 0)
    c.why = "模型没有三角面";
  else if (s.flat_bodies > 0 && s.flat_bodies == s.components)
    c.why = "模型为无厚度面片，无法封闭为实体";
  else if (s.boundary_edges > 0)
    c.why = "仍有 " + count(s.boundary_edges) + " 条边界边（孔洞未封闭）";
  else if (s.non_manifold_edges > 0)
    c.why = "有 " + count(s.non_manifold_edges) + " 条边被三个以上的面共用（非流形）";
  else if (s.misoriented_edges > 0)
    c.why = "有 " + count(s.misoriented_edges) + " 条边两侧的面朝向相反";
  else if (s.degenerate_faces + s.zero_area_faces > 0)
    c.why = "有 " + count(s.degenerate_faces + s.zero_area_faces) + " 个零面积三角面";
  else if (s.flat_bodies > 0)
    c.why = "有 " + count(s.flat_bodies) + " 个部分为无厚度面片，不围成体积";
  else
    c.why = "模型法线朝内，围成的体积为负";
  return c;
}

// Each distinct position receives the index that PositionWelder gives it. Vertices that no face
// uses never receive an index, so renumbering drops them.
void weld(Mesh& mesh) {
  if (mesh.positions.empty()) return;
  // Each vertex is hashed once, in the order the faces first use it, which is the order the
  // renumbered vertices take.
  std::vector<std::uint32_t> remap(mesh.vertex_count(), UINT32_MAX);
  std::vector<float> positions;
  positions.reserve(mesh.positions.size());
  PositionWelder welder(positions, mesh.vertex_count());
  for (std::uint32_t v : mesh.indices)
    if (remap[v] == UINT32_MAX) remap[v] = welder.index_of(&mesh.positions[3 * std::size_t(v)]);
  // Nothing to merge and no vertex unused: the mesh stays as it is rather than being renumbered.
  if (positions.size() == mesh.positions.size()) {
    for (float& x : mesh.positions)
      if (x == 0.0f) x = 0.0f;  // -0.0 and 0.0 are one position
    return;
  }
  // Every index is rewritten through remap, and positions then holds only what the welder
  // gathered.
  for (std::uint32_t& v : mesh.indices) v = remap[v];
  positions.shrink_to_fit();
  mesh.positions = std::move(positions);
}

// Zero-length edges are skipped. With no faces, or with only zero-length edges, the result stays
// INFINITY, which close_seams rejects.
double shortest_edge(const Mesh& mesh) {
  double shortest = INFINITY;
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    for (int k = 0; k < 3; ++k) {
      const Vec3 a = mesh.vertex(mesh.indices[3 * f + k]), b = mesh.vertex(mesh.indices[3 * f + (k + 1) % 3]);
      const double d =
          std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      if (d > 0) shortest = std::min(shortest, d);
    }
  return shortest;
}

namespace {

// For each vertex, the vertex it merges into (itself when none) under weld_within's rule.
std::vector<std::uint32_t> merge_targets(const Mesh& mesh, double distance, const std::vector<std::uint8_t>* candidates,
                                         std::size_t& merged) {
  // Kept vertices binned in cubes of side `distance`: a vertex's match lies in its own cube or a
  // neighbouring one.
  struct CellHash {
    // Multiplies each cube coordinate by its own large odd number and XORs the results. A
    // collision only costs extra comparisons, since the map still compares whole keys.
    std::size_t operator()(const std::array<std::int64_t, 3>& c) const {
      return std::size_t(c[0] * 73856093) ^ std::size_t(c[1] * 19349663) ^ std::size_t(c[2] * 83492791);
    }
  };
  std::unordered_map<std::array<std::int64_t, 3>, std::vector<std::uint32_t>, CellHash> cells;
  const double limit = distance * distance;
  std::vector<std::uint32_t> target(mesh.vertex_count());
  merged = 0;
  // Vertices are taken in index order, and each merges into the first kept vertex found within
  // `distance`, which is not necessarily the nearest. Only vertices that found no match are
  // binned, so every target keeps itself and no chain forms. Non-candidates are neither merged nor
  // binned, so nothing merges into them.
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    target[v] = v;
    if (candidates && !(*candidates)[v]) continue;
    const Vec3 p = mesh.vertex(v);
    const std::array<std::int64_t, 3> home = {std::int64_t(std::floor(p[0] / distance)),
                                              std::int64_t(std::floor(p[1] / distance)),
                                              std::int64_t(std::floor(p[2] / distance))};
    std::optional<std::uint32_t> match;
    // With cubes of side `distance`, a point within `distance` lies at most one cube away on each
    // axis, so the 27 cubes around home hold every possible match.
    for (std::int64_t dx = -1; dx <= 1 && !match; ++dx)
      for (std::int64_t dy = -1; dy <= 1 && !match; ++dy)
        for (std::int64_t dz = -1; dz <= 1 && !match; ++dz) {
          const auto found = cells.find({home[0] + dx, home[1] + dy, home[2] + dz});
          if (found == cells.end()) continue;
          for (std::uint32_t k : found->second) {
            const Vec3 q = mesh.vertex(k);
            if ((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]) <=
                limit) {
              match = k;
              break;
            }
          }
        }
    if (match) {
      target[v] = *match;
      ++merged;
    } else {
      cells[home].push_back(v);
    }
  }
  return target;
}

// The faces with their corners merged as `target` says, those left with a repeated corner dropped.
void merge_corners(Mesh& mesh, const std::vector<std::uint32_t>& target) {
  std::vector<std::uint32_t> indices;
  indices.reserve(mesh.indices.size());
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const std::uint32_t a = target[mesh.indices[3 * f]], b = target[mesh.indices[3 * f + 1]],
                        c = target[mesh.indices[3 * f + 2]];
    // A face that has two of its corners merged would repeat a corner, so it is left out.
    if (a != b && b != c && a != c) indices.insert(indices.end(), {a, b, c});
  }
  mesh.indices = std::move(indices);
  // compact drops the vertices that no remaining face uses and renumbers the rest, so the indices
  // in `target` no longer apply afterwards.
  compact(mesh);
}

struct EdgeFaults {
  std::size_t boundary = 0, non_manifold = 0, misoriented = 0;
};

// As measure() counts them; `on_boundary`, when given, marks the vertices of the boundary edges.
EdgeFaults edge_faults(const Mesh& mesh, std::vector<std::uint8_t>* on_boundary = nullptr) {
  EdgeFaults faults;
  const EdgeTable edges(mesh);
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) {
    if (uses.size() == 1) {
      ++faults.boundary;
      if (on_boundary) (*on_boundary)[edges.start_of(uses[0])] = (*on_boundary)[edges.end_of(uses[0])] = 1;
    } else if (uses.size() > 2) {
      ++faults.non_manifold;
    } else if (!edges.closed(uses)) {
      ++faults.misoriented;
    }
  });
  return faults;
}

}  // namespace

// Returns how many vertices merged. A non-positive or NaN distance, or an empty mesh, merges none.
// When candidates are given, only vertices whose flag is nonzero move or receive others.
std::size_t weld_within(Mesh& mesh, double distance, const std::vector<std::uint8_t>* candidates) {
  if (!(distance > 0) || mesh.positions.empty()) return 0;
  std::size_t merged = 0;
  const std::vector<std::uint32_t> target = merge_targets(mesh, distance, candidates, merged);
  if (merged) merge_corners(mesh, target);
  return merged;
}

std::size_t close_seams(Mesh& mesh) {
  // Corners closer than half an edge may be two of one face.
  constexpr double kShareOfShortestEdge = 0.4;
  // Only the corners of boundary edges: a slit between pieces is bounded by them on both sides.
  std::vector<std::uint8_t> on_boundary(mesh.vertex_count(), 0);
  const EdgeFaults before = edge_faults(mesh, &on_boundary);
  if (before.boundary == 0) return 0;
  // Example: a shortest edge of 2 mm gives a distance of 0.8 mm. Any two corners of one face lie
  // at least 2 mm apart, so they can never merge with each other.
  const double distance = kShareOfShortestEdge * shortest_edge(mesh);
  if (!(distance > 0) || !std::isfinite(distance)) return 0;
  std::size_t merged = 0;
  const std::vector<std::uint32_t> target = merge_targets(mesh, distance, &on_boundary, merged);
  if (merged == 0) return 0;
  // The merge is tried on a copy and kept only when it closes boundary edges, adds no non-manifold
  // or misoriented ones and loses no face. Otherwise the mesh stays as it was and 0 is returned.
  Mesh welded = mesh;
  merge_corners(welded, target);
  const EdgeFaults after = edge_faults(welded);
  if (!(after.boundary < before.boundary && after.non_manifold <= before.non_manifold &&
        after.misoriented <= before.misoriented && welded.face_count() == mesh.face_count()))
    return 0;
  mesh = std::move(welded);
  return merged;
}

namespace {

// A face by its corners, smallest first, with its winding's parity: the same triangle read either
// way round gets the same corners and opposite parities.
struct FaceKey {
  std::uint32_t a, b, c;
  bool even;
  std::uint32_t face;
  bool same_corners(const FaceKey& o) const { return a == o.a && b == o.b && c == o.c; }
  // The face index breaks ties, so the sort gives the same order on every run; parity is not part
  // of the order.
  bool operator<(const FaceKey& o) const { return std::tie(a, b, c, face) < std::tie(o.a, o.b, o.c, o.face); }
};

// Rotates the corners until the smallest leads, which keeps the winding; `even` records whether
// the two corners after it ascend. (5, 2, 7) becomes (2, 7, 5): corners 2, 5, 7, not even. The
// reversed (5, 7, 2) becomes (2, 5, 7), which is even.
FaceKey face_key(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t face) {
  while (a > b || a > c) {
    std::uint32_t t = a;
    a = b, b = c, c = t;
  }
  return {a, std::min(b, c), std::max(b, c), b < c, face};
}

}  // namespace

// Returns the number of faces removed: faces with a repeated corner index, surplus copies of one
// triangle, and pairs wound opposite ways.
std::size_t remove_degenerate_faces(Mesh& mesh) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  auto key_of = [&](std::uint32_t f) {
    return face_key(mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2], f);
  };
  auto degenerate = [&](std::uint32_t f) {
    const std::uint32_t* c = &mesh.indices[3 * f];
    return c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
  };
  // Faces bucketed by their smallest corner (a counting sort), then sorted within each small bucket:
  // faces on the same three corners lie side by side.
  std::vector<std::uint32_t> bucket_start(mesh.vertex_count() + 1, 0);
  for (std::uint32_t f = 0; f < faces; ++f)
    if (!degenerate(f)) ++bucket_start[key_of(f).a + 1];
  for (std::size_t v = 1; v < bucket_start.size(); ++v) bucket_start[v] += bucket_start[v - 1];
  std::vector<std::uint32_t> order(bucket_start.back());
  for (std::uint32_t f = 0; f < faces; ++f)
    if (!degenerate(f)) order[bucket_start[key_of(f).a]++] = f;
  for (std::size_t v = bucket_start.size() - 1; v > 0; --v) bucket_start[v] = bucket_start[v - 1];
  bucket_start[0] = 0;

  std::vector<std::uint8_t> keep(faces, 0);
  // One face of each pair that cancelled out, kept after all where the pairs were all its body had.
  std::vector<std::uint32_t> cancelled;
  for (std::size_t v = 0; v + 1 < bucket_start.size(); ++v) {
    const auto begin = order.begin() + bucket_start[v], end = order.begin() + bucket_start[v + 1];
    if (end - begin > 1) std::sort(begin, end, [&](std::uint32_t x, std::uint32_t y) { return key_of(x) < key_of(y); });
    for (auto i = begin; i != end;) {
      const FaceKey first = key_of(*i);
      auto j = i;
      int net = 0;
      // Example: three faces on corners {1, 4, 9}, two even and one odd, give net +1, and the
      // first even face stays. One even and one odd face give 0, and both go unless they are
      // restored below. Two even faces give +2 and one stays, so exact duplicates shrink to one.
      for (; j != end && key_of(*j).same_corners(first); ++j) net += key_of(*j).even ? 1 : -1;
      // One face per net winding survives; opposite pairs cancel out.
      if (net != 0) {
        for (auto k = i; k != j; ++k)
          if (key_of(*k).even == (net > 0)) {
            keep[*k] = 1;
            break;
          }
      } else {
        // The face recorded is the first in sort order, which is the lowest face index among those
        // on the same corners.
        cancelled.push_back(*i);
      }
      i = j;
    }
  }
  // A surface made only of back-to-back pairs (a sheet modelled double-sided) would vanish whole:
  // such a body keeps one face of each pair. A fin on a body with other faces goes.
  if (!cancelled.empty()) {
    // Bodies are labelled on the mesh before anything is removed. A body counts as kept once any
    // of its faces survives, and cancelled faces come back only in bodies that kept nothing.
    const std::vector<std::uint32_t> body = body_labels(mesh);
    std::vector<std::uint8_t> body_kept(mesh.vertex_count(), 0);
    for (std::uint32_t f = 0; f < faces; ++f)
      if (keep[f]) body_kept[body[mesh.indices[3 * f]]] = 1;
    for (std::uint32_t f : cancelled)
      if (!body_kept[body[mesh.indices[3 * f]]]) keep[f] = 1;
  }
  std::size_t kept = 0;
  for (std::uint32_t f = 0; f < faces; ++f)
    if (keep[f]) {
      // Kept faces are packed in place in their old order; positions stay, including any that no
      // face uses now.
      if (kept != f) std::copy_n(mesh.indices.begin() + 3 * f, 3, mesh.indices.begin() + 3 * kept);
      ++kept;
    }
  mesh.indices.resize(3 * kept);
  return faces - kept;
}

namespace {

// Whether the corners of a face lie on one line: exactly, as measure() counts faces without area.
bool flat_face(const Mesh& mesh, std::size_t f) {
  const std::uint32_t* c = &mesh.indices[3 * f];
  if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return false;
  const Vec3 n = face_cross(mesh, f);
  return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

}  // namespace

std::size_t remove_zero_area_faces(Mesh& mesh) {
  std::size_t removed = 0;
  // Each pass splits faces that no other split of the pass touches; a split can leave another flat
  // face behind where several corners line up.
  for (int pass = 0; pass < 16; ++pass) {
    std::vector<std::uint32_t> flat;
    for (std::size_t f = 0; f < mesh.face_count(); ++f)
      if (flat_face(mesh, f)) flat.push_back(static_cast<std::uint32_t>(f));
    if (flat.empty()) break;
    // The neighbours are computed once per pass; faces changed during the pass are held out by
    // `touched`, so the stale table is never followed into them.
    const auto across = face_neighbours(mesh);
    std::vector<std::uint8_t> touched(mesh.face_count(), 0), dead(mesh.face_count(), 0);
    std::vector<std::uint32_t> added;
    for (std::uint32_t f : flat) {
      if (touched[f]) continue;
      const std::uint32_t* c = &mesh.indices[3 * std::size_t(f)];
      // The middle corner: the one between the other two.
      int k = -1;
      for (int i = 0; i < 3 && k < 0; ++i) {
        const Vec3 m = mesh.vertex(c[i]), q = mesh.vertex(c[(i + 1) % 3]), r = mesh.vertex(c[(i + 2) % 3]);
        const double dot =
            (q[0] - m[0]) * (r[0] - m[0]) + (q[1] - m[1]) * (r[1] - m[1]) + (q[2] - m[2]) * (r[2] - m[2]);
        // A negative dot means that q and r lie on opposite sides of m, so m lies strictly between
        // them. When two corners share a position the dot is 0, no corner qualifies, and the face
        // is skipped.
        if (dot < 0) k = i;
      }
      if (k < 0) continue;
      const std::uint32_t m = c[k], q = c[(k + 1) % 3], r = c[(k + 2) % 3];
      // Edge slot k + 1 runs from c[k + 1] = q to c[k + 2] = r. The face across it must hold that
      // edge wound the other way, r to q.
      const int g = across[f][(k + 1) % 3];  // across the long edge q -> r
      if (g < 0 || touched[g]) continue;
      std::uint32_t* d = &mesh.indices[3 * std::size_t(g)];
      int at = -1;  // g runs r -> q from its corner `at`
      for (int i = 0; i < 3; ++i)
        if (d[i] == r && d[(i + 1) % 3] == q) at = i;
      if (at < 0) continue;
      const std::uint32_t x = d[(at + 2) % 3];
      // g (r, q, x) is split at m into (r, m, x), rewritten in place, and (m, q, x), appended. The
      // two new faces take over f's edges m–q and r–m in f's direction, so f's neighbours still
      // meet them wound oppositely. Example: q (0,0,0), m (1,0,0), r (2,0,0), x (1,1,0).
      d[0] = r, d[1] = m, d[2] = x;
      added.insert(added.end(), {m, q, x});
      dead[f] = 1;
      touched[f] = touched[g] = 1;
      ++removed;
    }
    if (added.empty()) break;
    std::size_t kept = 0;
    for (std::size_t f = 0; f < mesh.face_count(); ++f)
      if (!dead[f]) {
        if (kept != f) std::copy_n(mesh.indices.begin() + 3 * f, 3, mesh.indices.begin() + 3 * kept);
        ++kept;
      }
    mesh.indices.resize(3 * kept);
    mesh.indices.insert(mesh.indices.end(), added.begin(), added.end());
    // Where the flat face's far corner had only three faces, all nearly in one plane, a half of the
    // split comes back onto the third face turned round: the two cancel, and the corner is gone.
    remove_degenerate_faces(mesh);
  }
  // Counts the flat faces split away; faces that remove_degenerate_faces removes afterwards are
  // not counted.
  return removed;
}

// Renumbers vertices in the order the indices first use them and drops the rest, with positions
// following that order: indices (7, 3, 7, 9) become (0, 1, 0, 2).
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

// The vertices of the listed faces are renumbered by first use. When given, source_vertex maps
// each new vertex to its index in `mesh`. A face listed twice appears twice.
Mesh submesh(const Mesh& mesh, const std::vector<std::uint32_t>& faces, std::vector<std::uint32_t>* source_vertex) {
  Mesh out;
  std::unordered_map<std::uint32_t, std::uint32_t> local;
  std::vector<std::uint32_t> source;
  out.indices.reserve(3 * faces.size());
  for (std::uint32_t f : faces)
    for (int k = 0; k < 3; ++k) {
      std::uint32_t v = mesh.indices[3 * f + k];
      auto [it, added] = local.emplace(v, static_cast<std::uint32_t>(source.size()));
      if (added) {
        source.push_back(v);
        out.positions.insert(out.positions.end(), mesh.positions.begin() + 3 * v, mesh.positions.begin() + 3 * v + 3);
      }
      out.indices.push_back(it->second);
    }
  if (source_vertex) *source_vertex = std::move(source);
  return out;
}

// Entry [f][k] is the face across the edge from corner k to corner k + 1, or -1. Two corners are
// linked only when their edge is used by exactly two faces, so boundary edges and edges of three
// or more faces stay -1. Winding is not checked.
std::vector<std::array<int, 3>> face_neighbours(const Mesh& mesh) {
  const std::size_t faces = mesh.face_count();
  // Every edge as (low vertex, high vertex) with the corner it starts at; equal edges sort together.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
  edges.reserve(3 * faces);
  for (std::size_t f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) {
      std::uint64_t a = mesh.indices[3 * f + k], b = mesh.indices[3 * f + (k + 1) % 3];
      // The key puts the lower vertex in the high 32 bits, so edges (5, 2) and (2, 5) share a key.
      // The corner id 3f + k is decoded by / 3 and % 3.
      edges.emplace_back(std::min(a, b) << 32 | std::max(a, b), static_cast<std::uint32_t>(3 * f + k));
    }
  std::sort(edges.begin(), edges.end());
  std::vector<std::array<int, 3>> next(faces, {-1, -1, -1});
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i == 2) {
      std::uint32_t x = edges[i].second, y = edges[i + 1].second;
      next[x / 3][x % 3] = static_cast<int>(y / 3);
      next[y / 3][y % 3] = static_cast<int>(x / 3);
    }
    i = j;
  }
  return next;
}

// Sums each body's signed volume and area, then drops every face of each body that encloses_none
// judges flat. Positions are left in place. Returns the number of faces removed.
std::size_t remove_flat_bodies(Mesh& mesh) {
  const std::vector<std::uint32_t> label = body_labels(mesh);
  std::unordered_map<std::uint32_t, std::pair<double, double>> volume_area;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
               c = mesh.vertex(mesh.indices[3 * f + 2]);
    auto& [volume, area] = volume_area[label[mesh.indices[3 * f]]];
    volume +=
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
    area += face_area(mesh, f);
  }
  std::size_t kept = 0;
  const std::size_t faces = mesh.face_count();
  for (std::size_t f = 0; f < faces; ++f) {
    const auto& [volume, area] = volume_area[label[mesh.indices[3 * f]]];
    if (encloses_none(volume, area)) continue;
    if (kept != f) std::copy_n(mesh.indices.begin() + 3 * f, 3, mesh.indices.begin() + 3 * kept);
    ++kept;
  }
  mesh.indices.resize(3 * kept);
  return faces - kept;
}

// Corners, numbered 3f + k, are united when they hold the same vertex in two faces across a
// two-face edge. Each group is a fan of faces around the vertex, reachable without crossing a
// boundary or non-manifold edge. A vertex reached by several fans, such as the tips of two cones
// that touch, is split.
std::size_t split_non_manifold(Mesh& mesh) {
  const std::size_t corners = mesh.indices.size();
  const auto across = face_neighbours(mesh);
  // Corners around one vertex joined through the edges of exactly two faces: each group is a fan.
  std::vector<std::uint32_t> parent(corners);
  std::iota(parent.begin(), parent.end(), 0u);
  auto corner_at = [&](std::size_t face, std::uint32_t vertex) -> std::uint32_t {
    for (int k = 0; k < 3; ++k)
      if (mesh.indices[3 * face + k] == vertex) return static_cast<std::uint32_t>(3 * face + k);
    return UINT32_MAX;
  };
  for (std::size_t c = 0; c < corners; ++c) {
    const std::size_t f = c / 3;
    const int k = static_cast<int>(c % 3);
    const std::uint32_t v = mesh.indices[c];
    // The edges at this corner: its own (k to k + 1) and the one ending here (k + 2 to k).
    for (int edge : {k, (k + 2) % 3}) {
      const int g = across[f][edge];
      if (g < 0) continue;
      const std::uint32_t other = corner_at(static_cast<std::size_t>(g), v);
      if (other == UINT32_MAX) continue;
      const std::size_t a = find_root(parent, static_cast<std::uint32_t>(c)), b = find_root(parent, other);
      if (a != b) parent[a] = static_cast<std::uint32_t>(b);
    }
  }
  // The first fan of each vertex keeps it; every other fan gets a copy.
  std::vector<std::uint32_t> first_fan(mesh.vertex_count(), UINT32_MAX);
  std::unordered_map<std::uint32_t, std::uint32_t> copy_of_fan;
  const std::size_t before = mesh.vertex_count();
  for (std::size_t c = 0; c < corners; ++c) {
    const std::uint32_t v = mesh.indices[c],
                        fan = static_cast<std::uint32_t>(find_root(parent, static_cast<std::uint32_t>(c)));
    // The first fan met in corner order keeps the original vertex.
    if (first_fan[v] == UINT32_MAX) first_fan[v] = fan;
    if (first_fan[v] == fan) continue;
    // Each copy is appended at the vertex count current at that moment, so fans receive before,
    // before + 1 and so on in the order they are met; slot = index − before.
    auto [it, added] = copy_of_fan.emplace(fan, static_cast<std::uint32_t>(mesh.vertex_count()));
    if (added)
      mesh.positions.insert(mesh.positions.end(),
                            {mesh.positions[3 * std::size_t(v)], mesh.positions[3 * std::size_t(v) + 1],
                             mesh.positions[3 * std::size_t(v) + 2]});
  }
  if (copy_of_fan.empty()) return 0;
  // Each copy moves towards the centre of its fan's other corners.
  std::vector<double> centre(3 * copy_of_fan.size(), 0);
  std::vector<std::uint32_t> count(copy_of_fan.size(), 0);
  std::vector<std::uint32_t> renumbered = mesh.indices;
  for (std::size_t c = 0; c < corners; ++c) {
    auto it = copy_of_fan.find(static_cast<std::uint32_t>(find_root(parent, static_cast<std::uint32_t>(c))));
    if (it == copy_of_fan.end()) continue;
    renumbered[c] = it->second;
    const std::size_t slot = it->second - before, f = c / 3;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t w = mesh.indices[3 * f + k];
      if (w == mesh.indices[c]) continue;
      for (int axis = 0; axis < 3; ++axis) centre[3 * slot + axis] += mesh.positions[3 * std::size_t(w) + axis];
      ++count[slot];
    }
  }
  mesh.indices = std::move(renumbered);
  for (std::size_t slot = 0; slot < copy_of_fan.size(); ++slot) {
    if (count[slot] == 0) continue;
    for (int axis = 0; axis < 3; ++axis) {
      float& x = mesh.positions[3 * (before + slot) + axis];
      // Each copy moves 1% of the way to the centre: a copy at (0,0,0) whose centre is (10,0,0)
      // ends at (0.1,0,0). The function returns the number of copies, one per extra fan.
      x = static_cast<float>(x + 0.01 * (centre[3 * slot + axis] / count[slot] - x));
    }
  }
  return copy_of_fan.size();
}

// Works like face_neighbours, but an edge shared by more than two faces is resolved by pairing
// faces around it. Each face is linked to the first face beyond it on its back side, when that
// face picks it in return. Zero-length edges and faces left unpaired keep -1.
std::vector<std::array<int, 3>> solid_neighbours(const Mesh& mesh) {
  const std::size_t faces = mesh.face_count();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
  edges.reserve(3 * faces);
  for (std::size_t f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) {
      std::uint64_t a = mesh.indices[3 * f + k], b = mesh.indices[3 * f + (k + 1) % 3];
      edges.emplace_back(std::min(a, b) << 32 | std::max(a, b), static_cast<std::uint32_t>(3 * f + k));
    }
  std::sort(edges.begin(), edges.end());
  std::vector<std::array<int, 3>> next(faces, {-1, -1, -1});
  auto link = [&](std::uint32_t x, std::uint32_t y) {
    next[x / 3][x % 3] = static_cast<int>(y / 3);
    next[y / 3][y % 3] = static_cast<int>(x / 3);
  };
  struct Around {
    std::uint32_t corner;
    double angle;
    int turn;  // +1: the face's back (its solid) lies at larger angles
  };
  std::vector<Around> around;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    if (j - i == 2) {
      link(edges[i].second, edges[i + 1].second);
    } else if (j - i > 2) {
      const auto u = static_cast<std::uint32_t>(edges[i].first >> 32), v = static_cast<std::uint32_t>(edges[i].first);
      const Vec3 pu = mesh.vertex(u), pv = mesh.vertex(v);
      Vec3 axis{pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]};
      const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      if (length > 0) {
        for (double& x : axis) x /= length;
        // Two directions across the edge, square to it and to each other.
        Vec3 r0 = std::abs(axis[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        const double along = r0[0] * axis[0] + r0[1] * axis[1] + r0[2] * axis[2];
        for (int k = 0; k < 3; ++k) r0[k] -= along * axis[k];
        const double r0_length = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
        for (double& x : r0) x /= r0_length;
        const Vec3 r1{axis[1] * r0[2] - axis[2] * r0[1], axis[2] * r0[0] - axis[0] * r0[2],
                      axis[0] * r0[1] - axis[1] * r0[0]};
        around.clear();
        for (std::size_t k = i; k < j; ++k) {
          const std::uint32_t corner = edges[k].second, face = corner / 3;
          std::uint32_t far = mesh.indices[3 * face];
          for (int c = 0; c < 3; ++c)
            if (mesh.indices[3 * face + c] != u && mesh.indices[3 * face + c] != v) far = mesh.indices[3 * face + c];
          const Vec3 w = mesh.vertex(far);
          const Vec3 t{w[0] - pu[0], w[1] - pu[1], w[2] - pu[2]};
          const double x = t[0] * r0[0] + t[1] * r0[1] + t[2] * r0[2], y = t[0] * r1[0] + t[1] * r1[1] + t[2] * r1[2];
          // The far corner's angle around the edge, measured from r0 towards r1, in the range −π
          // to π.
          const double angle = std::atan2(y, x);
          // Turning towards larger angles moves along (-sin, cos) in (r0, r1); the face's back is
          // against its normal.
          const Vec3 n = face_cross(mesh, face);
          const double nx = n[0] * r0[0] + n[1] * r0[1] + n[2] * r0[2], ny = n[0] * r1[0] + n[1] * r1[1] + n[2] * r1[2];
          const double towards = -(-std::sin(angle) * nx + std::cos(angle) * ny);
          around.push_back({corner, angle, towards > 0 ? 1 : -1});
        }
        std::sort(around.begin(), around.end(), [](const Around& a, const Around& b) { return a.angle < b.angle; });
        const std::size_t n = around.size();
        // The first face strictly beyond each one in the direction of its back; back-to-back faces
        // at the same angle close nothing between them.
        auto partner = [&](std::size_t a) -> std::size_t {
          // Steps forward or backward according to turn, skipping faces within 1e-9 radians. When
          // every face lies at the same angle, the face is its own partner and stays unlinked.
          for (std::size_t step = 1; step < n; ++step) {
            const std::size_t b = around[a].turn > 0 ? (a + step) % n : (a + n - step) % n;
            double gap = around[b].angle - around[a].angle;
            if (around[a].turn < 0) gap = -gap;
            if (gap < 0) gap += 2 * M_PI;
            if (gap > 1e-9) return b;
          }
          return a;
        };
        for (std::size_t a = 0; a < n; ++a) {
          const std::size_t b = partner(a);
          // Links only mutual partners, each pair once. Example: two cubes sharing one edge have
          // faces at 0° and 90° (A, solid between) and at 180° and 270° (B). A's two faces pick
          // each other and so do B's, so each cube closes as if alone.
          if (b != a && a < b && partner(b) == a) link(around[a].corner, around[b].corner);
        }
      }
    }
    i = j;
  }
  return next;
}

// Bodies come in the order of their first face, and faces in index order within each body. Corner
// 0's label stands for the face, since all three corners share one label.
std::vector<std::vector<std::uint32_t>> faces_by_body(const Mesh& mesh) {
  std::vector<std::uint32_t> label = body_labels(mesh);
  std::unordered_map<std::uint32_t, std::size_t> body_of_label;
  std::vector<std::vector<std::uint32_t>> bodies;
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    auto [it, added] = body_of_label.emplace(label[mesh.indices[3 * f]], bodies.size());
    if (added) bodies.emplace_back();
    bodies[it->second].push_back(f);
  }
  return bodies;
}

// m is row-major, and each point becomes m·p + t, computed in double and stored as float. A
// negative determinant means a mirror, which would turn the faces inside out, so their winding is
// reversed to keep them facing outwards.
void transform(Mesh& mesh, const std::array<double, 9>& m, const Vec3& t) {
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    for (int r = 0; r < 3; ++r)
      mesh.positions[3 * i + r] =
          static_cast<float>(m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r]);
  }
  double det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det < 0) flip_faces(mesh);
}

// Scaling by (−1, 1, 1) has determinant −1, so the faces are flipped. Scaling by (−1, −1, 1) is a
// rotation and keeps them as they are.
void scale(Mesh& mesh, double sx, double sy, double sz) { transform(mesh, {sx, 0, 0, 0, sy, 0, 0, 0, sz}); }

void translate(Mesh& mesh, const Vec3& t) { transform(mesh, {1, 0, 0, 0, 1, 0, 0, 0, 1}, t); }

// Swapping corners 1 and 2 reverses the winding while corner 0 stays first.
void flip_faces(Mesh& mesh) {
  for (std::size_t f = 0; f < mesh.face_count(); ++f) std::swap(mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]);
}

double simplify(Mesh& mesh, std::size_t target_faces, double max_error) {
  // When the target is not below the current face count, or the mesh is empty, the mesh stays
  // unchanged and 0 is returned.
  if (target_faces >= mesh.face_count() || mesh.face_count() == 0) return 0;
  // meshopt_simplify writes no more indices than it reads, so a buffer the size of the input
  // suffices; `count` is the number of indices written.
  std::vector<std::uint32_t> out(mesh.indices.size());
  float error = 0;
  std::size_t count =
      meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(), mesh.positions.data(), mesh.vertex_count(),
                       3 * sizeof(float), target_faces * 3, static_cast<float>(max_error), 0, &error);
  out.resize(count);
  mesh.indices = std::move(out);
  // Collapsed faces are removed, and compact then drops the vertices that no face uses any more.
  remove_degenerate_faces(mesh);
  compact(mesh);
  return error;
}

// The rows give x' = s·x, y' = −s·z and z' = s·y, with s the file unit in millimetres. The glTF
// point (0, 1, 0) in metres (s = 1000) lands at (0, 0, 1000). The determinant is s³ > 0, so no
// flip occurs.
void gltf_to_print_frame(Mesh& mesh, double unit_to_mm) {
  // +90 degrees about X: glTF's up (+Y) becomes the printer's up (+Z).
  double s = unit_to_mm;
  transform(mesh, {s, 0, 0, 0, 0, -s, 0, s, 0});
}

// The inverse for metres: x' = x / 1000, y' = z / 1000, z' = −y / 1000, so (0, 0, 1000) returns to
// (0, 1, 0). The output is always in metres, as write_glb's "m" mark says.
void print_to_gltf_frame(Mesh& mesh) {
  double s = 0.001;
  transform(mesh, {s, 0, 0, 0, 0, s, 0, -s, 0});
}

// Rx·Ry·Rz applied to a column vector turns about Z first, then Y, then X. Entries under 1e-12 are
// set to 0, so that 90° gives exact zeros instead of cos's residue near 6e-17.
std::array<double, 9> rotation_xyz(double x_deg, double y_deg, double z_deg) {
  const double k = M_PI / 180.0;
  double cx = std::cos(x_deg * k), sx = std::sin(x_deg * k);
  double cy = std::cos(y_deg * k), sy = std::sin(y_deg * k);
  double cz = std::cos(z_deg * k), sz = std::sin(z_deg * k);
  auto clean = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
  std::array<double, 9> rx{1, 0, 0, 0, cx, -sx, 0, sx, cx};
  std::array<double, 9> ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  std::array<double, 9> rz{cz, -sz, 0, sz, cz, 0, 0, 0, 1};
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

// Two decimals with rounding: 3.14159 gives "3.14".
std::string format_mm(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace bridge
