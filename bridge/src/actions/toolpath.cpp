// "toolpath": 2.5-axis milling programs from a model. The part is sectioned at every cutting level;
// what the cutter must not enter at a level is everything of the part at or above it, grown by
// the cutter's radius. Contour, pocket, offset clearing, drilling and outline engraving are built
// from those regions.
#include "actions/actions.hpp"
#include "actions/toolpath_gcode.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/mesh_section.hpp"
#include "geometry/occt_shape.hpp"
#include "geometry/regions.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace bridge {
namespace {

constexpr double kAluminiumDensity = 2.70;  // g/cm³
// Kept between the cutter and the part so that rounding of polygons never lets it touch.
constexpr double kSafetyMargin = 0.02;
constexpr double kRampAngleDeg = 3;  // a gentle entry for aluminium
// Sections this far above a level stand for the material at the level itself.
constexpr double kSectionLift = 1e-3;

struct Tool {
  std::string type;
  double diameter;
  int flutes;
  double length;
  double spindle;       // rpm
  double feed;          // mm/min
  double depth_of_cut;  // mm
  double step_over;     // share of the diameter
  std::string operation;
  double radius() const { return diameter / 2; }
};

// The machining page's default operations for aluminium.
Tool default_tool(const std::string& strategy) {
  if (strategy == "engrave") return {"ballnose", 4, 4, 40, 12000, 1500, 0.5, 0.2, "finishing"};
  if (strategy == "drill") return {"drill", 6, 2, 50, 6000, 500, 5, 0.2, "drilling"};
  if (strategy == "contour") return {"endmill", 10, 4, 40, 6000, 500, 5, 0.2, "contouring"};
  return {"endmill", 10, 4, 40, 8000, 2000, 3, 0.5, "roughing"};
}

// Cutting values within the machining page's ranges. The feed goes up to what its calculation
// S × Z × fz may store (24000 rpm × 8 flutes × 0.2 mm) and down to its smallest product.
struct Range {
  const char* key;
  double lo, hi;
};
constexpr Range kDiameter{"diameter", 1, 25}, kFlutes{"fluteCount", 1, 8}, kLength{"length", 10, 100};
constexpr Range kSpindle{"spindleSpeed", 1000, 24000}, kFeed{"feedRate", 10, 38400};
constexpr Range kDepthOfCut{"depthOfCut", 0.1, 10}, kStepOver{"stepOver", 0.1, 1};

double in_range(const json& object, const Range& range, double fallback, const std::string& where) {
  if (!object.contains(range.key) || object[range.key].is_null()) return fallback;
  const json& v = object[range.key];
  if (!v.is_number() || !(v.get<double>() >= range.lo && v.get<double>() <= range.hi))
    invalid_param(where + range.key, gcode_number(range.lo) + " 到 " + gcode_number(range.hi) + " 之间的数字");
  return v.get<double>();
}

// Work of one run, counted before it starts: cutting levels, sections and clearing rings all
// grow with the model's size over the cutting values. A model far beyond any machine (wrong
// units) would otherwise run for days.
constexpr double kWorkBudget = 2e5;
constexpr double kMaxLevels = 2e4;
// No machine takes a part larger than this: such a model is in the wrong units.
constexpr double kMaxPartMm = 1e4;
// Heights closer than this are one cutting level.
constexpr double kLevelMerge = 0.01;
// Tool types the tool table knows.
constexpr const char* kToolTypes[] = {"endmill", "ballnose", "bullnose", "drill"};

struct Settings {
  std::string strategy = "adaptive";
  double stock_offset = 2, clearance = 10, retract = 5;
  std::string lead_in = "ramp", lead_out = "arc";
  Tool tool;
};

Settings read_settings(const Params& params) {
  Settings s;
  const json* config = params.object("config");
  json c = config ? *config : json::object();
  auto text = [&](const char* key, const std::string& fallback, std::initializer_list<const char*> allowed) {
    if (!c.contains(key) || c[key].is_null()) return fallback;
    if (!c[key].is_string()) invalid_param(std::string("config.") + key, "文本");
    std::string v = c[key];
    for (const char* a : allowed)
      if (v == a) return v;
    invalid_param(std::string("config.") + key, "支持的取值");
  };
  auto number = [&](const char* key, double fallback, double lo, double hi) {
    if (!c.contains(key) || c[key].is_null()) return fallback;
    if (!c[key].is_number() || c[key].get<double>() < lo || c[key].get<double>() > hi)
      invalid_param(std::string("config.") + key, format_mm(lo) + " 到 " + format_mm(hi) + " 的数字");
    return c[key].get<double>();
  };
  s.strategy = text("strategy", "adaptive", {"adaptive", "contour", "pocket", "drill", "engrave"});
  s.stock_offset = number("stockOffset", 2, 0, 50);
  s.clearance = number("clearanceHeight", 10, 0.5, 200);
  s.retract = number("retractHeight", 5, 0.5, 200);
  if (s.retract > s.clearance) throw ActionError("INVALID_PARAMS", "抬刀高度不能高于安全高度");
  s.lead_in = text("leadIn", "ramp", {"none", "ramp", "helical"});
  s.lead_out = text("leadOut", "arc", {"none", "arc", "straight"});

  s.tool = default_tool(s.strategy);
  if (c.contains("tool") && !c["tool"].is_null()) {
    const json& t = c["tool"];
    if (!t.is_object()) invalid_param("config.tool", "对象");
    if (t.contains("type") && !t["type"].is_null()) {
      const json& type = t["type"];
      const auto known = std::find_if(std::begin(kToolTypes), std::end(kToolTypes),
                                      [&](const char* name) { return type.is_string() && type == name; });
      if (known == std::end(kToolTypes)) invalid_param("config.tool.type", "endmill、ballnose、bullnose 或 drill");
      s.tool.type = *known;
    }
    s.tool.diameter = in_range(t, kDiameter, s.tool.diameter, "config.tool.");
    s.tool.flutes = static_cast<int>(std::lround(in_range(t, kFlutes, s.tool.flutes, "config.tool.")));
    s.tool.length = in_range(t, kLength, s.tool.length, "config.tool.");
  }
  s.tool.spindle = in_range(c, kSpindle, s.tool.spindle, "config.");
  s.tool.feed = in_range(c, kFeed, s.tool.feed, "config.");
  s.tool.depth_of_cut = in_range(c, kDepthOfCut, s.tool.depth_of_cut, "config.");
  s.tool.step_over = in_range(c, kStepOver, s.tool.step_over, "config.");
  return s;
}

Mesh load_part(const fs::path& input) {
  const std::string ext = lower_extension(input);
  if (ext == "step" || ext == "stp") return triangulate(read_step_file(input));
  if (ext != "stl" && ext != "obj" && ext != "glb" && ext != "gltf" && ext != "3mf")
    throw ActionError("UNSUPPORTED_FORMAT", "刀具路径支持 STL / OBJ / GLB / 3MF / STEP 模型，不支持 ." + ext);
  LoadedModel model = load_model(input);
  to_print_frame(model);
  return std::move(model.mesh);
}

// Heights of the part's horizontal faces: floors (facing up) are cutting levels, and every such
// face is a height at which the part's outline may change.
struct Flats {
  std::set<double> up, all;
};

Flats horizontal_faces(const Mesh& mesh) {
  Flats flats;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    Vec3 a = mesh.vertex(mesh.indices[3 * f]), b = mesh.vertex(mesh.indices[3 * f + 1]),
         c = mesh.vertex(mesh.indices[3 * f + 2]);
    double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2], vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len <= 0 || std::abs(nz) / len < 0.9999) continue;
    double z = std::round((a[2] + b[2] + c[2]) / 3 * 1e4) / 1e4;
    flats.all.insert(z);
    if (nz > 0) flats.up.insert(z);
  }
  // Heights as the cutting levels take them: within kLevelMerge of a higher one, they are that one
  // (a relief's terraces differ by less).
  auto merged = [](const std::set<double>& heights) {
    std::set<double> out;
    for (auto it = heights.rbegin(); it != heights.rend(); ++it)
      if (out.empty() || *out.begin() - *it > kLevelMerge) out.insert(*it);
    return out;
  };
  flats.up = merged(flats.up);
  flats.all = merged(flats.all);
  return flats;
}

