// Clean-up, hole filling and the self-intersection search and removal, with CGAL's exact
// predicates, hole triangulation and local remeshing.
#include "geometry/mesh_cgal.hpp"

#include "geometry/edge_table.hpp"
#include "geometry/face_grid.hpp"
#include "geometry/orientation.hpp"
#include "geometry/shape_guard.hpp"
#include "geometry/solid.hpp"
#include "geometry/surface_mesh.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_self_intersections.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

namespace bridge {
namespace {

using cgal::Kernel;
using cgal::Point;
using cgal::SurfaceMesh;
namespace PMP = CGAL::Polygon_mesh_processing;

// Self-intersection removal (CGAL's experimental local remeshing) takes seconds per tangle; with
// more crossing face pairs than this only the count is reported.
constexpr std::size_t kMaxIntersectionsForRemoval = 1000;
// Holes with more edges than this are filled without the cubic search fallback.
constexpr std::size_t kLargeHoleEdges = 1000;

struct Soup {
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
};

Soup to_soup(const Mesh& mesh) {
  Soup soup;
  soup.points.reserve(mesh.vertex_count());
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    Vec3 p = mesh.vertex(i);
    soup.points.emplace_back(p[0], p[1], p[2]);
  }
  soup.polygons.reserve(mesh.face_count());
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    soup.polygons.push_back({mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]});
  return soup;
}

// Merges duplicate vertices, drops degenerate and repeated faces (as far as `state` leaves them to
// do) and makes the winding consistent. `turned` starts here: faces dropped before it are not
// counted as reversed.
EdgeTable clean_and_wind(Mesh& mesh, MeshState state, OrientOutcome& outcome, TurnedFaces& turned) {
  if (state == MeshState::kRaw) {
    const std::size_t vertices_before = mesh.vertex_count();
    weld(mesh);
    outcome.merged_points = vertices_before - mesh.vertex_count();
  }
  if (state != MeshState::kClean) {
    // Before any hole is filled: the slits between pieces of a surface are no holes.
    outcome.merged_points += close_seams(mesh);
    outcome.removed_faces = remove_degenerate_faces(mesh);
    outcome.removed_faces += remove_zero_area_faces(mesh);
    if (outcome.removed_faces) compact(mesh);
  }
  turned.assign(mesh.face_count(), 0);
  EdgeTable edges(mesh);
  std::size_t inconsistent = make_winding_consistent(mesh, edges, turned);
  bool non_manifold = false;
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) { non_manifold |= uses.size() > 2; });
  outcome.split_non_manifold = non_manifold || inconsistent > 0;
  return edges;
}

std::size_t count_turned(const TurnedFaces& turned) {
  return static_cast<std::size_t>(std::count(turned.begin(), turned.end(), 1));
}

// Every edge has exactly two faces running it in opposite directions.
bool all_edges_closed(const Mesh& mesh, const EdgeTable& edges) {
  bool closed = mesh.face_count() > 0;
  edges.for_each_edge([&](std::span<const std::uint32_t> uses) { closed &= edges.closed(uses); });
  return closed;
}

// Closes one hole with triangles on its own corners (no new vertices), running its edges against
// the faces beside them. False when no triangulation was found.
bool fill_hole(Mesh& mesh, const HoleLoop& hole) {
  const std::vector<std::uint32_t>& v = hole.vertices;
  const std::size_t n = v.size();
  if (n < 3) return false;
  if (n == 3) {
    mesh.indices.insert(mesh.indices.end(), {v[0], v[1], v[2]});
    return true;
  }
  std::vector<Point> polyline, far;
  polyline.reserve(n);
  far.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Vec3 p = mesh.vertex(v[i]), q = mesh.vertex(hole.far_corners[i]);
    polyline.emplace_back(p[0], p[1], p[2]);
    far.emplace_back(q[0], q[1], q[2]);
  }
  std::vector<std::tuple<int, int, int>> patch;
  try {
    PMP::triangulate_hole_polyline(polyline, far, std::back_inserter(patch),
                                   CGAL::parameters::do_not_use_cubic_algorithm(n > kLargeHoleEdges));
  } catch (const std::exception&) {
    return false;
  }
  if (patch.empty()) return false;
  // The patch is wound one way throughout; it must run the loop's edges forwards.
  const int count = static_cast<int>(n);
  auto runs_loop_backwards = [&] {
    for (const auto& [a, b, c] : patch) {
      const int corner[3] = {a, b, c};
      for (int k = 0; k < 3; ++k) {
        int from = corner[k], to = corner[(k + 1) % 3];
        if ((from + 1) % count == to) return false;
        if ((to + 1) % count == from) return true;
      }
    }
    return false;
  };
  const bool reverse = runs_loop_backwards();
  for (const auto& [a, b, c] : patch) {
    std::uint32_t x = v[a], y = v[b], z = v[c];
    if (x == y || y == z || x == z) continue;
    if (reverse) std::swap(y, z);
    mesh.indices.insert(mesh.indices.end(), {x, y, z});
  }
  return true;
}

