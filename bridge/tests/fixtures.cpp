#include "fixtures.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bridge_test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<Triangle> cube(float s, Point o) {
  Point v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (auto& p : v)
    for (int k = 0; k < 3; ++k) p[k] = p[k] * s + o[k];
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Triangle> out;
  for (auto& f : faces) out.push_back({v[f[0]], v[f[1]], v[f[2]]});
  return out;
}

std::vector<Triangle> holed_cube(float side) {
  auto t = cube(side);
  t.erase(t.begin() + 2, t.begin() + 4);  // the top face
  return t;
}

std::vector<Triangle> flipped(std::vector<Triangle> triangles) {
  for (auto& t : triangles) std::swap(t[1], t[2]);
  return triangles;
}

void write_binary_stl(const fs::path& path, const std::vector<Triangle>& triangles) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  std::strncpy(header, "bridge test fixture", sizeof header);
  out.write(header, sizeof header);
  auto count = static_cast<std::uint32_t>(triangles.size());
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    float normal[3] = {0, 0, 0};
    out.write(reinterpret_cast<const char*>(normal), sizeof normal);
    for (const auto& p : t) out.write(reinterpret_cast<const char*>(p.data()), 12);
    std::uint16_t attributes = 0;
    out.write(reinterpret_cast<const char*>(&attributes), 2);
  }
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void write_test_image(const fs::path& path) {
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(30, 30, 30));
  cv::circle(image, {32, 24}, 14, cv::Scalar(40, 200, 240), cv::FILLED);
  cv::imwrite(path.string(), image);
}

}  // namespace bridge_test