// Cutting levels from just below `from` down to `to`, no deeper apart than the depth of cut, with
// every floor in between.
std::vector<double> cutting_levels(double from, double to, double depth_of_cut, const std::set<double>& floors) {
  std::vector<double> levels;
  const auto steps = static_cast<long>(std::ceil((from - to - 1e-6) / depth_of_cut));
  for (long i = 1; i < steps; ++i) levels.push_back(from - i * depth_of_cut);
  levels.push_back(to);
  for (double f : floors)
    if (f < from - 1e-6 && f > to + 1e-6) levels.push_back(f);
  std::sort(levels.begin(), levels.end(), std::greater<>());
  std::vector<double> unique;
  for (double z : levels)
    if (unique.empty() || unique.back() - z > kLevelMerge) unique.push_back(z);
  return unique;
}

// The part's material at or above each level, built top-down from sections no further apart than
// `spacing` plus one just above every horizontal face.
class Shadow {
 public:
  Shadow(const MeshSlicer& slicer, const Flats& flats, double top, double spacing)
      : slicer_(slicer), flats_(flats), sampled_down_to_(top + 1), spacing_(spacing) {}

  const Region& at(double z) {
    std::set<double, std::greater<>> heights;
    const auto steps = static_cast<long>(std::ceil((sampled_down_to_ - z) / spacing_));
    for (long i = 1; i < steps; ++i) heights.insert(sampled_down_to_ - i * spacing_);
    for (double f : flats_.all)
      if (f < sampled_down_to_ && f >= z) heights.insert(f);
    heights.insert(z);
    for (double h : heights) {
      if (h >= sampled_down_to_) continue;
      shadow_ = shadow_.united(Region::from_loops(slicer_.section(h + kSectionLift)));
    }
    sampled_down_to_ = std::min(sampled_down_to_, z);
    return shadow_;
  }

