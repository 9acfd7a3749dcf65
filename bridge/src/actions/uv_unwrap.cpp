// "uv_unwrap": texture coordinates for a model, by charts flattened with LSCM ("smart") or by box,
// cylinder or sphere projection, packed into the unit square and written as a GLB.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/rect_pack.hpp"
#include "geometry/uv_charts.hpp"
#include "geometry/uv_glb.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <numeric>

namespace bridge {
namespace {

// Above this many islands MaxRects gets slow (its free list grows with them); rows pack them.
constexpr std::size_t kMaxRectsIslands = 1500;
// Islands stand this many texels apart, and half of it from the texture's border.
constexpr double kPaddingTexels = 2;
// The coverage raster is never finer than this.
constexpr int kMaxCoverageRaster = 4096;

using Corners = std::vector<Uv>;  // one UV per face corner: 3 per face

struct Surface {
  Mesh mesh;
  std::vector<Vec3> normal;              // unit normal per face
  std::vector<double> area;              // per face
  std::vector<std::array<int, 3>> next;  // face across each edge (corner k to k+1); -1 at borders
};

Vec3 corner(const Mesh& m, std::size_t f, int k) { return m.vertex(m.indices[3 * f + k]); }

Surface surface_of(Mesh mesh) {
  Surface s;
  // Faces without area have no direction to project or flatten along.
  Bounds b = bounds_of(mesh);
  double tiny = std::pow(b.largest_side() * 1e-7, 2);
  std::vector<std::uint32_t> kept;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 n = face_cross(mesh, f);
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len / 2 > tiny)) continue;
    kept.insert(kept.end(), mesh.indices.begin() + 3 * f, mesh.indices.begin() + 3 * f + 3);
    s.normal.push_back({n[0] / len, n[1] / len, n[2] / len});
    s.area.push_back(len / 2);
  }
  mesh.indices = std::move(kept);
  compact(mesh);
  s.mesh = std::move(mesh);
  s.next = face_neighbours(s.mesh);
  return s;
}

// ---- Projections: a group per face and a UV per corner.

struct Projection {
  std::vector<int> group;
  Corners uv;
};

// The six sides of a box, each seen from outside (so no island is mirrored).
Projection box_projection(const Surface& s) {
  Projection p;
  const std::size_t faces = s.mesh.face_count();
  p.group.resize(faces);
  p.uv.resize(3 * faces);
  for (std::size_t f = 0; f < faces; ++f) {
    const Vec3& n = s.normal[f];
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(n[k]) > std::abs(n[axis])) axis = k;
    bool positive = n[axis] > 0;
    p.group[f] = 2 * axis + (positive ? 0 : 1);
    for (int k = 0; k < 3; ++k) {
      Vec3 q = corner(s.mesh, f, k);
      switch (p.group[f]) {
        case 0:
          p.uv[3 * f + k] = {q[1], q[2]};
          break;
        case 1:
          p.uv[3 * f + k] = {-q[1], q[2]};
          break;
        case 2:
          p.uv[3 * f + k] = {-q[0], q[2]};
          break;
        case 3:
          p.uv[3 * f + k] = {q[0], q[2]};
          break;
        case 4:
          p.uv[3 * f + k] = {q[0], q[1]};
          break;
        default:
          p.uv[3 * f + k] = {q[0], -q[1]};
          break;
      }
    }
  }
  return p;
}

// Angles around the vertical axis through `centre`, unwrapped within the face so that a face
// across the seam (at ±180°) is not stretched round the whole circle.
std::array<double, 3> face_angles(const Mesh& m, std::size_t f, const Vec3& centre) {
  std::array<double, 3> a{};
  std::array<bool, 3> on_axis{};
  for (int k = 0; k < 3; ++k) {
    Vec3 q = corner(m, f, k);
    double dx = q[0] - centre[0], dy = q[1] - centre[1];
    a[k] = std::atan2(dy, dx);
    on_axis[k] = std::hypot(dx, dy) < 1e-9;
  }
  double lo = INFINITY, hi = -INFINITY;
  for (int k = 0; k < 3; ++k)
    if (!on_axis[k]) lo = std::min(lo, a[k]), hi = std::max(hi, a[k]);
  if (hi - lo > M_PI)
    for (int k = 0; k < 3; ++k)
      if (!on_axis[k] && a[k] < 0) a[k] += 2 * M_PI;
  // A corner on the axis (a pole) takes the direction of the rest of its face.
  for (int k = 0; k < 3; ++k)
    if (on_axis[k]) {
      double sum = 0;
      int n = 0;
      for (int j = 0; j < 3; ++j)
        if (!on_axis[j]) sum += a[j], ++n;
      a[k] = n ? sum / n : 0;
    }
  return a;
}

