// bridge_bench [triangles] [conversion|repair]
// Builds a one-million-triangle sphere (and a broken copy of it), then times the bridge against
// the reference tools on the same files and prints wall time, peak memory and the ratios. A part's
// name runs that part alone; without one every figure is printed with its goal.
#include "child_measure.hpp"
#include "sphere_stl.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The goals: the conversion (the repair it does included) at most 1.2 times `assimp export` in
// time; the repair no slower than admesh and with at most twice its peak memory.
constexpr double kConversionGoal = 1.2;
constexpr double kRepairTimeGoal = 1.0, kRepairMemoryGoal = 2.0;
// The repair's ratio varies from run to run on a busy machine: the two programs take turns this
// many times and the median of each figure is compared.
constexpr int kRepairRuns = 7;

std::string bridge_params(const nlohmann::json& params) { return params.dump(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `ours` and `theirs` in turn `runs` times and prints each one's median row, then the medians
// of the run-by-run time and memory ratios against their goals.
void compare_in_turns(const char* our_name, const std::vector<std::string>& ours, const char* their_name,
                      const std::vector<std::string>& theirs, int runs, double time_goal, double memory_goal) {
  std::vector<double> our_seconds, their_seconds, our_kib, their_kib, time_ratios, memory_ratios;
  bool failed = false;
  for (int i = 0; i < runs; ++i) {
    const Measure t = run(theirs), o = run(ours);
    failed |= t.status != 0 || o.status != 0;
    their_seconds.push_back(t.seconds), our_seconds.push_back(o.seconds);
    their_kib.push_back(double(t.peak_kib)), our_kib.push_back(double(o.peak_kib));
    time_ratios.push_back(o.seconds / t.seconds);
    memory_ratios.push_back(double(o.peak_kib) / double(t.peak_kib));
  }
  const auto median_row = [&](const std::vector<double>& seconds, const std::vector<double>& kib) {
    return Measure{median(seconds), static_cast<long>(median(kib)), failed ? 1 : 0};
  };
  print_row(their_name, median_row(their_seconds, their_kib));
  print_row(our_name, median_row(our_seconds, our_kib));
  const double time = median(time_ratios), memory = median(memory_ratios);
  std::printf("  %-40s time x%.2f (goal x%.2f: %s; runs x%.2f to x%.2f), peak memory x%.2f (goal x%.2f: %s)\n",
              "median over runs", time, time_goal, time <= time_goal ? "met" : "missed",
              *std::min_element(time_ratios.begin(), time_ratios.end()),
              *std::max_element(time_ratios.begin(), time_ratios.end()), memory, memory_goal,
              memory <= memory_goal ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const char* only = argc > 2 ? argv[2] : nullptr;
  if (only && std::strcmp(only, "conversion") != 0 && std::strcmp(only, "repair") != 0) {
    std::fprintf(stderr, "usage: bridge_bench [triangles] [conversion|repair]\n");
    return 2;
  }
  const auto wanted = [only](const char* part) { return !only || std::strcmp(only, part) == 0; };
  fs::path dir = fs::temp_directory_path() / ("bridge-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path sphere = dir / "sphere.stl", broken = dir / "broken.stl";
  write_sphere(sphere, triangles, false);
  write_sphere(broken, triangles, true);
  std::printf("bridge bench: %zu-triangle sphere (%.1f MiB STL) in %s\n", triangles, fs::file_size(sphere) / 1048576.0,
              dir.c_str());

  if (wanted("conversion")) {
    std::printf("\nSTL -> GLB\n");
    Measure reference = best_of_three({"assimp", "export", sphere.string(), (dir / "assimp.glb").string()});
    Measure plain = best_of_three({BRIDGE_EXECUTABLE, "--json-params",
                                   bridge_params({{"input", sphere.string()},
                                                  {"output_dir", (dir / "plain").string()},
                                                  {"print3d", false},
                                                  {"target_ratio", 1},
                                                  {"export_step", false}})});
    Measure print = best_of_three({BRIDGE_EXECUTABLE, "--json-params",
                                   bridge_params({{"input", sphere.string()},
                                                  {"output_dir", (dir / "print").string()},
                                                  {"print3d", true},
                                                  {"target_ratio", 1},
                                                  {"export_step", false}})});
    print_row("assimp export (GLB)", reference);
    print_row("bridge conversion (STL + GLB)", plain);
    print_row("bridge conversion, print mode", print);
    print_ratio("bridge / assimp", plain, reference, kConversionGoal);
    print_ratio("bridge print mode / assimp", print, reference, kConversionGoal);
  }

  if (wanted("repair")) {
    std::printf("\nrepair of the broken sphere (holes, flipped faces), median of %d runs taken in turns\n",
                kRepairRuns);
    compare_in_turns("bridge repair",
                     {BRIDGE_EXECUTABLE, "--json-params",
                      bridge_params({{"action", "repair"},
                                     {"input", broken.string()},
                                     {"repairs", {"unify_normals", "watertight"}},
                                     {"output", (dir / "repaired.stl").string()}})},
                     "admesh",
                     {"admesh", "--exact", "--normal-directions", "--fill-holes", "--normal-values",
                      "--write-binary-stl=" + (dir / "admesh.stl").string(), broken.string()},
                     kRepairRuns, kRepairTimeGoal, kRepairMemoryGoal);
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