 private:
  const MeshSlicer& slicer_;
  const Flats& flats_;
  double sampled_down_to_;
  double spacing_;
  Region shadow_;
};

// A part larger than any machine is in the wrong units; then the levels the depth of cut gives,
// counted before any is made.
void check_size_and_steps(const Settings& s, const Vec3& size) {
  const double largest = std::max({size[0], size[1], size[2]});
  if (!(largest <= kMaxPartMm)) throw model_out_of_range(largest);
  const double steps = std::ceil((size[2] + s.stock_offset) / s.tool.depth_of_cut);
  if (!(steps <= kMaxLevels))
    throw ActionError("TOOLPATH_TOO_FINE", "刀路过密：按背吃刀量 " + gcode_number(s.tool.depth_of_cut) + " mm，" +
                                               format_mm(size[2] + s.stock_offset) + " mm 高的毛坯需要 " +
                                               gcode_number(steps) + " 层，超出可处理范围，请加大背吃刀量");
}

// Refuses a run whose levels, sections and rings would not end in reasonable time: the values
// that make it so dense are named, not the model's units (its size was checked before).
void check_work(const Settings& s, const Vec3& size, std::size_t levels, std::size_t flats) {
  const Tool& t = s.tool;
  const double height = size[2] + s.stock_offset, width = std::max(size[0], size[1]) + 2 * s.stock_offset;
  const double sections = std::ceil(height / std::min(1.0, t.depth_of_cut / 2)) + static_cast<double>(flats);
  const bool clears = s.strategy == "adaptive" || s.strategy == "pocket";
  const double rings = clears ? std::ceil((width / 2 + t.diameter) / (t.step_over * t.diameter)) : 1;
  const double work = static_cast<double>(levels) * rings + sections;
  if (levels <= kMaxLevels && work <= kWorkBudget) return;
  std::string why = "刀路过密：" + std::to_string(levels) + " 层切削";
  if (clears)
    why += "，每层约 " + gcode_number(rings) + " 圈（步距 " + gcode_number(t.step_over * t.diameter) + " mm）";
  why += "，超出可处理范围，请加大背吃刀量（当前 " + gcode_number(t.depth_of_cut) + " mm）" +
         (clears ? std::string("、步距比例（当前 ") + gcode_number(t.step_over) + "）或刀具直径（当前 " +
                       gcode_number(t.diameter) + " mm）"
                 : std::string());
  throw ActionError("TOOLPATH_TOO_FINE", why);
}