Vec3 centre_of(const Mesh& m) {
  Bounds b = bounds_of(m);
  return {(b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2};
}

// Side unrolled around the vertical axis; faces steeper than 45° towards up or down are caps seen
// from above or below.
Projection cylinder_projection(const Surface& s) {
  Projection p;
  const std::size_t faces = s.mesh.face_count();
  p.group.resize(faces);
  p.uv.resize(3 * faces);
  Vec3 c = centre_of(s.mesh);
  double radius = 0;
  for (std::size_t v = 0; v < s.mesh.vertex_count(); ++v) {
    Vec3 q = s.mesh.vertex(v);
    radius += std::hypot(q[0] - c[0], q[1] - c[1]);
  }
  radius = std::max(radius / std::max<std::size_t>(1, s.mesh.vertex_count()), 1e-6);
  for (std::size_t f = 0; f < faces; ++f) {
    double nz = s.normal[f][2];
    if (std::abs(nz) > std::sqrt(0.5)) {
      p.group[f] = nz > 0 ? 1 : 2;
      for (int k = 0; k < 3; ++k) {
        Vec3 q = corner(s.mesh, f, k);
        p.uv[3 * f + k] = {q[0], nz > 0 ? q[1] : -q[1]};
      }
      continue;
    }
    p.group[f] = 0;
    auto a = face_angles(s.mesh, f, c);
    for (int k = 0; k < 3; ++k) p.uv[3 * f + k] = {a[k] * radius, corner(s.mesh, f, k)[2]};
  }
  return p;
}

// Longitude and latitude about the model's centre, in millimetres on the mean radius.
Projection sphere_projection(const Surface& s) {
  Projection p;
  const std::size_t faces = s.mesh.face_count();
  p.group.assign(faces, 0);
  p.uv.resize(3 * faces);
  Vec3 c = centre_of(s.mesh);
  double radius = 0;
  for (std::size_t v = 0; v < s.mesh.vertex_count(); ++v) {
    Vec3 q = s.mesh.vertex(v);
    radius += std::sqrt(std::pow(q[0] - c[0], 2) + std::pow(q[1] - c[1], 2) + std::pow(q[2] - c[2], 2));
  }
  radius = std::max(radius / std::max<std::size_t>(1, s.mesh.vertex_count()), 1e-6);
  for (std::size_t f = 0; f < faces; ++f) {
    auto a = face_angles(s.mesh, f, c);
    for (int k = 0; k < 3; ++k) {
      Vec3 q = corner(s.mesh, f, k);
      double d = std::sqrt(std::pow(q[0] - c[0], 2) + std::pow(q[1] - c[1], 2) + std::pow(q[2] - c[2], 2));
      double latitude = d > 0 ? std::asin(std::clamp((q[2] - c[2]) / d, -1.0, 1.0)) : 0;
      p.uv[3 * f + k] = {a[k] * radius, latitude * radius};
    }
  }
  return p;
}

// Islands of a projection: faces of one group joined where their shared corners got the same UV.
std::vector<std::vector<std::uint32_t>> projection_islands(const Surface& s, const Projection& p) {
  const std::size_t faces = s.mesh.face_count();
  std::vector<std::uint32_t> parent(faces);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto uv_of = [&](std::size_t f, std::uint32_t vertex) -> const Uv& {
    for (int k = 0; k < 3; ++k)
      if (s.mesh.indices[3 * f + k] == vertex) return p.uv[3 * f + k];
    return p.uv[3 * f];
  };
  auto same = [](const Uv& a, const Uv& b) { return std::abs(a[0] - b[0]) < 1e-6 && std::abs(a[1] - b[1]) < 1e-6; };
  for (std::size_t f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) {
      int g = s.next[f][k];
      if (g < 0 || static_cast<std::size_t>(g) < f || p.group[g] != p.group[f]) continue;
      std::uint32_t a = s.mesh.indices[3 * f + k], b = s.mesh.indices[3 * f + (k + 1) % 3];
      if (same(p.uv[3 * f + k], uv_of(g, a)) && same(p.uv[3 * f + (k + 1) % 3], uv_of(g, b)))
        parent[root(static_cast<std::uint32_t>(f))] = root(static_cast<std::uint32_t>(g));
    }
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_root;
  for (std::uint32_t f = 0; f < faces; ++f) by_root[root(f)].push_back(f);
  std::vector<std::vector<std::uint32_t>> islands;
  for (auto& [r, list] : by_root) islands.push_back(std::move(list));
  return islands;
}

// ---- Smart: charts grown by normal deviation, cut until each is a disc, flattened by LSCM.

// The seam tolerance (0.001 to 0.1) as the largest normal deviation within a chart: 10° at the
// strictest, 80° at the loosest, evenly on a logarithmic scale.
double max_deviation_rad(double tolerance) {
  double t = std::clamp((std::log10(tolerance) + 3) / 2, 0.0, 1.0);
  return 10 * std::pow(8.0, t) * M_PI / 180;
}

std::vector<std::vector<std::uint32_t>> grow_charts(const Surface& s, double max_angle) {
  const std::size_t faces = s.mesh.face_count();
  std::vector<std::uint32_t> order(faces);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return s.area[a] > s.area[b]; });
  std::vector<int> chart(faces, -1);
  std::vector<std::vector<std::uint32_t>> charts;
  const double min_dot = std::cos(max_angle);
  for (std::uint32_t seed : order) {
    if (chart[seed] >= 0) continue;
    int id = static_cast<int>(charts.size());
    charts.push_back({seed});
    chart[seed] = id;
    Vec3 sum{s.normal[seed][0] * s.area[seed], s.normal[seed][1] * s.area[seed], s.normal[seed][2] * s.area[seed]};
    std::deque<std::uint32_t> queue = {seed};
    while (!queue.empty()) {
      std::uint32_t f = queue.front();
      queue.pop_front();
      double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
      for (int g : s.next[f]) {
        if (g < 0 || chart[g] >= 0) continue;
        const Vec3& n = s.normal[g];
        if ((n[0] * sum[0] + n[1] * sum[1] + n[2] * sum[2]) < min_dot * len) continue;
        chart[g] = id;
        charts[id].push_back(static_cast<std::uint32_t>(g));
        for (int k = 0; k < 3; ++k) sum[k] += n[k] * s.area[g];
        queue.push_back(static_cast<std::uint32_t>(g));
      }
    }
  }
  return charts;
}

