// bridge_geometry_bench [triangles]
// Hollowing and booleans of the bridge on a one-million-triangle sphere: wall time and peak memory
// against their references, hollowing against its floor (the bare OpenVDB round trip at the same
// voxel size, which no hollowing can beat) and the boolean against manifold-3d run by node. Then
// each hollowing strategy at the page's defaults on a 200 mm cube, against its 2 GiB of memory.
#include "child_measure.hpp"
#include "sphere_stl.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bench;
using nlohmann::json;

// The bridge's output lines (JSON) kept in `file`: the terminal event and the log messages.
struct RunOutput {
  // The last line that parsed as a JSON object, whatever its type; callers check that its "type"
  // is "complete" before reading result fields from it.
  json last;
  // Messages of the "log" events, in the order the bridge wrote them.
  std::vector<std::string> logs;
};

// The file is opened with truncation by each run, so after best_of_three it holds only the last
// run's lines, while the Measure kept may come from another of the three runs.
RunOutput read_output(const fs::path& file) {
  RunOutput out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // With no callback and exceptions off, a line that is not JSON yields a discarded value
    // instead of throwing.
    json e = json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object()) continue;
    if (e.value("type", "") == "log") out.logs.push_back(e.value("message", ""));
    // Every object overwrites `last`, log or not, so the final object line wins.
    out.last = e;
  }
  return out;
}

// The voxel size the hollowing logged ("体素尺寸 0.500 mm...").
double logged_voxel(const RunOutput& out) {
  // The first log message holding the marker wins; atof reads the number after the marker and its
  // space, e.g. "... 0.500 mm" gives 0.5. A return of 0 means no message matched.
  for (const std::string& m : out.logs) {
    auto at = m.find("体素尺寸 ");
    if (at != std::string::npos) return std::atof(m.c_str() + at + std::string("体素尺寸 ").size());
  }
  return 0;
}

// Goals of the hollowing against its floor, and the memory a page-default run may take.
constexpr double kHollowTimeGoal = 1.5, kHollowMemoryGoal = 2.0;
// The limit in KiB, the unit of ru_maxrss on Linux: 2 * 1024 * 1024 = 2097152 KiB.
constexpr long kHollowMemoryLimitKib = 2L * 1024 * 1024;