using FaceIndexPair = std::pair<std::uint32_t, std::uint32_t>;

// A face's plane in double arithmetic, for sure answers before the exact predicates. Differences of
// float coordinates are exact in double, so the only rounding is in the cross and dot products,
// which the bound covers many times over.
class QuickPlane {
 public:
  QuickPlane(const Mesh& mesh, const std::uint32_t* face)
      : positions_(mesh.positions.data()), a_(&mesh.positions[3 * face[0]]) {
    const float* b = &mesh.positions[3 * face[1]];
    const float* c = &mesh.positions[3 * face[2]];
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = double(b[k]) - a_[k], e2[k] = double(c[k]) - a_[k];
    for (int i = 0; i < 3; ++i) {
      int j = (i + 1) % 3, k = (i + 2) % 3;
      normal_[i] = e1[j] * e2[k] - e1[k] * e2[j];
      weight_[i] = 1e-14 * (std::abs(e1[j] * e2[k]) + std::abs(e1[k] * e2[j]) + std::abs(normal_[i]));
    }
  }

  // -1 or +1 when the vertex surely lies on that side, 0 when it is too close to the plane to tell.
  int side(std::uint32_t vertex) const {
    const float* p = positions_ + 3 * vertex;
    double s = 0, bound = 0;
    for (int i = 0; i < 3; ++i) {
      double w = double(p[i]) - a_[i];
      s += normal_[i] * w;
      bound += weight_[i] * std::abs(w);
    }
    return s > bound ? 1 : s < -bound ? -1 : 0;
  }

  // Whether all the vertices surely lie on one and the same side.
  bool all_on_one_side(std::initializer_list<std::uint32_t> vertices) const {
    int first = 0;
    for (std::uint32_t v : vertices) {
      int s = side(v);
      if (s == 0 || (first != 0 && s != first)) return false;
      first = s;
    }
    return true;
  }

 private:
  const float* positions_;
  const float* a_;
  double normal_[3], weight_[3];
};