// Connected pieces of a set of faces.
std::vector<std::vector<std::uint32_t>> connected_pieces(const Surface& s, const std::vector<std::uint32_t>& faces) {
  std::map<std::uint32_t, int> seen;
  for (std::uint32_t f : faces) seen[f] = -1;
  std::vector<std::vector<std::uint32_t>> pieces;
  for (std::uint32_t f : faces) {
    if (seen[f] >= 0) continue;
    int id = static_cast<int>(pieces.size());
    pieces.push_back({});
    std::deque<std::uint32_t> queue = {f};
    seen[f] = id;
    while (!queue.empty()) {
      std::uint32_t x = queue.front();
      queue.pop_front();
      pieces[id].push_back(x);
      for (int g : s.next[x]) {
        if (g < 0) continue;
        auto it = seen.find(static_cast<std::uint32_t>(g));
        if (it == seen.end() || it->second >= 0) continue;
        it->second = id;
        queue.push_back(static_cast<std::uint32_t>(g));
      }
    }
  }
  return pieces;
}

// Halves of a chart across the plane through its middle, normal to its longest extent.
std::vector<std::vector<std::uint32_t>> halve(const Surface& s, const std::vector<std::uint32_t>& faces) {
  std::vector<Vec3> centroid(faces.size());
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      for (int j = 0; j < 3; ++j) sum += corner(s.mesh, faces[i], j)[k];
      centroid[i][k] = sum / 3;
      lo[k] = std::min(lo[k], centroid[i][k]);
      hi[k] = std::max(hi[k], centroid[i][k]);
    }
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  std::vector<double> values;
  for (const Vec3& c : centroid) values.push_back(c[axis]);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  double middle = values[values.size() / 2];
  std::vector<std::uint32_t> a, b;
  for (std::size_t i = 0; i < faces.size(); ++i) (centroid[i][axis] < middle ? a : b).push_back(faces[i]);
  if (a.empty() || b.empty()) {  // every centroid on the plane: split the list instead
    a.assign(faces.begin(), faces.begin() + static_cast<std::ptrdiff_t>(faces.size() / 2));
    b.assign(faces.begin() + static_cast<std::ptrdiff_t>(faces.size() / 2), faces.end());
  }
  std::vector<std::vector<std::uint32_t>> out;
  for (auto* half : {&a, &b})
    for (auto& piece : connected_pieces(s, *half)) out.push_back(std::move(piece));
  return out;
}

