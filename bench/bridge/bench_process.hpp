// What the bridge benches share: running a program with its wall time and peak memory, and the
// million-triangle sphere they all work on.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs a program with its standard output kept in `output` (discarded when empty) and its errors
// discarded; wall time and the child's peak resident memory.
inline Measure run(const std::vector<std::string>& command, const fs::path& output = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Measure m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Best of three runs, so that a cold file cache does not decide.
inline Measure best_of_three(const std::vector<std::string>& command, const fs::path& output = {}) {
  Measure best;
  for (int i = 0; i < 3; ++i) {
    Measure m = run(command, output);
    if (i == 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

using Triangle = std::array<std::array<float, 3>, 3>;

// UV sphere of radius 50 mm about `centre` with about `triangles` faces; `broken` punches ~0.1 %
// holes and flips ~8 % of the faces.
inline void write_sphere(const fs::path& path, std::size_t triangles, bool broken,
                         std::array<float, 3> centre = {0, 0, 0}) {
  const int rings = static_cast<int>(std::sqrt(triangles / 4.0));
  const int segments = 2 * rings;
  auto point = [&](int r, int s) -> std::array<float, 3> {
    if (r == 0) return {0, 0, 50};  // exact poles, so that the fans close
    if (r == rings) return {0, 0, -50};
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {static_cast<float>(50 * std::sin(theta) * std::cos(phi)),
            static_cast<float>(50 * std::sin(theta) * std::sin(phi)), static_cast<float>(50 * std::cos(theta))};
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
  for (auto& t : out)
    for (auto& p : t)
      for (int k = 0; k < 3; ++k) p[k] += centre[k];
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

inline void print_row(const char* name, const Measure& m) {
  std::printf("  %-34s %8.2f s  %8.1f MiB  %s\n", name, m.seconds, m.peak_kib / 1024.0,
              m.status == 0 ? "" : "(failed)");
}

// The time and memory ratios; with a `goal` (a time ratio not to exceed), whether it was met.
inline void print_ratio(const char* what, const Measure& ours, const Measure& theirs, double goal = 0) {
  double ratio = ours.seconds / theirs.seconds;
  char verdict[64] = "";
  if (goal > 0) std::snprintf(verdict, sizeof verdict, " (goal x%.2f: %s)", goal, ratio <= goal ? "met" : "missed");
  std::printf("  %-34s time x%.2f%s, peak memory x%.2f\n", what, ratio, verdict,
              double(ours.peak_kib) / double(theirs.peak_kib));
}

}  // namespace bench