// Whether two faces cross. Faces that share an edge cross only when they lie in one plane folded
// onto each other; faces that share a corner when the edge facing it on either passes through the
// other. A quick look at the planes settles nearly every pair before the exact predicates.
bool faces_cross(const Mesh& mesh, std::uint32_t f_index, const QuickPlane& f_plane, std::uint32_t g_index,
                 const QuickPlane& g_plane) {
  const std::uint32_t* f = &mesh.indices[3 * f_index];
  const std::uint32_t* g = &mesh.indices[3 * g_index];
  auto point = [&](std::uint32_t v) {
    return Point(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
  };
  int shared = 0, fi = 0, gi = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (f[i] == g[j]) ++shared, fi = i, gi = j;
  if (shared == 3) return false;  // the same face twice: left to the clean-up
  if (shared == 2) {
    int f_far = 0, g_far = 0;
    for (int i = 0; i < 3; ++i) {
      if (f[i] != g[0] && f[i] != g[1] && f[i] != g[2]) f_far = i;
      if (g[i] != f[0] && g[i] != f[1] && g[i] != f[2]) g_far = i;
    }
    if (f_plane.side(g[g_far]) != 0) return false;  // not in one plane
    Point u = point(f[(f_far + 1) % 3]), w = point(f[(f_far + 2) % 3]), a = point(f[f_far]), b = point(g[g_far]);
    return CGAL::coplanar(u, w, a, b) && CGAL::coplanar_orientation(u, w, a, b) == CGAL::POSITIVE;
  }
  if (shared == 1) {
    // Each face's far edge stays on one side of the other's plane: neither passes through the other.
    if (f_plane.all_on_one_side({g[(gi + 1) % 3], g[(gi + 2) % 3]}) &&
        g_plane.all_on_one_side({f[(fi + 1) % 3], f[(fi + 2) % 3]}))
      return false;
  } else if (f_plane.all_on_one_side({g[0], g[1], g[2]}) || g_plane.all_on_one_side({f[0], f[1], f[2]})) {
    return false;
  }
  Point fp[3] = {point(f[0]), point(f[1]), point(f[2])}, gp[3] = {point(g[0]), point(g[1]), point(g[2])};
  Kernel::Triangle_3 ft(fp[0], fp[1], fp[2]), gt(gp[0], gp[1], gp[2]);
  if (shared == 1)
    return CGAL::do_intersect(ft, Kernel::Segment_3(gp[(gi + 1) % 3], gp[(gi + 2) % 3])) ||
           CGAL::do_intersect(gt, Kernel::Segment_3(fp[(fi + 1) % 3], fp[(fi + 2) % 3]));
  return CGAL::do_intersect(ft, gt);
}

// Pairs of faces that cross each other, smaller face first, in order. Candidates are the faces
// sharing a cell of `grid` (the mesh's) whose boxes overlap; a pair is tested in one cell only, the
// one holding the lowest corner of the boxes' overlap. Cells are worked through in parallel.
std::vector<FaceIndexPair> intersecting_faces(const Mesh& mesh, const FaceGrid& grid) {
  const auto faces = static_cast<std::uint32_t>(mesh.face_count());
  // A face without area crosses nothing in a way a printer would mind.
  std::vector<std::uint8_t> flat(faces);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, faces, 4096), [&](const auto& range) {
    for (std::uint32_t f = range.begin(); f != range.end(); ++f) {
      const std::uint32_t* c = &mesh.indices[3 * f];
      auto point = [&](std::uint32_t v) {
        return Point(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
      };
      flat[f] = c[0] == c[1] || c[1] == c[2] || c[0] == c[2] || CGAL::collinear(point(c[0]), point(c[1]), point(c[2]));
    }
  });
  tbb::enumerable_thread_specific<std::vector<FaceIndexPair>> found;
  // Per face in a cell: its box, the cell where the box begins, its plane.
  struct SweepEntry {
    FaceBox box;
    std::uint32_t face;
    FaceGrid::Cell first_cell;
    QuickPlane plane;
  };
  tbb::enumerable_thread_specific<std::vector<SweepEntry>> scratch;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, grid.cell_count(), 64), [&](const auto& range) {
    std::vector<FaceIndexPair>& mine = found.local();
    std::vector<SweepEntry>& sweep = scratch.local();
    for (std::size_t cell = range.begin(); cell != range.end(); ++cell) {
      std::span<const std::uint32_t> in_cell = grid.faces_in(cell);
      if (in_cell.size() < 2) continue;
      sweep.clear();
      std::array<float, 3> low{}, high{};  // the range of the boxes' lowest corners
      for (std::uint32_t f : in_cell)
        if (!flat[f]) {
          const FaceBox box = grid.box(f);
          for (int k = 0; k < 3; ++k) {
            low[k] = sweep.empty() ? box.min[k] : std::min(low[k], box.min[k]);
            high[k] = sweep.empty() ? box.min[k] : std::max(high[k], box.min[k]);
          }
          sweep.push_back({box, f, grid.cell_of(box.min), QuickPlane(mesh, &mesh.indices[3 * f])});
        }
      // Sweep along the axis the boxes spread most along (within a cell the surface is nearly
      // flat, and across it all boxes overlap): only the faces whose boxes begin before one's box
      // ends can overlap it.
      const int axis = high[0] - low[0] >= high[1] - low[1] ? (high[0] - low[0] >= high[2] - low[2] ? 0 : 2)
                                                            : (high[1] - low[1] >= high[2] - low[2] ? 1 : 2);
      std::sort(sweep.begin(), sweep.end(),
                [axis](const SweepEntry& a, const SweepEntry& b) { return a.box.min[axis] < b.box.min[axis]; });
      for (std::size_t i = 0; i < sweep.size(); ++i) {
        const SweepEntry& f = sweep[i];
        for (std::size_t j = i + 1; j < sweep.size() && sweep[j].box.min[axis] <= f.box.max[axis]; ++j) {
          const SweepEntry& g = sweep[j];
          if (!f.box.overlaps(g.box)) continue;
          // The pair is tested in the cell holding the lowest corner of the boxes' overlap.
          FaceGrid::Cell lowest{std::max(f.first_cell[0], g.first_cell[0]), std::max(f.first_cell[1], g.first_cell[1]),
                                std::max(f.first_cell[2], g.first_cell[2])};
          if (grid.index(lowest) != cell) continue;
          if (faces_cross(mesh, f.face, f.plane, g.face, g.plane))
            mine.emplace_back(std::min(f.face, g.face), std::max(f.face, g.face));
        }
      }
    }
  });
  std::vector<FaceIndexPair> pairs;
  for (const auto& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// CGAL's local remeshing around the crossing faces, on a halfedge copy of the mesh. The mesh is
// replaced only by a watertight result with fewer crossings that is still the same model: the
// remeshing may drop whole parts it cannot untangle, so its box and volume are compared with the
// input's. Returns the crossing pairs left; `refused` says why a result was turned down.
std::size_t remove_self_intersections(Mesh& mesh, const std::vector<FaceIndexPair>& pairs, std::string& refused) {
  Soup soup = to_soup(mesh);
  SurfaceMesh sm;
  try {
    if (!PMP::is_polygon_soup_a_polygon_mesh(soup.polygons)) PMP::orient_polygon_soup(soup.points, soup.polygons);
    PMP::polygon_soup_to_polygon_mesh(soup.points, soup.polygons, sm);
  } catch (const std::exception&) {
    return pairs.size();
  }
  if (sm.number_of_faces() != mesh.face_count()) return pairs.size();
  // Seeded with the crossing faces, the remeshing stays local.
  std::set<SurfaceMesh::Face_index> involved;
  for (const auto& [f, g] : pairs) involved.insert({SurfaceMesh::Face_index(f), SurfaceMesh::Face_index(g)});
  try {
    PMP::experimental::remove_self_intersections(involved, sm);
  } catch (const std::exception&) {
    return pairs.size();
  }
  sm.collect_garbage();
  Mesh trial = cgal::from_surface_mesh(sm);
  weld(trial);
  remove_degenerate_faces(trial);
  remove_zero_area_faces(trial);
  compact(trial);
  if (!measure(trial).watertight()) return pairs.size();
  std::size_t left = intersecting_faces(trial, FaceGrid(trial)).size();
  if (left >= pairs.size()) return pairs.size();
  const ShapeCheck check = same_shape(mesh, trial);
  if (!check.kept) {
    refused = check.why;
    return pairs.size();
  }
  mesh = std::move(trial);
  return left;
}

// Face bodies as body_labels joins them, numbered from 0.
std::vector<std::uint32_t> body_of_faces(const Mesh& mesh, std::size_t* count) {
  const std::vector<std::uint32_t> label = body_labels(mesh);
  std::vector<std::uint32_t> number(mesh.vertex_count(), UINT32_MAX), body(mesh.face_count());
  std::uint32_t next = 0;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    std::uint32_t& n = number[label[mesh.indices[3 * f]]];
    if (n == UINT32_MAX) n = next++;
    body[f] = n;
  }
  *count = next;
  return body;
}