struct Plan {
  Settings settings;
  Stock stock;
  double part_top = 0, part_bottom = 0;
};

class PathBuilder {
 public:
  PathBuilder(const Plan& plan, GcodeWriter& out) : plan_(plan), out_(out), tool_(plan.settings.tool) {}

  // One closed loop of cutter-centre positions at `z`, entered from `z_from` above it.
  // `allowed` tells where the cutter centre may be at this level without touching the part.
  void cut_loop(const Loop& loop, double z, double z_from, const Region& keepout) {
    if (loop.size() < 2) return;
    const Point2 start = loop.front();
    out_.travel_to(start[0], start[1]);
    const double plunge = tool_.feed / 2;
    const double entry = std::min(z_from, out_.retract());
    out_.feed_to(start[0], start[1], std::max(entry, z), plunge);
    if (out_.position()[2] > z + 1e-9) enter(loop, z, keepout);
    for (std::size_t k = 1; k <= loop.size(); ++k) {
      const Point2& p = loop[k % loop.size()];
      out_.feed_to(p[0], p[1], z, tool_.feed);
    }
    leave(loop, z, keepout);
    out_.lift();
  }

  const Tool& tool() const { return tool_; }

 private:
  static Point2 direction(Point2 a, Point2 b) {
    double dx = b[0] - a[0], dy = b[1] - a[1], len = std::hypot(dx, dy);
    return len > 0 ? Point2{dx / len, dy / len} : Point2{1, 0};
  }

  // Every point of a circle (or arc) of cutter centres is clear of the part.
  static bool clear_arc(const Region& keepout, Point2 c, double r, double a0, double sweep) {
    for (int k = 0; k <= 24; ++k) {
      double a = a0 + sweep * k / 24;
      if (keepout.contains({c[0] + r * std::cos(a), c[1] + r * std::sin(a)})) return false;
    }
    return true;
  }

  void enter(const Loop& loop, double z, const Region& keepout) {
    const Point2 p0 = loop.front();
    const double z0 = out_.position()[2];
    const double slope = std::tan(kRampAngleDeg * M_PI / 180);
    if (plan_.settings.lead_in == "helical") {
      const double rh = 0.25 * tool_.diameter;
      const Point2 d = direction(loop[0], loop[1]);
      for (int side : {1, -1}) {  // left of the path first, then right
        const Point2 c{p0[0] - side * d[1] * rh, p0[1] + side * d[0] * rh};
        if (!clear_arc(keepout, c, rh, 0, 2 * M_PI)) continue;
        const double pitch = 2 * M_PI * rh * slope;
        const int turns = std::max(1, static_cast<int>(std::ceil((z0 - z) / pitch)));
        for (int t = 1; t <= turns; ++t)
          out_.arc_to(side < 0, p0[0], p0[1], z0 - (z0 - z) * t / turns, c[0], c[1], tool_.feed);
        return;
      }
    }
    if (plan_.settings.lead_in != "none") {
      // Down along the loop itself, lap after lap if it is short.
      double height = z0;
      std::size_t k = 0;
      Point2 at = p0;
      for (int guard = 0; height > z + 1e-9 && guard < 100000; ++guard) {
        const Point2 next = loop[(k + 1) % loop.size()];
        const double run = std::hypot(next[0] - at[0], next[1] - at[1]);
        const double drop = run * slope;
        if (height - drop <= z) {
          const double t = run > 0 ? (height - z) / drop : 1;
          at = {at[0] + t * (next[0] - at[0]), at[1] + t * (next[1] - at[1])};
          out_.feed_to(at[0], at[1], z, tool_.feed);
          height = z;
          break;
        }
        height -= drop;
        out_.feed_to(next[0], next[1], height, tool_.feed);
        at = next;
        k = (k + 1) % loop.size();
      }
      // Back to the start at full depth so the loop begins where it ends.
      if (std::hypot(at[0] - p0[0], at[1] - p0[1]) > 1e-6) {
        for (std::size_t j = k + 1;; ++j) {
          const Point2& q = loop[j % loop.size()];
          out_.feed_to(q[0], q[1], z, tool_.feed);
          if (j % loop.size() == 0) break;
        }
      }
      return;
    }
    out_.feed_to(p0[0], p0[1], z, tool_.feed / 2);
  }

