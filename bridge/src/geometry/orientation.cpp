// Winding by spreading across shared edges, bodies turned by their volume and by how they nest,
// and hole loops traced along the edges that have one face.
#include "geometry/orientation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace bridge {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Looking for cavities compares every pair of closed bodies; past this many bodies each simply
// faces outwards by its own volume.
constexpr std::size_t kMaxBodiesForNesting = 10000;

void turn_face(Mesh& mesh, EdgeTable& edges, TurnedFaces& turned, std::uint32_t face) {
  edges.turn(mesh, face);
  turned[face] ^= 1;
}

bool has_repeated_corner(const Mesh& mesh, std::uint32_t f) {
  const std::uint32_t* c = &mesh.indices[3 * f];
  return c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
}

double signed_volume_of_face(const Mesh& mesh, std::size_t f) {
  Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
       c = mesh.vertex(mesh.indices[3 * f + 2]);
  return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
          a[2] * (b[0] * c[1] - b[1] * c[0])) /
         6.0;
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

enum class Crossing { kMiss, kHit, kUnsure };

// Whether the ray from `p` along `d` passes through the face; kUnsure when it comes too close to an
// edge or a corner (or runs in the face's plane) for the parity to be trusted.
Crossing ray_crosses(const Mesh& mesh, std::size_t f, const Vec3& p, const Vec3& d) {
  constexpr double eps = 1e-9;
  Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
       c = mesh.vertex(mesh.indices[3 * f + 2]);
  Vec3 e1 = sub(b, a), e2 = sub(c, a);
  Vec3 pv = cross(d, e2);
  double det = dot(e1, pv);
  double scale = std::sqrt(dot(e1, e1) * dot(e2, e2));
  if (scale == 0) return Crossing::kMiss;
  Vec3 tv = sub(p, a);
  if (std::abs(det) <= eps * scale) {
    Vec3 n = cross(e1, e2);
    double distance = std::abs(dot(tv, n)) / std::sqrt(dot(n, n));
    return distance <= eps * std::sqrt(scale) ? Crossing::kUnsure : Crossing::kMiss;
  }
  double u = dot(tv, pv) / det;
  Vec3 qv = cross(tv, e1);
  double v = dot(d, qv) / det;
  double t = dot(e2, qv) / det;
  double w = 1 - u - v;
  if (u < -eps || v < -eps || w < -eps || t < -eps) return Crossing::kMiss;
  if (u <= eps || v <= eps || w <= eps || t <= eps) return Crossing::kUnsure;
  return Crossing::kHit;
}

// Parity of a ray's crossings with the faces; a ray that grazes anything is cast again in
// another direction.
bool point_inside(const Mesh& mesh, const std::uint32_t* faces, std::size_t count, const Vec3& p) {
  static const std::array<Vec3, 5> directions = {{{0.5377, 0.6941, 0.4786},
                                                  {-0.3129, 0.8421, -0.4392},
                                                  {0.7719, -0.2283, 0.5934},
                                                  {-0.6082, -0.5163, 0.6029},
                                                  {0.1937, 0.3359, -0.9217}}};
  bool inside = false;
  for (const Vec3& d : directions) {
    bool unsure = false;
    inside = false;
    for (std::size_t i = 0; i < count && !unsure; ++i) {
      Crossing crossing = ray_crosses(mesh, faces[i], p, d);
      unsure = crossing == Crossing::kUnsure;
      if (crossing == Crossing::kHit) inside = !inside;
    }
    if (!unsure) break;
  }
  return inside;
}

}  // namespace

