// "hollow": the inside of a solid carved out below a wall of the chosen thickness, with an infill
// lattice or pillars left standing in the cavity, or drain holes cut through the bottom wall.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/stopwatch.hpp"
#include "geometry/mesh_cgal.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/mesh_query.hpp"
#include "geometry/point_distance.hpp"
#include "geometry/print_geometry.hpp"
#include "geometry/shape_guard.hpp"
#include "geometry/solid.hpp"
#include "geometry/voxel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

namespace bridge {
namespace {

// Voxels across the wall: the inner offset is found to a quarter of the wall.
constexpr double kVoxelsPerWall = 4;
// Memory for what a run holds (level-set grid, lattice and cavity surface, result, distance tree),
// estimated before any of it exists; the rest of 2 GiB is the program's and the input's. Larger
// models get coarser voxels, which the log reports.
constexpr double kMemoryBudget = 1.25 * 1024 * 1024 * 1024;
// Bytes per active voxel while the level set is built and meshed (the float grid, and the index
// grid and intersection marks of the conversion).
constexpr double kBytesPerVoxel = 12;
// Bytes per triangle of a surface the run makes: OpenVDB's polygons, the mesh they become, the
// result that holds it, and the result's edge table when it is measured.
constexpr double kBytesPerTriangle = 90;
// Bytes per triangle of a distance tree (CGAL's AABB tree with its primitives), as measured.
constexpr double kBytesPerTreeFace = 400;
// Input area closer than this to the result counts as kept.
constexpr double kCoverageMm = 0.05;
constexpr std::size_t kDeviationSamples = 20000;
// Thinnest lattice member worth printing on an FDM machine.
constexpr double kMinMemberMm = 0.8;
// Walls across the model's largest side beyond which no voxel grid can hold it.
constexpr double kMaxWallsAcross = 1 << 22;

double round_to(double v, int digits) {
  double k = std::pow(10.0, digits);
  return std::round(v * k) / k;
}

std::string mm_text(double v, int digits = 1) {
  if (std::abs(v) < 0.5 * std::pow(10.0, -digits)) v = 0;  // no "-0.0"
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

struct Settings {
  std::string strategy;
  double wall = 2;
  std::string format;
  double infill_density = 0.15;
  std::string infill_pattern = "gyroid";
  double hole_diameter = 5;
  int hole_count = 4;
  double support_density = 0.3;
};

Settings read_settings(const Params& params) {
  Settings s;
  s.strategy = choice(params, "strategy", "shell", {"shell", "infill", "drain_holes", "support"});
  s.wall = number_in_range(params, "wall_thickness", 2, 0.2, 50);
  s.format = choice(params, "output_format", "stl", {"stl", "obj", "glb"});
  s.infill_density = number_in_range(params, "infill_density", 0.15, 0.01, 0.95);
  s.infill_pattern = choice(params, "infill_pattern", "gyroid", {"gyroid", "grid", "honeycomb", "cubic"});
  s.hole_diameter = number_in_range(params, "drain_hole_diameter", 5, 0.5, 50);
  s.hole_count = integer_in_range(params, "drain_hole_count", 4, 1, 64);
  s.support_density = number_in_range(params, "inner_support_density", 0.3, 0.05, 0.95);
  return s;
}

// ---- Structures: periodic fields with period 1, scaled to the chosen period. Each gives a
// distance-like value (in periods) from the structure's skeleton; the structure is where it is
// below a threshold.

double to_cell(double v) { return std::abs(v - std::round(v)); }

double gyroid_unit(const Vec3& p) {
  const double k = 2 * M_PI;
  double x = k * p[0], y = k * p[1], z = k * p[2];
  double g = std::sin(x) * std::cos(y) + std::sin(y) * std::cos(z) + std::sin(z) * std::cos(x);
  // |g| over its typical gradient length: close to the distance from the gyroid surface.
  return std::abs(g) / (k * 1.2);
}

double grid_unit(const Vec3& p) { return std::min(to_cell(p[0]), to_cell(p[1])); }

// Vertical hexagonal cells one period across the flats: distance to the nearest cell wall.
double honeycomb_unit(const Vec3& p) {
  const double row = std::sqrt(3.0);
  auto nearest = [&](double ox, double oy) {
    double cx = std::round((p[0] - ox)) + ox, cy = std::round((p[1] - oy) / row) * row + oy;
    return std::array<double, 2>{p[0] - cx, p[1] - cy};
  };
  auto a = nearest(0, 0), b = nearest(0.5, row / 2);
  auto d = a[0] * a[0] + a[1] * a[1] <= b[0] * b[0] + b[1] * b[1] ? a : b;
  double hex = 0;
  for (double angle : {0.0, M_PI / 3, 2 * M_PI / 3})
    hex = std::max(hex, std::abs(d[0] * std::cos(angle) + d[1] * std::sin(angle)));
  return 0.5 - hex;
}

// Struts along the edges of cubic cells.
double cubic_unit(const Vec3& p) {
  double dx = to_cell(p[0]), dy = to_cell(p[1]), dz = to_cell(p[2]);
  return std::min({std::hypot(dy, dz), std::hypot(dx, dz), std::hypot(dx, dy)});
}

using UnitField = double (*)(const Vec3&);

struct Pattern {
  const char* key;
  const char* label;
  UnitField field;
};

const Pattern kPatterns[] = {
    {"gyroid", "螺旋 (Gyroid)", gyroid_unit},
    {"grid", "网格 (Grid)", grid_unit},
    {"honeycomb", "蜂窝 (Honeycomb)", honeycomb_unit},
    {"cubic", "立方 (Cubic)", cubic_unit},
};

// The threshold below which the share `fraction` of space lies: the field's quantile over many
// points of a few periods.
double threshold_for(UnitField field, double fraction) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 6);
  std::vector<double> values(200000);
  for (double& v : values) v = field({u(rng), u(rng), u(rng)});
  auto nth = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

struct Structure {
  StructureField field;
  std::string note;
};

Structure infill_structure(const Settings& s, double voxel, const Bounds& inner, const Vec3& origin) {
  const Pattern* pattern = &kPatterns[0];
  for (const Pattern& p : kPatterns)
    if (s.infill_pattern == p.key) pattern = &p;
  double t1 = threshold_for(pattern->field, s.infill_density);
  // Members as thick as printable and resolvable; the period follows from the density, within
  // what fits the cavity a few times over.
  double member = std::max(2.5 * voxel, kMinMemberMm);
  Vec3 size = inner.size();
  double room = std::min({size[0], size[1], size[2]});
  // With voxels coarsened for a large model the least period can pass the cavity's room: the
  // bounds stay in order, the least one winning.
  const double least = std::max(6 * voxel, 2.0);
  double period = std::clamp(member / (2 * t1), least, std::max({8.0, room / 2, least}));
  double threshold = t1 * period;
  UnitField unit = pattern->field;
  Structure st;
  st.field = [unit, period, threshold, origin](const Vec3& p) {
    Vec3 q{(p[0] - origin[0]) / period, (p[1] - origin[1]) / period, (p[2] - origin[2]) / period};
    return unit(q) * period - threshold;
  };
  st.note = std::string(pattern->label) + " 填充：周期 " + mm_text(period) + " mm，构件厚约 " + mm_text(2 * threshold) +
            " mm";
  return st;
}

struct Pillars {
  double diameter, spacing;
};

// Pillar size from the wall, spacing from the density: sparse pillars stand about 4.6 diameters
// apart, dense ones 1.8.
Pillars pillar_layout(const Settings& s) {
  double d = std::clamp(1.5 * s.wall, 1.5, 8.0);
  return {d, d * (1 + 4 * (1 - s.support_density))};
}

Structure pillar_structure(const Pillars& pillars, const Vec3& origin) {
  Structure st;
  double spacing = pillars.spacing, radius = pillars.diameter / 2;
  st.field = [spacing, radius, origin](const Vec3& p) {
    double dx = to_cell((p[0] - origin[0]) / spacing) * spacing, dy = to_cell((p[1] - origin[1]) / spacing) * spacing;
    return std::hypot(dx, dy) - radius;
  };
  return st;
}

// Pillars whose axis crosses the cavity: those that really stand.
int standing_pillars(const Pillars& pillars, const Vec3& origin, const Bounds& inner, const MeshQuery& cavity) {
  int count = 0;
  double s = pillars.spacing;
  for (double x = origin[0] + std::floor((inner.min[0] - origin[0]) / s) * s; x <= inner.max[0]; x += s)
    for (double y = origin[1] + std::floor((inner.min[1] - origin[1]) / s) * s; y <= inner.max[1]; y += s) {
      // The pillar itself is solid: look just beside it, where the cavity is.
      double r = pillars.diameter / 2 + 0.1 * s;
      if (!cavity.vertical_crossings(x + r, y).empty()) ++count;
    }
  return count;
}

// ---- Drain holes

Mesh cylinder(double x, double y, double z0, double z1, double radius, int segments = 32) {
  Mesh m;
  for (double z : {z0, z1})
    for (int i = 0; i < segments; ++i) {
      double a = 2 * M_PI * i / segments;
      m.positions.insert(m.positions.end(), {static_cast<float>(x + radius * std::cos(a)),
                                             static_cast<float>(y + radius * std::sin(a)), static_cast<float>(z)});
    }
  auto bottom_centre = static_cast<std::uint32_t>(m.vertex_count());
  m.positions.insert(m.positions.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z0)});
  m.positions.insert(m.positions.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z1)});
  const auto n = static_cast<std::uint32_t>(segments);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t j = (i + 1) % n;
    m.indices.insert(m.indices.end(), {i, j, n + j, i, n + j, n + i});                          // side
    m.indices.insert(m.indices.end(), {bottom_centre, j, i, bottom_centre + 1, n + i, n + j});  // caps
  }
  return m;
}

