// What the small fixtures cannot show about the repair and the model files: cavities and bodies
// nested in them, holes meeting at a corner, self-intersections on meshes of tens of thousands of
// faces, and binary STL welded the way the text reader welds it.
#include "bridge_process.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace bridge_test {
namespace {

json original_analysis(const std::string& path) {
  return complete_of(run_bridge({{"action", "size_tool"}, {"input", path}, {"operation", "analyze"}}))["original"];
}

json repair(const TempDir& dir, const std::vector<Triangle>& triangles, json repairs) {
  write_binary_stl(dir / "in.stl", triangles);
  return complete_of(run_bridge(
      {{"action", "repair"}, {"input", dir.file("in.stl")}, {"repairs", repairs}, {"output", dir.file("out.stl")}}));
}

TEST(RepairGeometry, CavitiesFaceInwardsAndBodiesInThemOutwards) {
  const auto outer = cube(20), hollow = cube(14, {3, 3, 3}), core = cube(6, {7, 7, 7});
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    double volume_cm3;
  };
  const Case cases[] = {
      {"cavity wound as a cavity", joined(outer, flipped(cube(10, {5, 5, 5}))), 7},
      {"cavity wound as a body", joined(outer, cube(10, {5, 5, 5})), 7},
      {"everything inside out", joined(flipped(outer), cube(10, {5, 5, 5})), 7},
      // 20³ - 14³ + 6³ mm³: the core in the cavity is a body again.
      {"body in a cavity", joined(joined(outer, hollow), core), 5.472},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    json done = repair(dir, c.triangles, {"unify_normals", "watertight"});
    EXPECT_EQ(done["watertight"], true);
    EXPECT_NEAR(original_analysis(dir.file("out.stl"))["volume_cm3"].get<double>(), c.volume_cm3, 1e-3);
  }
}

TEST(RepairGeometry, HolesAreClosedWhereverTheyMeet) {
  struct Case {
    std::string name;
    std::vector<int> removed;  // faces of the cube left out
    double volume_cm3;         // negative: the patch need not restore the cube's volume
  };
  const Case cases[] = {
      {"one triangle", {2}, 8},
      {"two triangles meeting at one corner", {2, 4}, 8},
      {"a hole over two sides", {2, 3, 4, 5}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Triangle> holed;
    const auto whole = cube();
    for (int i = 0; i < 12; ++i)
      if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) holed.push_back(whole[i]);
    TempDir dir;
    json done = repair(dir, holed, {"watertight"});
    EXPECT_EQ(done["watertight"], true);
    EXPECT_EQ(done["repaired_faces"], 12);
    EXPECT_EQ(done["report"][0]["status"], "success") << done["report"].dump();
    if (c.volume_cm3 > 0) {
      EXPECT_NEAR(original_analysis(dir.file("out.stl"))["volume_cm3"].get<double>(), c.volume_cm3, 1e-3);
    }
  }
}

// "，自相交面对 N → M" in the watertight item: pairs found and pairs left.
std::optional<std::pair<int, int>> intersections_reported(const json& done) {
  std::smatch m;
  std::string message = done["report"][0]["message"];
  if (!std::regex_search(message, m, std::regex("自相交面对 ([0-9]+) → ([0-9]+)"))) return std::nullopt;
  return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
}

TEST(RepairGeometry, SelfIntersectionsAreFoundAndRemovedOnLargeMeshes) {
  // 58,800 faces, well above the sizes on which a repair could afford to look before.
  const auto fine_cube = tessellated_cube(20, 70);
  ASSERT_GT(fine_cube.size(), 50000u);
  // The vertex in the middle of the top side pulled just through the bottom: a spike of thin faces
  // crossing the bottom side, a local tangle that the remeshing undoes within the model's box.
  auto spiked = fine_cube;
  for (auto& t : spiked)
    for (auto& p : t)
      if (p == Point{10, 10, 20}) p = {10, 10, -0.05f};
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    bool crossing;
    bool removed;
    bool overlapping = false;
  };
  const Case cases[] = {
      {"spike through the bottom", spiked, true, true},
      // Two sound bodies pushed into each other: left as they are for the slicer to unite, and said so.
      {"second box pushed in", joined(fine_cube, cube(6, {7, 7, 17})), false, false, true},
      {"clean tessellated cube", fine_cube, false, false},
      {"clean sphere with fans of thin faces at its poles", uv_sphere(30, 120, 240), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    json done = repair(dir, c.triangles, {"watertight"});
    EXPECT_EQ(done["watertight"], true);
    const std::string message = done["report"][0]["message"];
    EXPECT_EQ(message.find("相互重叠的封闭实体") != std::string::npos, c.overlapping) << message;
    if (c.overlapping) {
      EXPECT_EQ(done["print_ready"], true);
    }
    auto found = intersections_reported(done);
    ASSERT_EQ(found.has_value(), c.crossing) << done["report"].dump();
    if (!c.crossing) continue;
    EXPECT_GT(found->first, 0);
    if (c.removed)
      EXPECT_EQ(found->second, 0);
    else
      EXPECT_EQ(found->second, found->first);
    EXPECT_EQ(done["report"][0]["status"], c.removed ? "success" : "warning");
    EXPECT_EQ(done["print_ready"], c.removed);
  }
}

TEST(ModelFiles, BinaryStlIsWeldedAsTheTextReaderWeldsIt) {
  // A cube whose corners at zero are written as -0.0 on some faces: one position all the same.
  auto signed_zeros = cube();
  for (std::size_t t = 0; t < signed_zeros.size(); t += 2)
    for (auto& p : signed_zeros[t])
      for (float& x : p)
        if (x == 0) x = -0.0f;
  struct Case {
    std::string name;
    std::vector<Triangle> triangles;
    int vertices;
  };
  const Case cases[] = {
      {"cube with signed zeros", signed_zeros, 8},
      {"sphere", uv_sphere(25, 40, 80), 39 * 80 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_binary_stl(dir / "binary.stl", c.triangles);
    write_text_stl(dir / "text.stl", c.triangles);
    json binary = original_analysis(dir.file("binary.stl")), text = original_analysis(dir.file("text.stl"));
    EXPECT_EQ(binary["vertices"], c.vertices);
    for (const char* key : {"faces", "vertices"}) EXPECT_EQ(binary[key], text[key]) << key;
    EXPECT_NEAR(binary["volume_cm3"].get<double>(), text["volume_cm3"].get<double>(), 1e-6);
  }
}

TEST(ModelFiles, ConversionWritesTheSameMeshAsStlAndGlb) {
  TempDir dir;
  write_binary_stl(dir / "sphere.stl", uv_sphere(25, 40, 80));
  json done = complete_of(run_bridge({{"input", dir.file("sphere.stl")}, {"print3d", false}, {"target_ratio", 1}}));
  json stl = original_analysis(done["stl_path"]), glb = original_analysis(done["glb_path"]);
  for (const char* key : {"faces", "vertices"}) EXPECT_EQ(stl[key], glb[key]) << key;
  for (const char* key : {"width", "height", "depth", "volume_cm3"})
    EXPECT_NEAR(stl[key].get<double>(), glb[key].get<double>(), 1e-3) << key;
}

}  // namespace
}  // namespace bridge_test