// Takes out the patches (faces from `first_patch` on) of every body that, closed by them, encloses
// no volume. Returns the bodies so reopened; `reopened_patch` marks their patch faces before removal.
std::size_t reopen_flat_bodies(Mesh& mesh, std::size_t first_patch, std::vector<std::uint8_t>& reopened_patch) {
  std::size_t bodies = 0;
  const std::vector<std::uint32_t> body = body_of_faces(mesh, &bodies);
  std::vector<double> volume(bodies, 0), area(bodies, 0);
  std::vector<std::uint8_t> patched(bodies, 0);
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
               c = mesh.vertex(mesh.indices[3 * f + 2]);
    volume[body[f]] +=
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
    area[body[f]] += face_area(mesh, f);
    if (f >= first_patch) patched[body[f]] = 1;
  }
  std::vector<std::uint8_t> flat(bodies, 0);
  std::size_t reopened = 0;
  for (std::size_t b = 0; b < bodies; ++b)
    if (patched[b] && encloses_none(volume[b], area[b])) flat[b] = 1, ++reopened;
  reopened_patch.assign(mesh.face_count() - first_patch, 0);
  if (reopened == 0) return 0;
  std::size_t kept = first_patch;
  for (std::size_t f = first_patch; f < mesh.face_count(); ++f) {
    if (flat[body[f]]) {
      reopened_patch[f - first_patch] = 1;
      continue;
    }
    std::copy_n(mesh.indices.begin() + 3 * f, 3, mesh.indices.begin() + 3 * kept);
    ++kept;
  }
  mesh.indices.resize(3 * kept);
  return reopened;
}

}  // namespace