void append(Mesh& to, const Mesh& from) {
  auto base = static_cast<std::uint32_t>(to.vertex_count());
  to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
  for (std::uint32_t i : from.indices) to.indices.push_back(base + i);
}

struct HoleSite {
  double x, y;
  double bottom;   // outer surface below the cavity
  double floor;    // cavity floor
  double ceiling;  // cavity top above the floor
};

// Where the vertical line meets the outside first and the cavity right after it: the bottom wall.
std::optional<HoleSite> site_at(double x, double y, const MeshQuery& solid, const MeshQuery& cavity, double wall) {
  auto outer = solid.vertical_crossings(x, y);
  auto inner = cavity.vertical_crossings(x, y);
  if (outer.empty() || inner.size() < 2 || !outer.front().facing_down || !inner.front().facing_down)
    return std::nullopt;
  HoleSite s{x, y, outer.front().z, inner[0].z, inner[1].z};
  if (s.floor <= s.bottom || s.floor - s.bottom > 3 * wall) return std::nullopt;
  return s;
}

// Hole positions on the lowest part of the cavity floor, spread as far apart as possible.
std::vector<HoleSite> hole_sites(const Settings& s, const Bounds& inner, const MeshQuery& solid,
                                 const MeshQuery& cavity) {
  // Candidates a radius apart, but no more than 200 along a side of the floor.
  const Vec3 extent = inner.size();
  const double r = s.hole_diameter / 2, step = std::max({r, 0.25, extent[0] / 200, extent[1] / 200});
  std::vector<HoleSite> valid;
  for (double x = inner.min[0] + r; x <= inner.max[0] - r; x += step)
    for (double y = inner.min[1] + r; y <= inner.max[1] - r; y += step) {
      auto centre = site_at(x, y, solid, cavity, s.wall);
      if (!centre) continue;
      HoleSite site = *centre;
      bool whole = true;
      // The whole opening, with a margin, must sit under the cavity.
      for (int k = 0; k < 8 && whole; ++k) {
        double a = M_PI / 4 * k, rr = r + 0.25 * s.wall;
        auto rim = site_at(x + rr * std::cos(a), y + rr * std::sin(a), solid, cavity, s.wall);
        whole = rim.has_value();
        if (rim) {
          site.bottom = std::min(site.bottom, rim->bottom);
          site.floor = std::max(site.floor, rim->floor);
          site.ceiling = std::min(site.ceiling, rim->ceiling);
        }
      }
      if (whole && site.ceiling - site.floor > 2 * s.wall) valid.push_back(site);
    }
  if (valid.empty()) return {};
  std::sort(valid.begin(), valid.end(), [](const HoleSite& a, const HoleSite& b) { return a.bottom < b.bottom; });
  const double low = valid.front().bottom + std::max(s.hole_diameter, 2 * s.wall);
  const double min_gap = s.hole_diameter + 2 * s.wall;
  std::vector<HoleSite> chosen;
  // Farthest-point choice, first among the lowest sites, then anywhere on the floor.
  for (bool only_low : {true, false}) {
    while (static_cast<int>(chosen.size()) < s.hole_count) {
      double cx = 0, cy = 0;
      for (const HoleSite& v : valid) cx += v.x, cy += v.y;
      cx /= valid.size(), cy /= valid.size();
      const HoleSite* best = nullptr;
      double best_gap = -1;
      for (const HoleSite& v : valid) {
        if (only_low && v.bottom > low) continue;
        double gap = chosen.empty() ? std::hypot(v.x - cx, v.y - cy) : INFINITY;
        for (const HoleSite& c : chosen) gap = std::min(gap, std::hypot(v.x - c.x, v.y - c.y));
        if (!chosen.empty() && gap < min_gap) continue;
        if (gap > best_gap) best_gap = gap, best = &v;
      }
      if (!best) break;
      chosen.push_back(*best);
    }
  }
  return chosen;
}

