// bridge_bench [triangles]
// Builds a one-million-triangle sphere (and a broken copy of it), then times the bridge against
// the reference tools on the same files and prints wall time, peak memory and the ratios.
#include "child_measure.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::best_of_three;
using bench::Measure;
using bench::print_ratio;
using bench::print_row;

using Triangle = std::array<std::array<float, 3>, 3>;

// UV sphere of radius 50 mm with about `triangles` faces; `broken` punches ~0.1 % holes and
// flips ~8 % of the faces.
void write_sphere(const fs::path& path, std::size_t triangles, bool broken) {
  const int rings = static_cast<int>(std::sqrt(triangles / 4.0));
  const int segments = 2 * rings;
  auto point = [&](int r, int s) -> std::array<float, 3> {
    if (r == 0) return {0, 0, 50};  // exact poles, so that the fans close
    if (r == rings) return {0, 0, -50};
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {static_cast<float>(50 * std::sin(theta) * std::cos(phi)), static_cast<float>(50 * std::sin(theta) * std::sin(phi)),
            static_cast<float>(50 * std::cos(theta))};
  };
  std::vector<Triangle> out;
  out.reserve(2 * rings * segments);
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      auto a = point(r, s), b = point(r + 1, s), c = point(r + 1, s + 1), d = point(r, s + 1);
      if (r > 0) out.push_back({a, b, d});
      if (r < rings - 1) out.push_back({b, c, d});
    }
  if (broken) {
    std::vector<Triangle> kept;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 997 == 500) continue;
      Triangle t = out[i];
      if (i % 13 == 0) std::swap(t[1], t[2]);
      kept.push_back(t);
    }
    out.swap(kept);
  }
  std::ofstream f(path, std::ios::binary);
  char header[80] = "bridge bench sphere";
  f.write(header, 80);
  auto count = static_cast<std::uint32_t>(out.size());
  f.write(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : out) {
    float n[3] = {0, 0, 0};
    f.write(reinterpret_cast<const char*>(n), 12);
    for (const auto& p : t) f.write(reinterpret_cast<const char*>(p.data()), 12);
    std::uint16_t attr = 0;
    f.write(reinterpret_cast<const char*>(&attr), 2);
  }
}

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
                                 bridge_params({{"input", sphere.string()}, {"output_dir", (dir / "plain").string()},
                                                {"print3d", false}, {"target_ratio", 1}, {"export_step", false}})});
  Measure print = best_of_three({BRIDGE_EXECUTABLE, "--json-params",
                                 bridge_params({{"input", sphere.string()}, {"output_dir", (dir / "print").string()},
                                                {"print3d", true}, {"target_ratio", 1}, {"export_step", false}})});
  print_row("assimp export (GLB)", reference);
  print_row("bridge conversion (STL + GLB)", plain);
  print_row("bridge conversion, print mode", print);
  print_ratio("bridge / assimp", plain, reference, 1.2);
  print_ratio("bridge print mode / assimp", print, reference, 1.2);

  std::printf("\nrepair of the broken sphere (holes, flipped faces)\n");
  Measure admesh = best_of_three({"admesh", "--exact", "--normal-directions", "--fill-holes", "--normal-values",
                                  "--write-binary-stl=" + (dir / "admesh.stl").string(), broken.string()});
  Measure repair = best_of_three({BRIDGE_EXECUTABLE, "--json-params",
                                  bridge_params({{"action", "repair"}, {"input", broken.string()},
                                                 {"repairs", {"unify_normals", "watertight"}},
                                                 {"output", (dir / "repaired.stl").string()}})});
  print_row("admesh", admesh);
  print_row("bridge repair", repair);
  print_ratio("bridge / admesh", repair, admesh, 2.0);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