  void leave(const Loop& loop, double z, const Region& keepout) {
    const Point2 p0 = loop.front();
    const Point2 d = direction(loop.back(), loop.front());
    if (plan_.settings.lead_out == "arc") {
      const double r = 0.25 * tool_.diameter;
      for (int side : {1, -1}) {
        const Point2 c{p0[0] - side * d[1] * r, p0[1] + side * d[0] * r};
        const double a0 = std::atan2(p0[1] - c[1], p0[0] - c[0]);
        if (!clear_arc(keepout, c, r, a0, side * M_PI / 2)) continue;
        const double a1 = a0 + side * M_PI / 2;
        out_.arc_to(side < 0, c[0] + r * std::cos(a1), c[1] + r * std::sin(a1), z, c[0], c[1], tool_.feed);
        return;
      }
    }
    if (plan_.settings.lead_out != "none") {
      const double len = 0.5 * tool_.diameter;
      const Point2 end{p0[0] + d[0] * len, p0[1] + d[1] * len};
      bool clear = true;
      for (int k = 1; k <= 10; ++k)
        clear = clear && !keepout.contains({p0[0] + d[0] * len * k / 10, p0[1] + d[1] * len * k / 10});
      if (clear) out_.feed_to(end[0], end[1], z, tool_.feed);
    }
  }

  const Plan& plan_;
  GcodeWriter& out_;
  const Tool& tool_;
};

// Nearest loop next, starting from where the cutter is.
std::vector<Loop> in_travel_order(std::vector<Loop> loops, Point2 from) {
  std::vector<Loop> ordered;
  while (!loops.empty()) {
    std::size_t best = 0;
    double best_d = 1e300;
    for (std::size_t i = 0; i < loops.size(); ++i) {
      double d = std::hypot(loops[i][0][0] - from[0], loops[i][0][1] - from[1]);
      if (d < best_d) best_d = d, best = i;
    }
    from = loops[best][0];
    ordered.push_back(std::move(loops[best]));
    loops.erase(loops.begin() + best);
  }
  return ordered;
}

// Rings of cutter centres that clear `area`, innermost first.
std::vector<std::vector<Loop>> clearing_rings(const Region& area, double radius, double step) {
  std::vector<std::vector<Loop>> rings;
  for (int k = 0;; ++k) {
    Region ring = area.offset(-(radius + kSafetyMargin + k * step));
    if (ring.empty() || rings.size() > 10000) break;
    rings.push_back(ring.loops());
  }
  std::reverse(rings.begin(), rings.end());
  return rings;
}

struct Hole {
  Point2 centre;
  double radius;  // of the corners: the circle a faceted hole was exported from
  double inner;   // of the flats: what is open whatever the facets
  double bottom;  // deepest level at which it is open
};

// A hole of the section that is not round: not drilled, but said so.
struct OtherHole {
  Point2 centre;  // of its box
  Point2 size;
};