// ---- Memory

// Area of the structure's surface per volume of cavity (mm²/mm³): a test line crosses a surface
// of area density S about S / 2 times per millimetre.
double area_density(const StructureField& field, const Bounds& inner, double step) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  double crossings = 0, length = 0;
  for (int line = 0; line < 96; ++line) {
    const int axis = line % 3;
    Vec3 p;
    for (int k = 0; k < 3; ++k) p[k] = inner.min[k] + u(rng) * (inner.max[k] - inner.min[k]);
    const double span = inner.max[axis] - inner.min[axis];
    const int samples = static_cast<int>(std::min(4000.0, std::ceil(span / step)));
    if (samples < 2) continue;
    bool inside = false;
    for (int i = 0; i <= samples; ++i) {
      p[axis] = inner.min[axis] + span * i / samples;
      const bool now = field(p) < 0;
      if (i > 0 && now != inside) ++crossings;
      inside = now;
    }
    length += span;
  }
  return length > 0 ? 2 * crossings / length : 0;
}

// What a run holds at its peak when it meshes at a given voxel, in bytes.
struct MemoryNeed {
  double grid = 0, surfaces = 0, tree = 0;
  double total() const { return grid + surfaces + tree; }
};

// An amount of memory with its unit: GB from 0.1 GB up, MB below, so a small need never reads 0.
std::string memory_text(double bytes) {
  const double mb = bytes / (1024.0 * 1024);
  const double gb = mb / 1024;
  if (gb >= 1e6) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g GB", gb);
    return buf;
  }
  if (gb >= 0.1) return mm_text(gb, 1) + " GB";
  if (mb >= 0.1) return mm_text(mb, 1) + " MB";
  return "<0.1 MB";
}

// ---- Figures

struct Deviation {
  double mean = 0, p99 = 0, coverage = 1;
};

// Distances from points spread evenly (by area) over the first `from_faces` faces of `from` to the
// nearest of the first `to_faces` faces of `to`: the outer surface, or the outer surface with its
// openings, never a cavity or a lattice. `outer_only`: `from` is a model of overlapping bodies,
// and only the points on its outside count (a body's faces inside another are gone on purpose).
Deviation deviation(const Mesh& from, std::size_t from_faces, const Mesh& to, std::size_t to_faces,
                    bool outer_only = false) {
  std::vector<double> cumulative;
  cumulative.reserve(from_faces);
  double total = 0;
  for (std::size_t f = 0; f < from_faces; ++f) {
    total += face_area(from, f);
    cumulative.push_back(total);
  }
  Deviation d;
  if (total <= 0) return d;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Vec3> samples, probes;
  samples.reserve(kDeviationSamples);
  const Vec3 extent = bounds_of(from).size();
  const double step = 1e-5 * std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
  for (std::size_t i = 0; i < kDeviationSamples; ++i) {
    auto f = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u(rng) * total) -
                                      cumulative.begin());
    f = std::min(f, from_faces - 1);
    double s = u(rng), t = u(rng);
    if (s + t > 1) s = 1 - s, t = 1 - t;
    Vec3 a = from.vertex(from.indices[3 * f]), b = from.vertex(from.indices[3 * f + 1]),
         c = from.vertex(from.indices[3 * f + 2]);
    Vec3 p;
    for (int k = 0; k < 3; ++k) p[k] = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
    samples.push_back(p);
    if (outer_only) {
      // A step off the face to its outside: inside another body there, the point is not outside.
      const Vec3 n = face_cross(from, f);
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      Vec3 off = p;
      if (length > 0)
        for (int k = 0; k < 3; ++k) off[k] += step * n[k] / length;
      probes.push_back(off);
    }
  }
  std::vector<double>().swap(cumulative);
  if (outer_only) {
    const std::vector<int> winding = winding_numbers(probes, from);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (winding[i] == 0) samples[kept++] = samples[i];
    samples.resize(kept);
    if (samples.empty()) return d;
  }
  std::vector<double> distances = distances_to_faces(samples, to, to_faces);
  double sum = 0;
  std::size_t near = 0;
  for (double v : distances) sum += v, near += v <= kCoverageMm;
  d.mean = sum / distances.size();
  d.coverage = static_cast<double>(near) / distances.size();
  auto p99 = distances.begin() + static_cast<std::ptrdiff_t>(0.99 * (distances.size() - 1));
  std::nth_element(distances.begin(), p99, distances.end());
  d.p99 = *p99;
  return d;
}

