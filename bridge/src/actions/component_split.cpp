// "component_split": the parts of a model, as its connected bodies or, for a single body, as the
// segments of CGAL's shape-diameter segmentation, each with its own volume and face count.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_cgal.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/mesh_query.hpp"
#include "geometry/segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace bridge {
namespace {

// Segmentation casts 25 rays per face: above this many faces it runs on a simplified copy.
constexpr std::size_t kSegmentationFaces = 20000;
// Inside points sampled to share a body's volume out between its segments.
constexpr double kVolumeSamples = 200000;
// Bodies beyond this many are summed into one last entry.
constexpr std::size_t kMaxListed = 200;

// How finely one body is cut. More shape-diameter levels and less smoothing give more parts; past
// five levels CGAL's graph cut tends to merge everything again, so the finest setting stops there.
struct Fineness {
  std::size_t clusters;
  double smoothing;
  double min_share;  // segments with fewer of the faces join a neighbour
};

Fineness fineness(int sensitivity) {
  switch (sensitivity) {
    case 1:
      return {3, 0.5, 0.05};
    case 3:
      return {5, 0.1, 0.005};
    default:
      return {4, 0.3, 0.02};
  }
}

struct Part {
  std::size_t faces = 0;
  double volume_mm3 = 0;
};

// The enclosed volume of a piece, holes filled first when it is open.
double closed_volume(const Mesh& piece, bool* filled) {
  MeshStats stats = measure(piece);
  if (stats.watertight()) return std::abs(stats.signed_volume);
  Mesh copy = piece;
  make_watertight(copy);
  *filled = true;
  return std::abs(measure(copy).signed_volume);
}

// Segments with too few of the faces join, smallest first, the neighbour they share the longest
// border with, until every segment left is large enough (or only one is left).
void merge_small_segments(const Mesh& mesh, std::vector<std::size_t>& segment, double min_share) {
  auto neighbours = face_neighbours(mesh);
  std::map<std::size_t, std::size_t> size;
  std::map<std::size_t, std::map<std::size_t, std::size_t>> border;  // shared edges between segments
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    ++size[segment[f]];
    for (int g : neighbours[f])
      if (g >= 0 && segment[g] != segment[f]) ++border[segment[f]][segment[g]];
  }
  std::map<std::size_t, std::size_t> into;  // merged segment -> the one it joined
  const double min_faces = min_share * mesh.face_count();
  while (size.size() > 1) {
    auto smallest =
        std::min_element(size.begin(), size.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (smallest->second >= min_faces) break;
    const std::size_t from = smallest->first;
    auto& edges = border[from];
    if (edges.empty()) {  // an island touching nothing: keep it, look no further at it
      size.erase(from);
      continue;
    }
    const std::size_t to = std::max_element(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->first;
    size[to] += smallest->second;
    size.erase(from);
    for (auto [other, count] : edges) {
      border[other].erase(from);
      if (other == to) continue;
      border[to][other] += count;
      border[other][to] += count;
    }
    border[to].erase(from);
    border.erase(from);
    into[from] = to;
  }
  for (std::size_t& s : segment)
    while (into.count(s)) s = into[s];
}

// Shares of a closed body's volume by segment: points on a grid inside it, each counted for the
// segment of the nearest face.
std::vector<double> volume_shares(const Mesh& closed, const std::vector<std::size_t>& segment, std::size_t count) {
  MeshQuery query(closed);
  MeshStats stats = measure(closed);
  const Bounds& b = stats.bounds;
  // No finer than 400 steps along the longest side, whatever a thin body's volume suggests.
  const double step = std::max(std::cbrt(std::abs(stats.signed_volume) / kVolumeSamples), b.largest_side() / 400);
  std::vector<double> share(count, 0);
  if (!(step > 0) || query.empty()) return share;
  // Counted by integer: a step added to a coordinate far from the origin may not change it.
  auto steps_across = [&](double from, double to) { return static_cast<long>(std::ceil((to - from) / step - 0.5)); };
  double total = 0;
  const long columns = steps_across(b.min[0], b.max[0]), rows = steps_across(b.min[1], b.max[1]);
  for (long i = 0; i < columns; ++i)
    for (long j = 0; j < rows; ++j) {
      const double x = b.min[0] + (i + 0.5) * step, y = b.min[1] + (j + 0.5) * step;
      auto crossings = query.vertical_crossings(x, y);
      // Inside runs from each upward entry to the next exit.
      for (std::size_t c = 0; c + 1 < crossings.size(); ++c) {
        if (!crossings[c].facing_down || crossings[c + 1].facing_down) continue;
        const double z0 = crossings[c].z, z1 = crossings[c + 1].z;
        for (long k = 0, levels = steps_across(z0, z1); k < levels; ++k) {
          share[segment[query.closest_face({x, y, z0 + (k + 0.5) * step})]] += 1;
          total += 1;
        }
      }
    }
  if (total > 0) {
    for (double& s : share) s /= total;
    return share;
  }
  // No grid point fell inside (a body thinner than the grid): shares by surface area instead.
  for (std::size_t f = 0; f < closed.face_count(); ++f) {
    double area = face_area(closed, f);
    share[segment[f]] += area;
    total += area;
  }
  if (total > 0)
    for (double& s : share) s /= total;
  return share;
}

// One body cut into segments; faces and volumes per segment of the original faces.
std::vector<Part> segment_body(const Mesh& body, int sensitivity, bool* filled, bool* segmented) {
  Fineness f = fineness(sensitivity);
  Mesh closed = body;
  if (!measure(body).watertight()) {
    make_watertight(closed);
    *filled = true;
  }
  const double volume = std::abs(measure(closed).signed_volume);
  const Vec3 size = measure(closed).bounds.size();
  // A body without room inside (flat, a lone face) is one part: there is nothing to segment.
  *segmented = false;
  if (!(volume > 1e-6 * size[0] * size[1] * size[2]) || !(volume > 0)) return {{body.face_count(), volume}};
  Mesh work = closed;
  if (work.face_count() > kSegmentationFaces) {
    simplify(work, kSegmentationFaces, 0.01);
    events::log("模型较大：在简化到 " + std::to_string(work.face_count()) + " 面的副本上分割");
  }
  std::size_t count = 0;
  std::vector<std::size_t> segment = segment_by_shape_diameter(work, f.clusters, f.smoothing, &count);
  merge_small_segments(work, segment, f.min_share);
  // Ids after merging: 0, 1, ... in order of appearance.
  std::map<std::size_t, std::size_t> renumber;
  for (std::size_t& s : segment) s = renumber.emplace(s, renumber.size()).first->second;
  count = renumber.size();

  events::progress(75, "计算各部件体积");
  std::vector<double> share = volume_shares(work, segment, count);
  std::vector<Part> parts(count);
  for (std::size_t i = 0; i < count; ++i) parts[i].volume_mm3 = share[i] * volume;
  // The original faces take the segment of the nearest face of the copy that was segmented.
  MeshQuery query(work);
  if (query.empty()) return {{body.face_count(), volume}};
  // The parts are the segmentation's only from here on: it is the engine that made them.
  *segmented = true;
  for (std::size_t face = 0; face < body.face_count(); ++face) {
    Vec3 c{0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) c[j] += body.vertex(body.indices[3 * face + k])[j] / 3;
    ++parts[segment[query.closest_face(c)]].faces;
  }
  return parts;
}

}  // namespace

json run_component_split(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  const int sensitivity = integer_in_range(params, "sensitivity", 2, 1, 3);
  const double plane_angle = number_in_range(params, "splitPlaneAngle", 0, -360, 720);

  return with_geometry_errors([&]() -> json {
    events::progress(5, "读取模型");
    LoadedModel model = load_print_model(input);
    events::log("拆分平面角度（" + std::to_string(static_cast<int>(std::lround(plane_angle))) +
                "°）不影响按连通体与形状直径的拆分，已忽略");

    events::progress(20, "分析连通体");
    auto bodies = faces_by_body(model.mesh);
    std::vector<Part> parts;
    std::string engine;
    bool filled = false;
    if (bodies.size() > 1) {
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (i % 8 == 0) events::progress(20 + 60.0 * i / bodies.size(), "计算各连通体体积");
        Mesh piece = submesh(model.mesh, bodies[i]);
        parts.push_back({bodies[i].size(), closed_volume(piece, &filled)});
      }
      engine = "connected-components";
    } else {
      events::progress(30, "单一连通体：按形状直径分割（CGAL）");
      bool segmented = false;
      parts = segment_body(model.mesh, sensitivity, &filled, &segmented);
      engine = segmented ? "cgal-segmentation" : "connected-components";
    }
    if (filled) events::log("部分部件不封闭：体积按补洞后的封闭副本计算");

    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.volume_mm3 > b.volume_mm3; });
    if (parts.size() > kMaxListed) {
      Part rest;
      for (std::size_t i = kMaxListed - 1; i < parts.size(); ++i)
        rest.faces += parts[i].faces, rest.volume_mm3 += parts[i].volume_mm3;
      events::log("共 " + std::to_string(parts.size()) + " 个部件：最小的 " +
                  std::to_string(parts.size() - kMaxListed + 1) + " 个合为最后一项");
      parts.resize(kMaxListed - 1);
      parts.push_back(rest);
    }
    json components = json::array();
    for (std::size_t i = 0; i < parts.size(); ++i)
      components.push_back({{"id", "comp-" + std::to_string(i + 1)},
                            {"name", "组件 " + std::to_string(i + 1)},
                            {"volume", std::round(parts[i].volume_mm3) / 1000},
                            {"faces", parts[i].faces}});
    events::progress(100, "完成");
    return {{"components", components}, {"engine", engine}, {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge
