// bridge_bench [triangles]
// Builds a one-million-triangle sphere (and a broken copy of it), then times the bridge against
// the reference tools on the same files and prints wall time, peak memory and the ratios.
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

// The time goals: the conversion (the repair it does included) at most 1.2 times `assimp export`,
// the repair at most twice admesh.
constexpr double kConversionGoal = 1.2;
constexpr double kRepairGoal = 2.0;

std::string bridge_params(const nlohmann::json& params) { return params.dump(); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  fs::path dir = fs::temp_directory_path() / ("bridge-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path sphere = dir / "sphere.stl", broken = dir / "broken.stl";
  write_sphere(sphere, triangles, false);
  write_sphere(broken, triangles, true);
  std::printf("bridge bench: %zu-triangle sphere (%.1f MiB STL) in %s\n", triangles, fs::file_size(sphere) / 1048576.0,
              dir.c_str());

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

  std::printf("\nrepair of the broken sphere (holes, flipped faces)\n");
  Measure admesh = best_of_three({"admesh", "--exact", "--normal-directions", "--fill-holes", "--normal-values",
                                  "--write-binary-stl=" + (dir / "admesh.stl").string(), broken.string()});
  Measure repair = best_of_three({BRIDGE_EXECUTABLE, "--json-params",
                                  bridge_params({{"action", "repair"},
                                                 {"input", broken.string()},
                                                 {"repairs", {"unify_normals", "watertight"}},
                                                 {"output", (dir / "repaired.stl").string()}})});
  print_row("admesh", admesh);
  print_row("bridge repair", repair);
  print_ratio("bridge / admesh", repair, admesh, kRepairGoal);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