// A closed version of an open or broken surface: holes filled where that closes it cleanly,
// otherwise wrapped (`wrapped` says so).
Mesh closed_solid(const Mesh& input, double wall, bool& wrapped) {
  Mesh filled = input;
  WatertightOutcome w = make_watertight(filled);
  wrapped = false;
  if (w.closed && w.self_intersections_left == 0 && w.overlapping_bodies == 0 && measure(filled).watertight()) {
    events::log("模型非水密：已补洞封闭（" + std::to_string(w.holes_filled) + " 个孔），原始体积按封闭实体估算");
    return filled;
  }
  wrapped = true;
  Bounds b = bounds_of(input);
  Vec3 size = b.size();
  double diagonal = std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
  double alpha = std::max(diagonal / 60, wall / 2), offset = alpha / 30;
  events::progress(12, "包裹非水密模型（CGAL alpha wrap）");
  events::log("模型非水密且无法直接补洞：以 CGAL alpha wrap 包裹（alpha " + mm_text(alpha, 2) + " mm，偏移 " +
              mm_text(offset, 3) + " mm），原始体积按包裹实体估算");
  return alpha_wrap(input, alpha, offset);
}

// One solid from a closed surface that crosses itself (overlapping parts): the union of its
// bodies, kept only where it is still the model (the same box and enclosed volume), or else a level
// set of all it encloses at `voxel` mm.
Mesh one_solid(const Mesh& closed, double voxel) {
  const auto bodies = faces_by_body(closed);
  std::optional<Mesh> united;
  if (bodies.size() > 1) {
    events::progress(10, "合并相互重叠的实体（CGAL 并集）");
    united = submesh(closed, bodies[0]);
    for (std::size_t i = 1; i < bodies.size() && united; ++i)
      united = corefine_boolean(*united, submesh(closed, bodies[i]), BooleanOp::Union);
  }
  if (united && measure(*united).watertight() && !self_intersects(*united)) {
    const ShapeCheck check = same_shape(closed, *united);
    if (check.kept) {
      events::log("模型由 " + std::to_string(bodies.size()) +
                  " 个相互重叠的封闭实体组成：已合并为一个实体（CGAL 并集）");
      return std::move(*united);
    }
    events::log("CGAL 并集改变了模型（" + check.why + "），改用体素重建");
  }
  events::progress(10, "重建为一个封闭实体（OpenVDB）");
  events::log("模型表面自相交：已按体素 " + mm_text(voxel, 3) + " mm 重建为一个封闭实体（OpenVDB）");
  return voxel_solid(closed, voxel);
}

}  // namespace