// Round holes: inner loops of a section whose corners all lie on one circle, or on a regular
// polygon's inscribed and circumscribed circles (a hole exported with few facets). The other
// holes go to `others`.
std::vector<Hole> round_holes(const Region& section, double z, std::vector<OtherHole>& others) {
  std::vector<Hole> holes;
  for (const Loop& loop : section.hole_loops()) {
    if (loop.empty()) continue;
    auto not_round = [&] {
      Point2 lo = loop[0], hi = loop[0];
      for (const Point2& p : loop)
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
      others.push_back({{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2}, {hi[0] - lo[0], hi[1] - lo[1]}});
    };
    if (loop.size() < 8) {
      not_round();
      continue;
    }
    // Least-squares circle (Kasa): the corners of a meshed circle are rarely spaced evenly, so
    // their average is not its centre.
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxz = 0, syz = 0, sz = 0;
    for (const auto& p : loop) {
      const double x = p[0] - loop[0][0], y = p[1] - loop[0][1], zz = x * x + y * y;
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, sxz += x * zz, syz += y * zz, sz += zz;
    }
    const double n = static_cast<double>(loop.size());
    // Normal equations of x² + y² + D x + E y + F = 0, solved by Cramer's rule.
    const double m[3][3] = {{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, n}};
    const double rhs[3] = {-sxz, -syz, -sz};
    auto det3 = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    if (std::abs(det) < 1e-12) {
      not_round();
      continue;
    }
    double solution[2];
    for (int k = 0; k < 2; ++k) {
      double mk[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? rhs[i] : m[i][j];
      solution[k] = det3(mk) / det;
    }
    const Point2 c{loop[0][0] - solution[0] / 2, loop[0][1] - solution[1] / 2};
    // Corners nearest and farthest from the centre, and the nearest point of the outline itself
    // (the middle of a facet, where no corner may lie).
    double lo = 1e300, hi = 0, inner = 1e300;
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Point2 &p = loop[k], &q = loop[(k + 1) % loop.size()];
      double r = std::hypot(p[0] - c[0], p[1] - c[1]);
      lo = std::min(lo, r), hi = std::max(hi, r);
      const double dx = q[0] - p[0], dy = q[1] - p[1], len2 = dx * dx + dy * dy;
      const double t = len2 > 0 ? std::clamp(((c[0] - p[0]) * dx + (c[1] - p[1]) * dy) / len2, 0.0, 1.0) : 0;
      inner = std::min(inner, std::hypot(p[0] + t * dx - c[0], p[1] + t * dy - c[1]));
    }
    // The chord sag of a regular polygon with this many corners, plus room for uneven facets.
    const double sag = hi * (1 - std::cos(M_PI / static_cast<double>(loop.size())));
    if (hi - lo <= sag + std::max(0.01 * hi, 0.01))
      holes.push_back({c, hi, inner, z});
    else
      not_round();
  }
  return holes;
}

void drill_holes(const Plan& plan, const MeshSlicer& slicer, Shadow& shadow, const std::vector<double>& levels,
                 GcodeWriter& out) {
  const Tool& tool = plan.settings.tool;
  std::vector<Hole> found;
  std::vector<OtherHole> others;
  for (double z : levels) {
    if (z > plan.part_top) continue;
    std::vector<OtherHole> here;
    for (const Hole& h : round_holes(Region::from_loops(slicer.section(z + kSectionLift)), z, here)) {
      auto same = std::find_if(found.begin(), found.end(), [&](const Hole& o) {
        return std::hypot(o.centre[0] - h.centre[0], o.centre[1] - h.centre[1]) < 0.05 &&
               std::abs(o.radius - h.radius) < 0.05;
      });
      if (same == found.end())
        found.push_back(h);
      else
        same->bottom = std::min(same->bottom, z);
    }
    // One entry for a hole that runs through many levels.
    for (const OtherHole& o : here)
      if (std::none_of(others.begin(), others.end(), [&](const OtherHole& p) {
            return std::hypot(p.centre[0] - o.centre[0], p.centre[1] - o.centre[1]) < 0.05 &&
                   std::abs(p.size[0] - o.size[0]) < 0.05 && std::abs(p.size[1] - o.size[1]) < 0.05;
          }))
        others.push_back(o);
  }
  // The material over each hole's column, taken from the shallowest bottom down (the shadow
  // only grows downwards).
  std::sort(found.begin(), found.end(), [](const Hole& a, const Hole& b) { return a.bottom > b.bottom; });
  std::vector<Hole> drillable;
  std::vector<std::string> skipped;
  for (const Hole& h : found) {
    // The drill must fit, and nothing of the part may hang over its column.
    const std::string where = "孔 (X" + gcode_number(h.centre[0]) + " Y" + gcode_number(h.centre[1]) + "，直径 " +
                              format_mm(2 * h.radius) + " mm)";
    if (h.radius < tool.radius() - kSafetyMargin)
      skipped.push_back(where + "：小于钻头直径 " + format_mm(tool.diameter) + " mm");
    else if (Region::disc(h.centre, std::min(tool.radius(), h.inner) - kSafetyMargin)
                 .intersected(shadow.at(h.bottom))
                 .area() >= 1e-6)
      skipped.push_back(where + "：上方有模型遮挡");
    else
      drillable.push_back(h);
  }
  std::sort(drillable.begin(), drillable.end(), [](const Hole& a, const Hole& b) {
    return a.centre[0] != b.centre[0] ? a.centre[0] < b.centre[0] : a.centre[1] < b.centre[1];
  });
  for (const Hole& h : drillable) {
    out.travel_to(h.centre[0], h.centre[1]);
    for (double depth = -tool.depth_of_cut;; depth -= tool.depth_of_cut) {
      depth = std::max(depth, h.bottom);
      out.feed_to(h.centre[0], h.centre[1], depth, tool.feed);
      out.retract_up();
      if (depth <= h.bottom + 1e-9) break;
      // Back down through the drilled part of the hole, short of its bottom.
      out.feed_to(h.centre[0], h.centre[1], depth + 0.5, tool.feed * 2);
    }
    out.lift();
  }
  for (const OtherHole& o : others)
    skipped.push_back("孔 (X" + gcode_number(o.centre[0]) + " Y" + gcode_number(o.centre[1]) + "，" +
                      format_mm(o.size[0]) + " × " + format_mm(o.size[1]) + " mm)：不是圆孔，无法钻削");
  events::log("钻孔：" + std::to_string(drillable.size()) + " 个圆孔" +
              (skipped.empty() ? "" : "，跳过 " + std::to_string(skipped.size()) + " 个"));
  for (const std::string& why : skipped) events::log("跳过" + why);
}

