// "relief" and "uv_unwrap": closed relief plates of the asked size, and UV layouts checked on the
// written GLB itself (range, islands, overlaps, stretch).
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numeric>

namespace bridge_test {
namespace {

// The base is 2 mm and the ramp adds up to 5 mm, so the asked depth counts only the relief above
// the base, while the measured file height (checked below) is the sum, 7 mm.
TEST(Relief, GradientBecomesAClosedPlateOfTheAskedSize) {
  TempDir dir;
  write_gradient_png(dir / "ramp.png", 200, 100);
  json params = {{"action", "relief"},
                 {"input", dir.file("ramp.png")},
                 {"depth", 5},
                 {"width", 60},
                 {"height", 40},
                 {"base_thickness", 2},
                 {"smooth_strength", 0},
                 {"detail_level", "medium"},
                 {"output", dir.file("ramp_relief.stl")}};
  json done = complete_of(run_bridge(params));
  EXPECT_EQ(done["output_path"], dir.file("ramp_relief.stl"));
  EXPECT_NEAR(done["dimensions"]["width"].get<double>(), 60, 1e-3);
  EXPECT_NEAR(done["dimensions"]["height"].get<double>(), 40, 1e-3);
  EXPECT_NEAR(done["dimensions"]["depth"].get<double>(), 5, 0.01);
  EXPECT_EQ(done["watertight"], true);
  json file = measured(done["output_path"]);
  // The face count the bridge reports must match what an independent measurement of the written
  // STL finds.
  EXPECT_EQ(file["original"]["faces"], done["face_count"]);
  EXPECT_NEAR(file["original"]["height"].get<double>(), 7, 0.01);
  // A ramp from 0 to 5 mm over a 2 mm base: 60 x 40 x (2 + 2.5) mm³.
  EXPECT_NEAR(file["original"]["volume_cm3"].get<double>(), 10.8, 0.05);
}

TEST(Relief, TheBrightestPointRisesToTheAskedHeight) {
  TempDir dir;
  // A photograph's brightest spot is rarely pure white: here a grey disc on a darker ground.
  cv::Mat image(120, 160, CV_8UC3, cv::Scalar(40, 40, 40));
  // The disc's channels (170, 160, 150) stay well below 255, yet the checks below still demand the
  // full asked depth, so the peak height is tied to this image's brightest value rather than to
  // pure white.
  cv::circle(image, {80, 60}, 35, cv::Scalar(170, 160, 150), cv::FILLED);
  cv::imwrite(dir.file("grey.png"), image);
  // Smoothing must not pull the peak below the asked depth either, so each smoothing strength is
  // run against the same expected heights.
  for (double smooth : {0.0, 0.5}) {
    SCOPED_TRACE(smooth);
    json done = complete_of(run_bridge({{"action", "relief"},
                                        {"input", dir.file("grey.png")},
                                        {"depth", 1.3},
                                        {"width", 40},
                                        {"height", 30},
                                        {"base_thickness", 1},
                                        {"smooth_strength", smooth},
                                        {"detail_level", "medium"},
                                        {"output", dir.file("grey_relief.stl")}}));
    EXPECT_NEAR(done["dimensions"]["depth"].get<double>(), 1.3, 0.01);
    // 2.3 mm is the 1 mm base plus the 1.3 mm relief at the disc.
    EXPECT_NEAR(measured(done["output_path"])["original"]["height"].get<double>(), 2.3, 0.01);
  }
}

TEST(Relief, DetailSetsTheGridAndTransparencyKeepsOnlyTheBase) {
  TempDir dir;
  // White everywhere, but opaque only in the middle quarter.
  cv::Mat image(100, 100, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  image(cv::Rect(25, 25, 50, 50)).setTo(cv::Scalar(255, 255, 255, 255));
  cv::imwrite(dir.file("badge.png"), image);
  int previous_faces = 0;
  for (const char* detail : {"low", "medium", "high"}) {
    SCOPED_TRACE(detail);
    json done = complete_of(run_bridge({{"action", "relief"},
                                        {"input", dir.file("badge.png")},
                                        {"depth", 4},
                                        {"width", 50},
                                        {"height", 50},
                                        {"base_thickness", 1},
                                        {"smooth_strength", 0},
                                        {"detail_level", detail},
                                        {"output", dir.file(std::string(detail) + ".stl")}}));
    // Each finer level must more than double the previous level's faces; on the first pass
    // previous_faces is 0, so only a positive count is required.
    EXPECT_GT(done["face_count"].get<int>(), 2 * previous_faces);
    previous_faces = done["face_count"];
    // The base (50 x 50 x 1) and the raised quarter (25 x 25 x 4), give or take one grid cell.
    EXPECT_NEAR(measured(done["output_path"])["original"]["volume_cm3"].get<double>(), 2.5 + 2.5, 0.3);
  }
}

// Islands of the written layout: triangles joined through shared vertices.
std::vector<int> islands_of(const GlbMesh& mesh, int* count) {
  // Union-find over vertex indices: vertices join only by index, so two vertices at the same
  // position stay in separate islands unless a triangle links them.
  std::vector<int> parent(mesh.positions.size());
  std::iota(parent.begin(), parent.end(), 0);
  // Path halving: each step points x at its grandparent, which keeps the chains short.
  auto root = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // The f + 2 bound skips any trailing indices that do not make a whole triangle; each triangle
  // joins its first corner to its second and third.
  for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3)
    for (int k = 1; k < 3; ++k) parent[root(mesh.indices[f])] = root(mesh.indices[f + k]);
  std::vector<int> label(mesh.indices.size() / 3);
  std::map<int, int> ids;
  for (std::size_t f = 0; f < label.size(); ++f)
    label[f] = ids.emplace(root(mesh.indices[3 * f]), static_cast<int>(ids.size())).first->second;
  *count = static_cast<int>(ids.size());
  return label;
}

struct LayoutCheck {
  int islands = 0;
  long overlapping_texels = 0;
  double covered = 0;  // share of texels covered
};

// Rasterises every island on its own at the texture's resolution and counts texels that two
// islands both cover.
LayoutCheck check_layout(const GlbMesh& mesh, int texels) {
  LayoutCheck check;
  // Every written UV must lie inside the unit square, or rasterising it would fall off the
  // texture.
  for (const auto& uv : mesh.uvs) {
    EXPECT_GE(uv[0], 0.0f);
    EXPECT_LE(uv[0], 1.0f);
    EXPECT_GE(uv[1], 0.0f);
    EXPECT_LE(uv[1], 1.0f);
  }
  std::vector<int> island = islands_of(mesh, &check.islands);
  cv::Mat owner(texels, texels, CV_32S, cv::Scalar(-1));
  cv::Mat seen(texels, texels, CV_8U, cv::Scalar(0));
  for (int id = 0; id < check.islands; ++id) {
    // Each island gets a fresh mask, so triangles of one island that overlap each other are never
    // counted, only overlaps between islands.
    cv::Mat mask = cv::Mat::zeros(texels, texels, CV_8U);
    for (std::size_t f = 0; f < island.size(); ++f) {
      if (island[f] != id) continue;
      cv::Point pts[3];
      for (int k = 0; k < 3; ++k) {
        const auto& uv = mesh.uvs[mesh.indices[3 * f + k]];
        // The factor 16 matches the shift of 4 passed to fillConvexPoly, giving vertices 1/16
        // texel precision; for example, u = 0.5 at 512 texels becomes 4096, which is texel 256.
        pts[k] = cv::Point(static_cast<int>(std::lround(uv[0] * texels * 16)),
                           static_cast<int>(std::lround(uv[1] * texels * 16)));
      }
      cv::fillConvexPoly(mask, pts, 3, cv::Scalar(255), cv::LINE_8, 4);
    }
    cv::Mat both;
    // Overlap is taken against the union of earlier islands before this mask is merged into it.
    cv::bitwise_and(mask, seen, both);
    check.overlapping_texels += cv::countNonZero(both);
    cv::bitwise_or(seen, mask, seen);
  }
  // Coverage is the fraction of texels lying under any island's triangles.
  check.covered = static_cast<double>(cv::countNonZero(seen)) / (static_cast<double>(texels) * texels);
  return check;
}

// The output is named after the method, so unwrapping twice with one method in the same directory
// overwrites the earlier GLB.
json unwrap(const TempDir& dir, const std::string& input, const std::string& method, int texels = 512) {
  return complete_of(run_bridge({{"action", "uv_unwrap"},
                                 {"input", dir.file(input)},
                                 {"method", method},
                                 {"texel_density", texels},
                                 {"seam_tolerance", 0.01},
                                 {"output", dir.file(method + "_uv.glb")}}));
}

TEST(UvUnwrap, BoxOnACubeGivesSixSeparateIslands) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  json done = unwrap(dir, "cube.stl", "box");
  EXPECT_EQ(done["island_count"], 6);
  GlbMesh mesh = read_glb(done["output_path"].get<std::string>());
  // One UV is required per vertex, since each vertex is looked up in both arrays by the same
  // index.
  ASSERT_EQ(mesh.uvs.size(), mesh.positions.size());
  // 36 indices are 12 triangles, two for each of the cube's six faces.
  EXPECT_EQ(mesh.indices.size(), 36u);
  LayoutCheck layout = check_layout(mesh, 512);
  EXPECT_EQ(layout.islands, 6);
  EXPECT_EQ(layout.overlapping_texels, 0);
  // The bridge's own coverage figure must agree with the rasterised one to within one percent.
  EXPECT_NEAR(done["coverage"].get<double>(), layout.covered, 0.01);
  // Six equal squares fill at best two thirds of a square texture.
  EXPECT_GT(layout.covered, 0.6);
}

TEST(UvUnwrap, SmartOnACylinderHasLowStretch) {
  TempDir dir;
  write_binary_stl(dir / "tube.stl", cylinder(10, 40, 48));
  json done = unwrap(dir, "tube.stl", "smart");
  EXPECT_EQ(done["engine"], "cgal-lscm");
  GlbMesh mesh = read_glb(done["output_path"].get<std::string>());
  LayoutCheck layout = check_layout(mesh, 512);
  EXPECT_EQ(layout.islands, done["island_count"]);
  EXPECT_EQ(layout.overlapping_texels, 0);
  EXPECT_NEAR(done["coverage"].get<double>(), layout.covered, 0.01);
  // Every triangle keeps its share of the area: texture area over surface area is one constant.
  std::vector<double> ratio;
  double total_uv = 0, total_xyz = 0;
  for (std::size_t f = 0; f < mesh.indices.size(); f += 3) {
    const auto &a = mesh.positions[mesh.indices[f]], &b = mesh.positions[mesh.indices[f + 1]],
               &c = mesh.positions[mesh.indices[f + 2]];
    // The surface area is half the length of the cross product of two edge vectors from corner a.
    double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2], vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    double xyz = 0.5 * std::sqrt(std::pow(uy * vz - uz * vy, 2) + std::pow(uz * vx - ux * vz, 2) +
                                 std::pow(ux * vy - uy * vx, 2));
    const auto &p = mesh.uvs[mesh.indices[f]], &q = mesh.uvs[mesh.indices[f + 1]], &r = mesh.uvs[mesh.indices[f + 2]];
    // The layout area is half the absolute 2D cross product of the UV edges.
    double uv = 0.5 * std::abs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]));
    ratio.push_back(uv / xyz);
    total_uv += uv, total_xyz += xyz;
  }
  // The mean is total over total, weighting each triangle by its area, so tiny triangles do not
  // set the reference.
  double mean = total_uv / total_xyz;
  // A triangle holding 1% of the surface must therefore hold between 0.95% and 1.05% of the layout
  // area.
  for (double r : ratio) EXPECT_NEAR(r / mean, 1, 0.05);
}

TEST(UvUnwrap, ProjectionsCoverEveryFaceWithoutOverlap) {
  TempDir dir;
  write_binary_stl(dir / "tube.stl", cylinder(10, 40, 32));
  struct Case {
    const char* method;
    int islands;
  };
  // Cylinder: the side unrolled and the two caps; sphere: one piece around the whole model.
  for (const Case& c : {Case{"cylinder", 3}, Case{"sphere", 1}}) {
    SCOPED_TRACE(c.method);
    json done = unwrap(dir, "tube.stl", c.method);
    EXPECT_EQ(done["island_count"], c.islands);
    // Overlaps and coverage are measured on the written GLB, not taken from the reported figures.
    LayoutCheck layout = check_layout(read_glb(done["output_path"].get<std::string>()), 512);
    EXPECT_EQ(layout.overlapping_texels, 0);
    EXPECT_NEAR(done["coverage"].get<double>(), layout.covered, 0.01);
  }
}

}  // namespace
}  // namespace bridge_test