// A single triangle laid flat with its true edge lengths.
std::vector<Uv> flat_triangle(const Mesh& m) {
  Vec3 a = m.vertex(m.indices[0]), b = m.vertex(m.indices[1]), c = m.vertex(m.indices[2]);
  Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double lab = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
  double x = (ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2]) / lab;
  double y = std::sqrt(std::max(0.0, ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2] - x * x));
  std::vector<Uv> uv(m.vertex_count());
  uv[m.indices[0]] = {0, 0};
  uv[m.indices[1]] = {lab, 0};
  uv[m.indices[2]] = {x, y};
  return uv;
}

struct Island {
  std::vector<std::uint32_t> faces;
  Corners uv;  // 3 per face, in the island's own millimetre frame
};

// Flattens the chart, halving it until every piece is a disc that LSCM lays out without folds.
void flatten_chart(const Surface& s, std::vector<std::uint32_t> faces, std::vector<Island>& out, int depth = 0) {
  Mesh m = submesh(s.mesh, faces);
  std::optional<std::vector<Uv>> uv;
  if (faces.size() == 1)
    uv = flat_triangle(m);
  else if (depth < 40 && chart_shape(m) == ChartShape::Disc)
    uv = flatten_lscm(m);
  if (!uv) {
    for (auto& half : halve(s, faces)) flatten_chart(s, std::move(half), out, depth + 1);
    return;
  }
  // Conformal maps come at an arbitrary scale: bring the chart back to its true area.
  double area3 = 0, area2 = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    area3 += s.area[faces[i]];
    const Uv &a = (*uv)[m.indices[3 * i]], &b = (*uv)[m.indices[3 * i + 1]], &c = (*uv)[m.indices[3 * i + 2]];
    area2 += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
  }
  double k = area2 > 0 ? std::sqrt(area3 / area2) : 1;
  Island island;
  island.faces = std::move(faces);
  for (std::uint32_t index : m.indices) island.uv.push_back({(*uv)[index][0] * k, (*uv)[index][1] * k});
  out.push_back(std::move(island));
}

// ---- Packing

// Turns the island to its smallest bounding rectangle and moves it to the origin; its size.
PackRect normalise(Island& island) {
  std::vector<cv::Point2f> points;
  for (const Uv& p : island.uv) points.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]));
  cv::RotatedRect box = cv::minAreaRect(points);
  double a = -box.angle * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (Uv& p : island.uv) {
    p = {p[0] * ca - p[1] * sa, p[0] * sa + p[1] * ca};
    for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  }
  for (Uv& p : island.uv) p = {p[0] - lo[0], p[1] - lo[1]};
  return {hi[0] - lo[0], hi[1] - lo[1]};
}

struct Layout {
  double scale = 0;
  std::vector<Packed> placed;
};

std::vector<Packed> pack(const std::vector<PackRect>& sizes, double scale, double pad) {
  std::vector<PackRect> padded;
  for (const PackRect& r : sizes) padded.push_back({r.w * scale + pad, r.h * scale + pad});
  if (sizes.size() <= kMaxRectsIslands) {
    // Largest first, as MaxRects packs best; results back in island order.
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return padded[a].w * padded[a].h > padded[b].w * padded[b].h; });
    std::vector<PackRect> sorted;
    for (std::size_t i : order) sorted.push_back(padded[i]);
    auto result = pack_maxrects(1, 1, sorted, true);
    std::vector<Packed> out(sizes.size());
    for (std::size_t i = 0; i < order.size(); ++i) out[order[i]] = result[i];
    return out;
  }
  return pack_shelves(1, 1, padded);
}

// The largest common scale at which every island fits the unit square with its padding.
Layout pack_islands(const std::vector<PackRect>& sizes, double pad) {
  double area = 0;
  for (const PackRect& r : sizes) area += r.w * r.h;
  double lo = 0, hi = area > 0 ? 1 / std::sqrt(area) : 1;
  Layout best;
  for (int i = 0; i < 30; ++i) {
    double mid = (lo + hi) / 2;
    auto placed = pack(sizes, mid, pad);
    bool all = std::all_of(placed.begin(), placed.end(), [](const Packed& p) { return p.placed; });
    if (all)
      lo = mid, best = {mid, std::move(placed)};
    else
      hi = mid;
  }
  return best;
}