// Both ratios are judged against the fixed hollowing goals; e.g. 3.0 s against a 2.5 s floor gives
// x1.20, which is met under x1.50.
void print_goal_ratio(const char* what, const Measure& ours, const Measure& floor) {
  const double time = ours.seconds / floor.seconds, memory = double(ours.peak_kib) / double(floor.peak_kib);
  std::printf("  %-40s time x%.2f (goal x%.2f: %s), peak memory x%.2f (goal x%.2f: %s)\n", what, time, kHollowTimeGoal,
              time <= kHollowTimeGoal ? "met" : "missed", memory, kHollowMemoryGoal,
              memory <= kHollowMemoryGoal ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows its rows as they come
  std::size_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // The process id in the directory name keeps concurrent benches from sharing files.
  fs::path dir = fs::temp_directory_path() / ("bridge-geometry-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path sphere = dir / "sphere.stl", shifted = dir / "shifted.stl", log = dir / "run.jsonl";
  write_sphere(sphere, triangles, false);
  // The centres lie sqrt(30² + 10² + 5²) ≈ 32 mm apart, well under the 100 mm sum of radii, so the
  // spheres overlap and the union has real work to do.
  write_sphere(shifted, triangles, false, {30, 10, 5});
  std::printf("bridge geometry bench: two %zu-triangle spheres (radius 50 mm, the second moved by (30, 10, 5))\n",
              triangles);

  // The same wall goes into the bridge's parameters and, as text, to the floor program.
  const double wall = 2;
  std::printf("\nhollowing, %.0f mm wall\n", wall);
  for (const char* strategy : {"shell", "infill"}) {
    json params = {{"action", "hollow"},
                   {"input", sphere.string()},
                   {"strategy", strategy},
                   {"wall_thickness", wall},
                   {"infill_pattern", "gyroid"},
                   {"infill_density", 0.15},
                   {"output", (dir / "hollow.stl").string()}};
    Measure hollow = best_of_three({BRIDGE_EXECUTABLE, "--json-params", params.dump()}, log.string());
    RunOutput out = read_output(log);
    // Read from the last run's log only, so it matches the voxel the floor is given below.
    double voxel = logged_voxel(out);
    std::string name = std::string("bridge hollow (") + strategy + ")";
    print_row(name.c_str(), hollow);
    if (out.last.value("type", "") == "complete")
      std::printf("  %-40s %.3f -> %.3f cm³, %d faces, voxel %.3f mm\n", "result",
                  out.last.value("original_volume", 0.0), out.last.value("hollow_volume", 0.0),
                  out.last.value("hollow_faces", 0), voxel);
    // The floor runs only after the shell strategy and only when a voxel size was found.
    if (std::string(strategy) == "shell" && voxel > 0) {
      char voxel_text[32], wall_text[32];
      // Passed as text that the floor program reads back with atof; it then sizes its band as
      // ceil(wall / voxel) + 3, e.g. 2 mm over 0.5 mm gives 7 voxels.
      std::snprintf(voxel_text, sizeof voxel_text, "%.6f", voxel);
      std::snprintf(wall_text, sizeof wall_text, "%.6f", wall);
      Measure floor = best_of_three({LEVELSET_FLOOR, sphere.string(), voxel_text, wall_text});
      print_row("floor: OpenVDB level set round trip", floor);
      print_goal_ratio("bridge hollow / floor", hollow, floor);
    }
  }

  std::printf("\nboolean union of the two spheres\n");
  json params = {{"action", "boolean"},
                 {"input_a", sphere.string()},
                 {"input_b", shifted.string()},
                 {"operation", "union"},
                 {"output", (dir / "union.stl").string()}};
  // Reuses run.jsonl, so the hollowing output read earlier is gone by now.
  Measure ours = best_of_three({BRIDGE_EXECUTABLE, "--json-params", params.dump()}, log.string());
  RunOutput out = read_output(log);
  print_row("bridge boolean", ours);
  fs::path manifold_log = dir / "manifold.json";
  // The script's standard output lands in manifold.json and is parsed as one JSON document; if
  // parsing fails, the value is discarded and is not an object.
  Measure theirs = best_of_three(
      {"node", MANIFOLD_SCRIPT, sphere.string(), shifted.string(), "union", (dir / "manifold.stl").string()},
      manifold_log.string());
  std::ifstream manifold_in(manifold_log);
  json manifold = json::parse(manifold_in, nullptr, false);
  print_row("manifold-3d (node, wasm)", theirs);
  // The results line needs a completed bridge run and a parsed manifold-3d report; otherwise the
  // hint appears only if manifold-3d exited non-zero.
  if (out.last.value("type", "") == "complete" && manifold.is_object())
    std::printf(
        "  %-40s bridge %.3f cm³ (%s, %d faces), manifold-3d %.3f cm³ (%d faces; %.2f s reading and welding, "
        "%.2f s in the operation)\n",
        "results", out.last.value("volume_cm3", 0.0), out.last.value("engine", "").c_str(),
        out.last.value("face_count", 0), manifold.value("volume_mm3", 0.0) / 1000, manifold.value("triangles", 0),
        manifold.value("reading", 0.0), manifold.value("seconds", 0.0));
  else if (theirs.status != 0)
    std::printf("  manifold-3d did not run: install it with bench/bridge/run.sh\n");
  print_ratio("bridge / manifold-3d", ours, theirs);

  fs::path cube = dir / "cube200.stl";
  // A 200 mm cube with one corner at the origin, twelve triangles.
  write_cube(cube, 200);
  std::printf("\nhollowing at the page's defaults (2 mm wall), 200 mm cube: peak memory against 2 GiB\n");
  for (const char* strategy : {"shell", "infill", "drain_holes", "support"}) {
    json page = {{"action", "hollow"},
                 {"input", cube.string()},
                 {"strategy", strategy},
                 {"wall_thickness", 2},
                 {"output_format", "stl"},
                 {"infill_density", 0.15},
                 {"infill_pattern", "gyroid"},
                 {"drain_hole_diameter", 5},
                 {"drain_hole_count", 4},
                 {"inner_support_density", 0.3},
                 {"output", (dir / "cube_hollow.stl").string()}};
    // A single run, not the best of three, since only peak memory is judged here.
    Measure m = run({BRIDGE_EXECUTABLE, "--json-params", page.dump()}, log.string());
    RunOutput out = read_output(log);
    std::string name = std::string("bridge hollow (") + strategy + ")";
    print_row(name.c_str(), m);
    // "yes" needs both exit status 0 and a peak under the limit, e.g. 1800 MiB is 1843200 KiB,
    // below 2097152.
    std::printf("  %-40s %s (%.0f MiB of 2048), voxel %.3f mm\n", "peak memory under 2 GiB",
                m.status == 0 && m.peak_kib < kHollowMemoryLimitKib ? "yes" : "NO", m.peak_kib / 1024.0,
                logged_voxel(out));
  }

  // The error_code overload keeps a failed removal from throwing; the exit status is 0 whatever
  // the measurements.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