std::size_t make_winding_consistent(Mesh& mesh, EdgeTable& edges, TurnedFaces& turned) {
  auto count_inconsistent = [&] {
    std::size_t inconsistent = 0;
    edges.for_each_edge([&](std::span<const std::uint32_t> uses) {
      if (uses.size() == 2 && !edges.closed(uses)) ++inconsistent;
    });
    return inconsistent;
  };
  // Already consistent (a second pass, or a clean file): nothing would be turned.
  if (count_inconsistent() == 0) return 0;
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  std::vector<std::uint8_t> flip(faces, 0), seen(faces, 0);
  std::vector<std::uint32_t> stack, patch;
  patch.reserve(faces);  // one patch may hold every face: grown step by step, it would be copied again and again
  auto turn_patch = [&] {
    // Either choice makes the patch consistent: turn the fewer faces.
    std::size_t flipped = 0;
    for (std::uint32_t f : patch) flipped += flip[f];
    bool invert = 2 * flipped > patch.size();
    for (std::uint32_t f : patch)
      if (flip[f] != invert) turn_face(mesh, edges, turned, f);
  };
  for (std::uint32_t seed = 0; seed < faces; ++seed) {
    if (seen[seed] || has_repeated_corner(mesh, seed)) continue;
    seen[seed] = 1;
    stack.push_back(seed);
    patch.clear();
    while (!stack.empty()) {
      std::uint32_t g = stack.back();
      stack.pop_back();
      patch.push_back(g);
      for (std::uint32_t corner = 3 * g; corner < 3 * g + 3; ++corner) {
        std::span<const std::uint32_t> uses = edges.uses_of_edge_at(corner);
        if (uses.size() != 2) continue;  // a border, or an edge of three or more faces
        std::uint32_t other = uses[0] == corner ? uses[1] : uses[0];
        std::uint32_t h = other / 3;
        if (seen[h]) continue;
        seen[h] = 1;
        // The neighbour must run the edge against this face's direction once both turns are made.
        bool same_direction = edges.start_of(other) == edges.start_of(corner);
        flip[h] = same_direction != static_cast<bool>(flip[g]);
        stack.push_back(h);
      }
    }
    turn_patch();
  }
  return count_inconsistent();
}

void orient_bodies_outward(Mesh& mesh, EdgeTable& edges, TurnedFaces& turned) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  if (faces == 0) return;
  const std::vector<std::uint32_t> label = body_labels(mesh);
  std::vector<std::uint32_t> body_of_label(mesh.vertex_count(), kNone), body_of_face(faces);
  std::uint32_t bodies = 0;
  for (std::uint32_t f = 0; f < faces; ++f) {
    std::uint32_t& id = body_of_label[label[mesh.indices[3 * f]]];
    if (id == kNone) id = bodies++;
    body_of_face[f] = id;
  }

  struct Body {
    double volume = 0;
    Bounds bounds;
    bool closed = true;
    bool has_bounds = false;
  };
  std::vector<Body> body(bodies);
  std::vector<std::uint32_t> first_face(bodies + 1, 0), faces_by_body(faces);
  for (std::uint32_t f = 0; f < faces; ++f) {
    Body& b = body[body_of_face[f]];
    ++first_face[body_of_face[f] + 1];
    b.volume += signed_volume_of_face(mesh, f);
    for (int k = 0; k < 3; ++k) {
      Vec3 p = mesh.vertex(mesh.indices[3 * f + k]);
      if (!b.has_bounds) b.bounds.min = b.bounds.max = p, b.has_bounds = true;
      for (int axis = 0; axis < 3; ++axis) {
        b.bounds.min[axis] = std::min(b.bounds.min[axis], p[axis]);
        b.bounds.max[axis] = std::max(b.bounds.max[axis], p[axis]);
      }
    }
  }
  for (std::uint32_t i = 1; i <= bodies; ++i) first_face[i] += first_face[i - 1];
  {
    std::vector<std::uint32_t> fill(first_face.begin(), first_face.end() - 1);
    for (std::uint32_t f = 0; f < faces; ++f) faces_by_body[fill[body_of_face[f]]++] = f;
  }
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) {
    if (!edges.closed(uses))
      for (std::uint32_t corner : uses) body[body_of_face[corner / 3]].closed = false;
  });
  for (std::uint32_t f = 0; f < faces; ++f)
    if (has_repeated_corner(mesh, f)) body[body_of_face[f]].closed = false;

  std::vector<std::uint32_t> closed_bodies;
  for (std::uint32_t b = 0; b < bodies; ++b)
    if (body[b].closed) closed_bodies.push_back(b);
  auto encloses = [](const Bounds& outer, const Bounds& inner) {
    for (int axis = 0; axis < 3; ++axis)
      if (outer.min[axis] > inner.min[axis] || outer.max[axis] < inner.max[axis]) return false;
    return true;
  };

  std::vector<std::uint8_t> turn_body(bodies, 0);
  for (std::uint32_t b = 0; b < bodies; ++b) {
    bool cavity = false;
    if (body[b].closed && closed_bodies.size() > 1 && closed_bodies.size() <= kMaxBodiesForNesting) {
      const std::uint32_t probe_face = faces_by_body[first_face[b]];
      Vec3 a = mesh.vertex(mesh.indices[3 * probe_face]), c1 = mesh.vertex(mesh.indices[3 * probe_face + 1]),
           c2 = mesh.vertex(mesh.indices[3 * probe_face + 2]);
      Vec3 probe{(a[0] + c1[0] + c2[0]) / 3, (a[1] + c1[1] + c2[1]) / 3, (a[2] + c1[2] + c2[2]) / 3};
      for (std::uint32_t other : closed_bodies)
        if (other != b && encloses(body[other].bounds, body[b].bounds) &&
            point_inside(mesh, faces_by_body.data() + first_face[other], first_face[other + 1] - first_face[other],
                         probe))
          cavity = !cavity;
    }
    turn_body[b] = cavity ? body[b].volume > 0 : body[b].volume < 0;
  }
  for (std::uint32_t f = 0; f < faces; ++f)
    if (turn_body[body_of_face[f]]) turn_face(mesh, edges, turned, f);
}