OrientOutcome orient_outward(Mesh& mesh, MeshState state) {
  OrientOutcome outcome;
  TurnedFaces turned;
  EdgeTable edges = clean_and_wind(mesh, state, outcome, turned);
  orient_bodies_outward(mesh, edges, turned);
  outcome.reversed_faces = count_turned(turned);
  outcome.closed = all_edges_closed(mesh, edges);
  return outcome;
}

WatertightOutcome make_watertight(Mesh& mesh, MeshState state, bool measure_wall) {
  WatertightOutcome outcome;
  TurnedFaces turned;
  std::optional<EdgeTable> edges(clean_and_wind(mesh, state, outcome.cleanup, turned));

  std::size_t open_chains = 0;
  std::vector<HoleLoop> holes = hole_loops(mesh, *edges, open_chains);
  outcome.holes = holes.size() + open_chains;
  if (!holes.empty()) {
    edges.reset();  // the patches change the faces; its memory serves the next table
    const std::size_t first_patch = mesh.face_count();
    std::vector<std::size_t> patch_start;  // per filled hole, its first face
    for (const HoleLoop& hole : holes) {
      const std::size_t start = mesh.face_count();
      if (fill_hole(mesh, hole) && mesh.face_count() > start) patch_start.push_back(start);
    }
    std::vector<std::uint8_t> reopened;
    outcome.sheets = reopen_flat_bodies(mesh, first_patch, reopened);
    for (std::size_t start : patch_start) outcome.holes_filled += !reopened[start - first_patch];
    turned.resize(mesh.face_count(), 0);  // the patches are new, not reversed
    edges.emplace(mesh);
  }
  orient_bodies_outward(mesh, *edges, turned);
  outcome.cleanup.reversed_faces = count_turned(turned);

  outcome.closed = outcome.cleanup.closed = all_edges_closed(mesh, *edges);
  edges.reset();
  std::optional<FaceGrid> grid;
  if (outcome.closed) {
    outcome.self_intersections_checked = true;
    grid.emplace(mesh);
    std::vector<FaceIndexPair> pairs = intersecting_faces(mesh, *grid);
    outcome.self_intersections = pairs.size();
    // Crossings between two bodies are two sound solids pushed into one another: left to the
    // slicer, which unites them. Only a body crossing itself is remeshed.
    std::size_t bodies = 0;
    const std::vector<std::uint32_t> body = body_of_faces(mesh, &bodies);
    std::vector<FaceIndexPair> within;
    std::vector<std::uint8_t> overlapping(bodies, 0);
    for (const FaceIndexPair& pair : pairs) {
      if (body[pair.first] == body[pair.second])
        within.push_back(pair);
      else
        overlapping[body[pair.first]] = overlapping[body[pair.second]] = 1;
    }
    outcome.overlapping_bodies = static_cast<std::size_t>(std::count(overlapping.begin(), overlapping.end(), 1));
    outcome.self_intersections_within = outcome.self_intersections_left = within.size();
    if (!within.empty() && within.size() <= kMaxIntersectionsForRemoval) {
      grid.reset();  // the mesh may be replaced
      outcome.self_intersections_left = remove_self_intersections(mesh, within, outcome.removal_refused);
    }
  }
  if (measure_wall) {
    outcome.thinnest_wall = grid ? min_wall_thickness(mesh, *grid) : min_wall_thickness(mesh);
    outcome.wall_measured = true;
  }
  return outcome;
}

// The grid search that repair runs, which on a million faces takes a fraction of the time and
// memory of CGAL's halfedge copy and box tree. As CGAL's test does, a face without area counts as
// crossing.
bool self_intersects(const Mesh& mesh) {
  std::atomic<bool> flat_face{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mesh.face_count(), 4096), [&](const auto& range) {
    for (std::size_t f = range.begin(); f != range.end() && !flat_face; ++f) {
      const std::uint32_t* c = &mesh.indices[3 * f];
      auto point = [&](std::uint32_t v) {
        return Point(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
      };
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] || CGAL::collinear(point(c[0]), point(c[1]), point(c[2])))
        flat_face = true;
    }
  });
  return flat_face || !intersecting_faces(mesh, FaceGrid(mesh)).empty();
}

}  // namespace bridge