json run_hollow(const Params& params) {
  Stopwatch clock;
  fs::path input = params.input_file();
  Settings s = read_settings(params);
  fs::path output = params.output_file(input, {.suffix = "_hollow." + s.format, .writable = is_exportable_extension});
  if (params.boolean_or("allow_mock", false)) events::log("不提供模拟结果：按真实几何计算");

  return with_geometry_errors([&]() -> json {
    events::progress(3, "读取模型");
    LoadedModel model = load_print_model(input);
    Mesh& original = model.mesh;
    MeshStats stats = measure(original);
    // A model this many walls across is beyond any voxel grid, whatever the budget: wrong units.
    check_work_budget(stats.bounds.largest_side() / s.wall, kMaxWallsAcross, stats.bounds.largest_side());
    // Closed but inside out is a sound solid the other way round.
    if (stats.edges_closed() && stats.signed_volume < 0) {
      flip_faces(original);
      stats = measure(original);
    }

    events::progress(8, "检查模型封闭性");
    // A closed surface that crosses itself counts its overlaps twice: the cavity would keep their
    // inner faces, and a slicer would print part of it solid.
    const bool open = !stats.watertight();
    const bool crossing = !open && self_intersects(original);
    const bool estimated = open || crossing;
    bool wrapped = false;
    // A sound input is its own solid, not a copy of it.
    std::optional<Mesh> rebuilt;
    if (open) {
      rebuilt = closed_solid(original, s.wall, wrapped);
    } else if (crossing) {
      // The rebuild is the run's first large allocation: its voxel is chosen within the budget.
      double voxel = s.wall / kVoxelsPerWall;
      auto rebuild_need = [&](double v) {
        return stats.area * 6 / (v * v) * kBytesPerVoxel + 2 * stats.area / (v * v) * kBytesPerTriangle;
      };
      while (rebuild_need(voxel) > kMemoryBudget) {
        if (voxel * 1.25 > s.wall)
          throw ActionError("MODEL_TOO_LARGE", "模型过大：重建自相交的表面预计需要 " +
                                                   memory_text(rebuild_need(voxel)) + " 内存，请加大壁厚或先缩小模型");
        voxel *= 1.25;
      }
      rebuilt = one_solid(original, voxel);
    }
    Mesh& solid = rebuilt ? *rebuilt : original;
    MeshStats solid_stats = estimated ? measure(solid) : stats;
    if (solid_stats.signed_volume < 0) {
      flip_faces(solid);
      solid_stats.signed_volume = -solid_stats.signed_volume;
    }
    if (solid.face_count() == 0 || solid_stats.signed_volume <= 0)
      throw ActionError("MODEL_TOO_THIN", "模型没有可掏空的实体体积");
    const double original_mm3 = solid_stats.signed_volume;

    const Bounds outer = solid_stats.bounds;
    Bounds inner = outer;
    for (int k = 0; k < 3; ++k) inner.min[k] += s.wall, inner.max[k] -= s.wall;
    const Vec3 centre{(outer.min[0] + outer.max[0]) / 2, (outer.min[1] + outer.max[1]) / 2,
                      (outer.min[2] + outer.max[2]) / 2};
    const bool fills_interior = s.strategy == "infill" || s.strategy == "support";
    Pillars pillars{};
    auto structure_at = [&](double v) {
      Structure st;
      if (s.strategy == "infill") {
        st = infill_structure(s, v, inner, centre);
      } else if (s.strategy == "support") {
        pillars = pillar_layout(s);
        st = pillar_structure(pillars, centre);
      }
      return st;
    };
    // The memory of a run meshing at `v`: the grid (a band around the surface, the whole interior
    // with a structure), the cavity's surface with the lattice's, the result holding it with the
    // outer surface, and the distance trees.
    const double cavity_mm3 = std::max(0.0, original_mm3 - solid_stats.area * s.wall);
    auto memory_at = [&](double v, const Structure& st) {
      MemoryNeed need;
      const double band = solid_stats.area * 2 * (s.wall / v + 3) / (v * v);
      need.grid = (band + (fills_interior ? original_mm3 / (v * v * v) : 0)) * kBytesPerVoxel;
      double area = solid_stats.area;
      if (st.field) area += area_density(st.field, inner, v / 2) * cavity_mm3;
      const double triangles = 2 * area / (v * v);
      need.surfaces = (triangles + solid.face_count()) * kBytesPerTriangle;
      // Drain holes are placed with trees over the solid and the cavity, pillars counted with one
      // over the cavity; the deviation needs none.
      if (s.strategy == "drain_holes") need.tree = (triangles + solid.face_count()) * kBytesPerTreeFace;
      if (s.strategy == "support") need.tree = triangles * kBytesPerTreeFace;
      return need;
    };

    // A quarter of the wall, coarsened until the run fits the budget; a wall thinner than a voxel
    // cannot be placed where it belongs.
    double voxel = s.wall / kVoxelsPerWall;
    Structure structure = structure_at(voxel);
    MemoryNeed need = memory_at(voxel, structure);
    while (need.total() > kMemoryBudget) {
      if (voxel * 1.25 > s.wall)
        throw ActionError("MODEL_TOO_LARGE",
                          "模型过大：预计需要 " + memory_text(need.total()) + " 内存，请加大壁厚或先缩小模型");
      voxel *= 1.25;
      structure = structure_at(voxel);
      need = memory_at(voxel, structure);
    }
    events::log("体素尺寸 " + mm_text(voxel, 3) + " mm" +
                (voxel > s.wall / kVoxelsPerWall + 1e-12
                     ? "（为控制在 " + memory_text(kMemoryBudget) + " 内存预算内由壁厚/4 放大）"
                     : "（壁厚/4）") +
                "，预计内存 " + memory_text(need.total()) + "（体素网格 " + memory_text(need.grid) + "，表面 " +
                memory_text(need.surfaces) + "，距离树 " + memory_text(need.tree) + "）");

    events::progress(20, "生成内腔（OpenVDB 体素 " + mm_text(voxel, 2) + " mm）");
    // Drain holes are cut by an exact boolean, which needs a cavity surface that never crosses itself.
    Cavity cavity = carve_cavity(solid, s.wall, voxel, structure.field, s.strategy == "drain_holes");
    if (cavity.surface.face_count() == 0) {
      // A wrap of a surface with gaps wider than its alpha hugs both sides of it: a skin, not the
      // solid meant.
      if (wrapped)
        throw ActionError("MODEL_TOO_THIN", "模型不封闭，包裹后的实体内部没有比 " + mm_text(s.wall) +
                                                " mm 壁厚更深的区域，无法掏空：若模型有较大缺口，请先用模型修复补洞");
      throw ActionError("MODEL_TOO_THIN",
                        "模型过薄，无法按 " + mm_text(s.wall) + " mm 壁厚掏空：内部没有比壁厚更深的区域");
    }
    events::log("内腔：" + std::to_string(cavity.surface.face_count()) + " 个三角面，" +
                std::to_string(cavity.active_voxels) + " 个活动体素");

    std::string note;
    if (s.strategy == "shell") {
      note = "外壳 " + mm_text(s.wall) + " mm，内部完全挖空";
    } else if (s.strategy == "infill") {
      // The true share of the cavity the structure fills, counted in the grid's voxels.
      double share = cavity.deep_voxels > 0 ? 1 - static_cast<double>(cavity.open_voxels) / cavity.deep_voxels : 0;
      note = structure.note + "，实测填充率 " + mm_text(share * 100, 0) + "%（目标 " +
             mm_text(s.infill_density * 100, 0) + "%），外壳 " + mm_text(s.wall) + " mm";
    } else if (s.strategy == "support") {
      MeshQuery cavity_query(cavity.surface);
      int count = standing_pillars(pillars, centre, inner, cavity_query);
      note = "内支撑：" + std::to_string(count) + " 根立柱，直径 " + mm_text(pillars.diameter) + " mm，间距 " +
             mm_text(pillars.spacing) + " mm，柱端嵌入上下壁，外壳 " + mm_text(s.wall) + " mm";
    }

    // Hole sites are found on the cavity as carved; the result takes its surface over after that.
    std::vector<HoleSite> sites;
    if (s.strategy == "drain_holes") {
      events::progress(60, "定位底面排液孔");
      MeshQuery solid_query(solid), cavity_query(cavity.surface);
      sites = hole_sites(s, inner, solid_query, cavity_query);
    }
    // The result begins with the solid's own faces: the outer wall the deviation is measured on.
    // Drilling replaces the result, so the solid stays for it; otherwise the result takes it over.
    const std::size_t outer_faces = solid.face_count();
    const bool drilling = s.strategy == "drain_holes";
    Mesh result = drilling ? solid : std::move(solid);
    // The cavity facing out of its void is kept while drilling may yet need it as a level set.
    Mesh cavity_void;
    if (drilling) cavity_void = cavity.surface;
    flip_faces(cavity.surface);
    append(result, cavity.surface);
    cavity.surface = Mesh{};

    if (s.strategy == "drain_holes") {
      if (sites.empty())
        throw ActionError("DRAIN_HOLES_FAILED", "底部没有足够的位置开 " + mm_text(s.hole_diameter) + " mm 的排液孔");
      if (static_cast<int>(sites.size()) < s.hole_count)
        events::log("底面只容得下 " + std::to_string(sites.size()) + " 个排液孔（请求 " + std::to_string(s.hole_count) +
                    " 个）");
      Mesh drills;
      for (const HoleSite& site : sites)
        append(drills, cylinder(site.x, site.y, site.bottom - 1,
                                site.floor + std::min(1.0, (site.ceiling - site.floor) / 2), s.hole_diameter / 2));
      events::progress(70, "开排液孔（CGAL 布尔运算）");
      auto drilled = corefine_boolean(result, drills, BooleanOp::Difference);
      if (!drilled || drilled->face_count() == 0) {
        // The solid less its cavity and the drills, all as level sets.
        events::log("精确布尔运算未能开孔，改用体素布尔运算（体素 " + mm_text(voxel, 3) + " mm）");
        drilled = voxel_subtract(solid, {&cavity_void, &drills}, voxel);
      }
      result = std::move(*drilled);
      note = std::to_string(sites.size()) + " 个排液孔，直径 " + mm_text(s.hole_diameter) +
             " mm，穿透底壁（底面 z = " + mm_text(sites.front().bottom) + " mm），外壳 " + mm_text(s.wall) + " mm";
    }

    events::progress(80, "测量结果与外壁偏差");
    MeshStats after = measure(result);
    // The samples lie on the input's surface, on its outside where its bodies overlap (their inner
    // faces are gone on purpose), and are measured against the result's outer wall: only drain
    // holes open it, and then against the whole result.
    const bool input_sampled = open || crossing;
    const Mesh& sampled = input_sampled ? original : drilling ? solid : result;
    Deviation dev = deviation(sampled, input_sampled ? original.face_count() : outer_faces, result,
                              drilling ? result.face_count() : outer_faces, crossing);

    events::progress(90, "写出模型");
    save_mesh(result, output);
    std::error_code ec;
    auto hollow_size = fs::file_size(output, ec);

    const double original_cm3 = original_mm3 / 1000, hollow_cm3 = std::abs(after.signed_volume) / 1000;
    // Priced as the slicing estimate prices PLA.
    const PrintMaterial& pla = *find_material("PLA");
    const double grams_before = original_cm3 * pla.density, grams_after = hollow_cm3 * pla.density;
    events::progress(100, "完成");
    return {{"output_path", path_text(output)},
            {"elapsed", clock.seconds()},
            {"original_volume", round_to(original_cm3, 3)},
            {"hollow_volume", round_to(hollow_cm3, 3)},
            {"savings_rate", round_to(original_cm3 > 0 ? (1 - hollow_cm3 / original_cm3) * 100 : 0, 1)},
            {"original_faces", stats.faces},
            {"hollow_faces", after.faces},
            {"original_file_size", model.file_size},
            {"hollow_file_size", hollow_size},
            {"cost_estimate",
             {{"original", round_to(grams_before * pla.yuan_per_gram, 2)},
              {"hollow", round_to(grams_after * pla.yuan_per_gram, 2)},
              {"saved", round_to((grams_before - grams_after) * pla.yuan_per_gram, 2)},
              {"material_original_g", round_to(grams_before, 1)},
              {"material_hollow_g", round_to(grams_after, 1)}}},
            {"watertight", closure_of(result).closed},
            {"volume_estimated", estimated},
            {"struct_note", note},
            {"outer_wall_deviation",
             {{"mean_mm", round_to(dev.mean, 4)},
              {"p99_mm", round_to(dev.p99, 4)},
              {"coverage", round_to(dev.coverage, 4)}}},
            {"engine", "openvdb+cgal"}};
  });
}

}  // namespace bridge