std::vector<HoleLoop> hole_loops(const Mesh& mesh, const EdgeTable& edges, std::size_t& open_chains) {
  struct HoleEdge {
    std::uint32_t from, to, far;
  };
  // The face beside a hole runs the edge one way; the patch that closes the hole runs it the other.
  std::vector<HoleEdge> hole_edges;
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) {
    if (uses.size() == 1) hole_edges.push_back({edges.end_of(uses[0]), edges.start_of(uses[0]), edges.far_of(uses[0])});
  });

  std::vector<std::uint32_t> first_out(mesh.vertex_count() + 1, 0), out_edges(hole_edges.size());
  for (const HoleEdge& h : hole_edges) ++first_out[h.from + 1];
  for (std::size_t v = 1; v < first_out.size(); ++v) first_out[v] += first_out[v - 1];
  {
    std::vector<std::uint32_t> fill(first_out.begin(), first_out.end() - 1);
    for (std::uint32_t i = 0; i < hole_edges.size(); ++i) out_edges[fill[hole_edges[i].from]++] = i;
  }
  std::vector<std::uint8_t> used(hole_edges.size(), 0);
  auto next_unused_from = [&](std::uint32_t v) {
    for (std::uint32_t i = first_out[v]; i < first_out[v + 1]; ++i)
      if (!used[out_edges[i]]) return out_edges[i];
    return kNone;
  };

  std::vector<HoleLoop> loops;
  open_chains = 0;
  // Where each vertex stands on the path being traced: a path that comes back to one of its own
  // vertices (two holes meeting at a corner) closes a loop there.
  std::vector<std::uint32_t> position(mesh.vertex_count(), kNone);
  HoleLoop path;
  for (std::uint32_t start = 0; start < hole_edges.size(); ++start) {
    if (used[start]) continue;
    path.vertices.assign(1, hole_edges[start].from);
    path.far_corners.clear();
    position[hole_edges[start].from] = 0;
    std::uint32_t edge = start;
    while (true) {
      used[edge] = 1;
      path.far_corners.push_back(hole_edges[edge].far);
      std::uint32_t to = hole_edges[edge].to;
      if (position[to] != kNone) {
        std::uint32_t at = position[to];
        HoleLoop loop;
        loop.vertices.assign(path.vertices.begin() + at, path.vertices.end());
        loop.far_corners.assign(path.far_corners.begin() + at, path.far_corners.end());
        for (std::size_t i = at + 1; i < path.vertices.size(); ++i) position[path.vertices[i]] = kNone;
        path.vertices.resize(at + 1);
        path.far_corners.resize(at);
        loops.push_back(std::move(loop));
        if (at == 0) break;  // back where the path began
      } else {
        position[to] = static_cast<std::uint32_t>(path.vertices.size());
        path.vertices.push_back(to);
      }
      edge = next_unused_from(path.vertices.back());
      if (edge == kNone) {
        ++open_chains;
        break;
      }
    }
    for (std::uint32_t v : path.vertices) position[v] = kNone;
  }
  return loops;
}

}  // namespace bridge