// Share of the texture's texels that some island covers.
double coverage_of(const Corners& uv, int texels) {
  int res = std::min(texels, kMaxCoverageRaster);
  cv::Mat raster = cv::Mat::zeros(res, res, CV_8U);
  const int shift = 4;
  for (std::size_t f = 0; f < uv.size() / 3; ++f) {
    cv::Point pts[3];
    for (int k = 0; k < 3; ++k)
      pts[k] = cv::Point(static_cast<int>(std::lround(uv[3 * f + k][0] * res * (1 << shift))),
                         static_cast<int>(std::lround(uv[3 * f + k][1] * res * (1 << shift))));
    cv::fillConvexPoly(raster, pts, 3, cv::Scalar(255), cv::LINE_8, shift);
  }
  return static_cast<double>(cv::countNonZero(raster)) / (static_cast<double>(res) * res);
}

}  // namespace

json run_uv_unwrap(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  const std::string method = choice(params, "method", "smart", {"smart", "box", "cylinder", "sphere"});
  const int texels = integer_in_range(params, "texel_density", 1024, 16, 16384);
  const double tolerance = number_in_range(params, "seam_tolerance", 0.01, 1e-4, 1);
  fs::path output =
      params.output_file(input, {.suffix = "_uv.glb", .writable = [](const std::string& ext) { return ext == "glb"; }});

  return with_geometry_errors([&]() -> json {
    events::progress(5, "读取模型");
    LoadedModel model = load_print_model(input);
    Surface s = surface_of(std::move(model.mesh));
    if (s.mesh.face_count() == 0) throw ActionError("EMPTY_MODEL", "模型没有可展开的有效三角面");

    std::vector<Island> islands;
    std::string engine;
    if (method == "smart") {
      double angle = max_deviation_rad(tolerance);
      events::progress(15, "按法线偏差划分图表");
      auto charts = grow_charts(s, angle);
      events::log("法线偏差上限 " + std::to_string(static_cast<int>(std::lround(angle * 180 / M_PI))) + "°：" +
                  std::to_string(charts.size()) + " 个图表");
      for (std::size_t i = 0; i < charts.size(); ++i) {
        if (i % 16 == 0)
          events::progress(20 + 50.0 * i / charts.size(), "LSCM 展平图表", static_cast<int>(i + 1),
                           static_cast<int>(charts.size()));
        flatten_chart(s, std::move(charts[i]), islands);
      }
      engine = "cgal-lscm";
    } else {
      events::progress(20, method == "box" ? "方体投影" : method == "cylinder" ? "圆柱投影" : "球体投影");
      Projection p = method == "box"        ? box_projection(s)
                     : method == "cylinder" ? cylinder_projection(s)
                                            : sphere_projection(s);
      for (auto& faces : projection_islands(s, p)) {
        Island island;
        for (std::uint32_t f : faces)
          for (int k = 0; k < 3; ++k) island.uv.push_back(p.uv[3 * f + k]);
        island.faces = std::move(faces);
        islands.push_back(std::move(island));
      }
      engine = "projection-" + method;
    }

    events::progress(75, "排布 UV 岛");
    std::vector<PackRect> sizes;
    for (Island& island : islands) sizes.push_back(normalise(island));
    const double pad = kPaddingTexels / texels;
    Layout layout = pack_islands(sizes, pad);
    if (layout.scale <= 0)
      throw ActionError("UV_PACK_FAILED", "UV 岛过多（" + std::to_string(islands.size()) + " 个），无法在 " +
                                              std::to_string(texels) + " 像素纹理上保持 2 像素间距");

    Corners uv(3 * s.mesh.face_count());
    std::vector<std::uint32_t> island_of(s.mesh.face_count());
    for (std::size_t i = 0; i < islands.size(); ++i) {
      const Packed& at = layout.placed[i];
      for (std::size_t j = 0; j < islands[i].faces.size(); ++j) {
        std::uint32_t f = islands[i].faces[j];
        island_of[f] = static_cast<std::uint32_t>(i);
        for (int k = 0; k < 3; ++k) {
          Uv p = islands[i].uv[3 * j + k];
          p = {p[0] * layout.scale, p[1] * layout.scale};
          // A quarter turn keeps the island's orientation (no mirroring).
          if (at.turned) p = {sizes[i].h * layout.scale - p[1], p[0]};
          uv[3 * f + k] = {at.x + pad / 2 + p[0], at.y + pad / 2 + p[1]};
        }
      }
    }
    double coverage = coverage_of(uv, texels);

    events::progress(90, "写出 GLB");
    write_uv_glb(s.mesh, uv, island_of, output);
    events::progress(100, "完成");
    return {{"output_path", path_text(output)},
            {"island_count", islands.size()},
            {"coverage", std::round(coverage * 10000) / 10000},
            {"engine", engine},
            {"elapsed", clock.seconds()}};
  });
}

}  // namespace bridge
