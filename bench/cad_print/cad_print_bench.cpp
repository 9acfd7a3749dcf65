// cad_print_bench [triangles]
// Writes a closed relief model of about `triangles` faces (and one of a tenth of that), then times
// the bridge's "toolpath" against only loading and sectioning the same model at the same heights,
// and "step_convert" against the conversion's unsewn STEP export. Prints wall time, peak memory and
// the ratios. The floors run as child modes of this program (--section-only, --unsewn-step).
#include "child_measure.hpp"
#include "core/events.hpp"
#include "geometry/mesh_io.hpp"
#include "geometry/mesh_section.hpp"
#include "geometry/step_export.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using bench::Measure;
using bench::print_ratio;
using bench::print_row;
using bench::run;

// A 100 x 60 mm block whose top is a relief of rounded hills, 10 to 30 mm high, closed by walls and
// a bottom fan: about 2 * nx * ny triangles.
void write_relief(const fs::path& path, std::size_t triangles) {
  const int ny = std::max(4, static_cast<int>(std::sqrt(triangles / 2.0 * 0.6)));
  const int nx = std::max(4, static_cast<int>(triangles / 2.0 / ny));
  auto height = [](double x, double y) {
    return 20 + 6 * std::sin(x / 9) * std::cos(y / 7) + 4 * std::cos((x + y) / 13);
  };
  auto top = [&](int i, int j) -> std::array<float, 3> {
    double x = 100.0 * i / nx, y = 60.0 * j / ny;
    return {float(x), float(y), float(height(x, y))};
  };
  auto floor = [&](std::array<float, 3> p) { return std::array<float, 3>{p[0], p[1], 0}; };
  std::ofstream f(path, std::ios::binary);
  char header[80] = "cad_print bench relief";
  f.write(header, 80);
  std::uint32_t count = 0;
  f.write(reinterpret_cast<const char*>(&count), 4);
  auto tri = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
    float n[3] = {0, 0, 0};
    f.write(reinterpret_cast<const char*>(n), 12);
    f.write(reinterpret_cast<const char*>(a.data()), 12);
    f.write(reinterpret_cast<const char*>(b.data()), 12);
    f.write(reinterpret_cast<const char*>(c.data()), 12);
    std::uint16_t attr = 0;
    f.write(reinterpret_cast<const char*>(&attr), 2);
    ++count;
  };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      tri(top(i, j), top(i + 1, j), top(i + 1, j + 1));
      tri(top(i, j), top(i + 1, j + 1), top(i, j + 1));
    }
  // The border walked counter-clockwise seen from above; walls face out, the bottom fan faces down.
  std::vector<std::array<float, 3>> border;
  for (int i = 0; i < nx; ++i) border.push_back(top(i, 0));
  for (int j = 0; j < ny; ++j) border.push_back(top(nx, j));
  for (int i = nx; i > 0; --i) border.push_back(top(i, ny));
  for (int j = ny; j > 0; --j) border.push_back(top(0, j));
  const std::array<float, 3> centre{50, 30, 0};
  for (std::size_t k = 0; k < border.size(); ++k) {
    auto a = border[k], b = border[(k + 1) % border.size()];
    tri(floor(a), floor(b), b);
    tri(floor(a), b, a);
    tri(centre, floor(b), floor(a));
  }
  f.seekp(80);
  f.write(reinterpret_cast<const char*>(&count), 4);
}

// Loading and sectioning alone, at the heights the tool path samples (every millimetre for a
// 3 mm depth of cut, over the model's height).
int section_only(const fs::path& model) {
  bridge::LoadedModel loaded = bridge::load_model(model);
  bridge::to_print_frame(loaded);
  bridge::Bounds b = bridge::bounds_of(loaded.mesh);
  bridge::MeshSlicer slicer(loaded.mesh);
  std::size_t points = 0;
  for (double z = b.max[2]; z > b.min[2]; z -= 1.0)
    for (const auto& loop : slicer.section(z)) points += loop.size();
  return points > 0 ? 0 : 1;
}

int unsewn_step(const fs::path& model, const fs::path& out) {
  bridge::LoadedModel loaded = bridge::load_model(model);
  bridge::to_print_frame(loaded);
  bridge::write_step(loaded.mesh, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--section-only") == 0) return section_only(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--unsewn-step") == 0) return unsewn_step(argv[2], argv[3]);
  const std::size_t triangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const fs::path dir = fs::temp_directory_path() / ("cad-print-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path big = dir / "relief.stl", small = dir / "relief_small.stl";
  write_relief(big, triangles);
  write_relief(small, triangles / 10);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("cad/print bench: relief models of %zu and %zu triangles in %s\n", triangles, triangles / 10,
              dir.c_str());

  std::printf("\ntoolpath (adaptive, defaults) on %zu triangles\n", triangles);
  Measure floor = run({self, "--section-only", big.string()});
  Measure path = run({BRIDGE_EXECUTABLE, "--json-params",
                      nlohmann::json{{"action", "toolpath"},
                                     {"input", big.string()},
                                     {"output", (dir / "relief.gcode").string()},
                                     {"config", {{"strategy", "adaptive"}}}}
                          .dump()});
  print_row("load and section only", floor);
  print_row("bridge toolpath", path);
  print_ratio("toolpath / load and section", path, floor);

  std::printf("\nstep_convert on %zu triangles\n", triangles / 10);
  Measure unsewn = run({self, "--unsewn-step", small.string(), (dir / "unsewn.step").string()});
  Measure sewn = run({BRIDGE_EXECUTABLE, "--json-params",
                      nlohmann::json{{"action", "step_convert"},
                                     {"input", small.string()},
                                     {"output", (dir / "sewn.step").string()},
                                     {"tolerance", 0.01},
                                     {"mergeCoplanar", true},
                                     {"unit", "mm"}}
                          .dump()});
  print_row("unsewn export (conversion's STEP)", unsewn);
  print_row("bridge step_convert", sewn);
  print_ratio("step_convert / unsewn export", sewn, unsewn);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