void write_header(GcodeWriter& out, const Plan& plan, const fs::path& input, const std::string& method) {
  const Settings& s = plan.settings;
  const Tool& t = s.tool;
  out.comment("Corvela tool path: " + s.strategy + " (" + method + ")");
  out.comment("Model: " + input.filename().string());
  out.comment("Stock: aluminium blank X0..X" + gcode_number(plan.stock.x1) + " Y0..Y" + gcode_number(plan.stock.y1) +
              " Z" + gcode_number(plan.stock.bottom) + "..Z0, part bounding box + " + gcode_number(s.stock_offset) +
              " mm at the sides and top");
  out.comment("Zero: X0 Y0 at the blank's front left corner, Z0 on the blank's top");
  out.comment("Tool T1: " + t.type + " D" + gcode_number(t.diameter) + " mm, " + std::to_string(t.flutes) +
              " flutes, S" + gcode_number(t.spindle) + ", F" + gcode_number(t.feed) + " mm/min, depth of cut " +
              gcode_number(t.depth_of_cut) + " mm, step-over " + gcode_number(t.step_over));
  out.comment("Clearance Z" + gcode_number(s.clearance) + ", retract Z" + gcode_number(s.retract) + ", lead-in " +
              s.lead_in + ", lead-out " + s.lead_out);
  out.line("G21");
  out.line("G90");
  out.line("G17");
  out.line("G94");
  out.line("T1 M6");
  out.line("S" + gcode_number(t.spindle) + " M3");
  out.lift();
}

}  // namespace

