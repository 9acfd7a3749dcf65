// "component_split" and "multicolor_detect": parts by body, by shape and by colour, with their
// true volumes and colours.
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace bridge_test {
namespace {

// Runs "component_split" on one model at the given sensitivity, with "splitPlaneAngle" fixed at
// 90, and returns the run's completion event.
json split(const std::string& path, int sensitivity) {
  return complete_of(run_bridge(
      {{"action", "component_split"}, {"input", path}, {"sensitivity", sensitivity}, {"splitPlaneAngle", 90}}));
}

TEST(ComponentSplit, BodiesWithTheirOwnVolumes) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
    std::vector<double> volumes_cm3;  // largest first
  };
  // Volumes are edge³/1000: cube(20) gives 8 and cube(10) gives 1.
  const Case cases[] = {
      {"two cubes", joined(cube(20), cube(10, {40, 0, 0})), {8, 1}},
      // An open body is measured as the solid its holes close to.
      {"open and closed", joined(holed_cube(20), cube(10, {40, 0, 0})), {8, 1}},
      {"three cubes", joined(joined(cube(10), cube(10, {20, 0, 0})), cube(20, {50, 0, 0})), {8, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same "in.stl" in the one folder, so no case sees another's model.
    write_binary_stl(dir / "in.stl", c.triangles);
    json done = split(dir.file("in.stl"), 2);
    EXPECT_EQ(done["engine"], "connected-components");
    // Parts are compared by index, so the action must list components largest first.
    ASSERT_EQ(done["components"].size(), c.volumes_cm3.size());
    int faces = 0;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < c.volumes_cm3.size(); ++i) {
      const json& part = done["components"][i];
      EXPECT_NEAR(part["volume"].get<double>(), c.volumes_cm3[i], 1e-3);
      EXPECT_TRUE(part["name"].is_string());
      ids.insert(part["id"].get<std::string>());
      faces += part["faces"].get<int>();
    }
    EXPECT_EQ(ids.size(), c.volumes_cm3.size());
    // The face counts add up to the model's triangles only if each triangle lands in exactly one
    // part.
    EXPECT_EQ(faces, static_cast<int>(c.triangles.size()));
  }
}

TEST(ComponentSplit, OneBodyIsCutBySegmentationIntoPartsThatAddUp) {
  TempDir dir;
  double volume_mm3 = 0;
  // dumbbell reports its true volume in mm³, and the check below divides by 1000 to match the
  // reported cm³.
  auto shape = dumbbell(&volume_mm3);
  write_binary_stl(dir / "dumbbell.stl", shape);
  std::size_t coarse_parts = 0;
  // Sensitivity 1 must run before 3, because the finer run is compared with the part count the
  // coarse one stored.
  for (int sensitivity : {1, 3}) {
    SCOPED_TRACE(sensitivity);
    json done = split(dir.file("dumbbell.stl"), sensitivity);
    EXPECT_EQ(done["engine"], "cgal-segmentation");
    const json& parts = done["components"];
    ASSERT_GE(parts.size(), 2u);
    double sum = 0;
    int faces = 0;
    for (const json& p : parts) {
      EXPECT_GT(p["volume"].get<double>(), 0);
      sum += p["volume"].get<double>();
      faces += p["faces"].get<int>();
    }
    // Segmentation may move faces between parts, but the total volume must stay within 1% of the
    // whole.
    EXPECT_NEAR(sum, volume_mm3 / 1000, 0.01 * volume_mm3 / 1000);
    EXPECT_EQ(faces, static_cast<int>(shape.size()));
    if (sensitivity == 1) {
      // Coarse: the two balls and the bar between them.
      ASSERT_EQ(parts.size(), 3u);
      // The two balls come first and nearly equal, and each holds over 40% of the sum, which
      // leaves the bar under 20%.
      EXPECT_NEAR(parts[0]["volume"].get<double>(), parts[1]["volume"].get<double>(), 0.02 * sum);
      EXPECT_GT(parts[1]["volume"].get<double>(), 0.4 * sum);
      coarse_parts = parts.size();
    } else {
      EXPECT_GT(parts.size(), coarse_parts);
    }
  }
}

TEST(MulticolorDetect, MaterialsBecomePartsInTheirColours) {
  TempDir dir;
  write_three_material_obj(dir / "blocks.obj");
  json done =
      complete_of(run_bridge({{"action", "multicolor_detect"}, {"input", dir.file("blocks.obj")}, {"amsSlots", 4}}));
  EXPECT_EQ(done["engine"], "opencv-kmeans");
  ASSERT_EQ(done["parts"].size(), 3u);
  std::map<std::string, std::string> colour_of;
  // A map makes the check independent of the order the parts come in.
  for (const json& p : done["parts"]) colour_of[p["partName"]] = p["color"];
  EXPECT_EQ(colour_of,
            (std::map<std::string, std::string>{{"red", "#ff0000"}, {"green", "#00ff00"}, {"blue", "#0000ff"}}));

  // Fewer slots than colours: k-means keeps at most one part per slot.
  json two =
      complete_of(run_bridge({{"action", "multicolor_detect"}, {"input", dir.file("blocks.obj")}, {"amsSlots", 2}}));
  EXPECT_EQ(two["parts"].size(), 2u);
  // Seven characters is the "#rrggbb" form.
  for (const json& p : two["parts"]) EXPECT_EQ(p["color"].get<std::string>().size(), 7u);
}

TEST(MulticolorDetect, WithoutColourDataEachBodyIsAPartWithoutColour) {
  TempDir dir;
  write_binary_stl(dir / "two.stl", joined(cube(20), cube(10, {40, 0, 0})));
  json done =
      complete_of(run_bridge({{"action", "multicolor_detect"}, {"input", dir.file("two.stl")}, {"amsSlots", 8}}));
  ASSERT_EQ(done["parts"].size(), 2u);
  for (const json& p : done["parts"]) {
    // An STL carries no colours, so a part must leave "color" out instead of inventing one.
    EXPECT_FALSE(p.contains("color"));
    EXPECT_TRUE(p["partId"].is_string());
    EXPECT_TRUE(p["partName"].is_string());
  }
  EXPECT_NE(done["engine"], "mock");
}

}  // namespace
}  // namespace bridge_test