json run_toolpath(const Params& params) {
  const fs::path input = params.input_file();
  Plan plan;
  plan.settings = read_settings(params);
  const Settings& s = plan.settings;
  const Tool& tool = s.tool;
  const fs::path output = params.output_file(input, {.suffix = ".gcode", .writable = is_gcode_extension});

  events::progress(5, "读取模型");
  Mesh part = load_part(input);
  if (part.face_count() == 0) throw ActionError("EMPTY_MODEL", "模型中没有三角面");
  // Program frame: X0 Y0 at the blank's corner, Z0 on its top.
  const Bounds b = bounds_of(part);
  check_size_and_steps(s, b.size());
  translate(part, {s.stock_offset - b.min[0], s.stock_offset - b.min[1], -s.stock_offset - b.max[2]});
  const Vec3 size = b.size();
  plan.part_top = -s.stock_offset;
  plan.part_bottom = -s.stock_offset - size[2];
  plan.stock = {0, 0, size[0] + 2 * s.stock_offset, size[1] + 2 * s.stock_offset, plan.part_bottom, 0};

  events::progress(15, "建立截面");
  const Flats flats = horizontal_faces(part);
  std::vector<double> levels;
  if (s.strategy == "engrave")
    levels = s.stock_offset == 0 ? std::vector<double>{0} : cutting_levels(0, plan.part_top, tool.depth_of_cut, {});
  else
    levels = cutting_levels(0, plan.part_bottom, tool.depth_of_cut, flats.up);
  check_work(s, size, levels.size(), flats.all.size());
  const MeshSlicer slicer(part);
  Shadow shadow(slicer, flats, plan.part_top, std::min(1.0, tool.depth_of_cut / 2));

  std::string method = "cgal-clipper";
  if (s.strategy == "adaptive") method = "cgal-clipper:offset-clearing";
  GcodeWriter out(s.clearance, s.retract);
  write_header(out, plan, input,
               s.strategy == "adaptive" ? "offset clearing around the part, not trochoidal" : s.strategy);
  PathBuilder builder(plan, out);
  const double r = tool.radius(), step = tool.step_over * tool.diameter;

  if (s.strategy == "drill") {
    drill_holes(plan, slicer, shadow, levels, out);
  } else {
    const std::vector<Loop> outlines = s.strategy == "engrave"
                                           ? Region::from_loops(slicer.section(plan.part_top - 0.01)).loops()
                                           : std::vector<Loop>{};
    // Cutter centres may go a radius past the blank's edge, so the stock there is cleared even
    // when the allowance is narrower than the cutter.
    const Region blank = Region::rectangle(-2 * r, -2 * r, plan.stock.x1 + 2 * r, plan.stock.y1 + 2 * r);
    double z_prev = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const double z = levels[i];
      events::progress(20 + 65.0 * i / levels.size(), "生成第 " + std::to_string(i + 1) + " 层路径", int(i + 1),
                       int(levels.size()));
      const Region& material = shadow.at(z);
      const Region keepout = material.offset(r + kSafetyMargin / 2);
      std::vector<std::vector<Loop>> passes;
      if (s.strategy == "contour") {
        passes.push_back(material.offset(r + kSafetyMargin).filled().loops());
      } else if (s.strategy == "pocket") {
        passes = clearing_rings(material.filled().minus(material), r, step);
      } else if (s.strategy == "adaptive") {
        passes = clearing_rings(blank.minus(material), r, step);
      } else {
        passes.push_back(outlines);
      }
      for (auto& loops : passes)
        for (const Loop& loop : in_travel_order(std::move(loops), {out.position()[0], out.position()[1]}))
          builder.cut_loop(loop, z, z_prev, keepout);
      z_prev = z;
    }
  }
  out.lift();
  out.line("M5");
  out.line("M30");

  events::progress(90, "写出 G 代码");
  write_atomically(output, [&](const fs::path& target) {
    OutputFile file(target, "无法写入 G 代码文件");
    const std::string& text = out.text();
    file.write(text.data(), text.size());
    file.close();
  });

  // The figures come from the file as written, as a machine would read it.
  ProgramFacts facts = read_program(output);
  if (facts.cutting_moves == 0) events::log("该策略在此模型上没有可加工的区域（例如没有型腔或圆孔），程序只含安全移动");
  const double grams = removed_volume(facts.moves, plan.stock, r) / 1000 * kAluminiumDensity;
  events::progress(100, "完成");
  return {{"output_path", path_text(output)},
          {"stats",
           {{"total_lines", facts.total_lines},
            {"rapid_moves", facts.rapid_moves},
            {"cutting_moves", facts.cutting_moves},
            {"tool_changes", facts.tool_changes},
            {"estimated_time", std::round(facts.minutes * 10) / 10},
            {"estimated_material", std::round(grams * 10) / 10}}},
          {"gcode_lines", facts.first_lines},
          {"engine", method}};
}

}  // namespace bridge
