// "support_generate" and "platform_nesting": supports under a T against its analytic columns, and
// plate layouts checked for overlaps, gaps and the plate's edges.
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace bridge_test {
namespace {

// A T: a 10 mm stem 20 mm tall under a 40 x 10 x 5 mm bar. The bar's wings overhang the bed by
// 20 mm over 2 x 15 x 10 mm².
std::vector<Triangle> t_shape() {
  // The unit cube spanning 0..1 is mapped to x and y of -5..5 and z of 0..20, which centres the
  // stem on the origin.
  auto stem = cube(1, {0, 0, 0});
  for (auto& t : stem)
    for (auto& p : t) p = {p[0] * 10 - 5, p[1] * 10 - 5, p[2] * 20};
  auto bar = cube(1, {0, 0, 0});
  for (auto& t : bar)
    for (auto& p : t) p = {p[0] * 40 - 20, p[1] * 10 - 5, p[2] * 5 + 20};
  return joined(stem, bar);
}

// Runs support_generate with density, contact size, overhang angle and autoGenerate held fixed, so
// only the support type and the exclusion zones vary between calls.
json supports(const std::string& path, const std::string& type, json zones = json::array()) {
  return complete_of(run_bridge(
      {{"action", "support_generate"},
       {"input", path},
       {"config",
        {{"type", type}, {"density", 0.5}, {"contactSize", 0.4}, {"overhangAngle", 45}, {"autoGenerate", false}}},
       {"excludeZones", zones}}));
}

TEST(SupportGenerate, TShapeColumnsMatchTheirAnalyticVolume) {
  TempDir dir;
  write_binary_stl(dir / "t.stl", t_shape());
  json line = supports(dir.file("t.stl"), "line");
  const int count = line["support_count"];
  // Contacts 5 mm apart over the two 15 x 10 mm wings.
  EXPECT_GE(count, 8);
  EXPECT_LE(count, 16);
  // Every column is a 0.4 mm radius rod from the bed up to the wing at 20 mm.
  EXPECT_NEAR(line["support_volume"].get<double>(), count * M_PI * 0.4 * 0.4 * 20, 0.01 * count);
  // PLA grams, and minutes of extrusion, as the slicing estimate counts them.
  EXPECT_NEAR(line["material_increase"].get<double>(), line["support_volume"].get<double>() / 1000 * 1.24, 0.006);
  EXPECT_GT(line["time_increase"].get<double>(), 0);
  EXPECT_EQ(line["engine"], "cgal-aabb");

  json tree = supports(dir.file("t.stl"), "tree");
  // On the same wings, tree supports must produce fewer columns and less volume than line
  // supports, and grid supports more volume.
  EXPECT_LT(tree["support_count"].get<int>(), count);
  EXPECT_LT(tree["support_volume"].get<double>(), line["support_volume"].get<double>());
  json grid = supports(dir.file("t.stl"), "grid");
  EXPECT_GT(grid["support_volume"].get<double>(), line["support_volume"].get<double>());

  // A zone over one wing keeps the columns under it away.
  json zone = supports(dir.file("t.stl"), "line",
                       json::array({{{"id", "zone-1"}, {"x", 12.5}, {"y", 0}, {"z", 20}, {"radius", 5}}}));
  EXPECT_LT(zone["support_count"].get<int>(), count);
  EXPECT_GT(zone["support_count"].get<int>(), 0);
}

TEST(SupportGenerate, ACubeNeedsNoSupport) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube(20));
  json done = supports(dir.file("cube.stl"), "tree");
  // A box has no overhang, so every figure must be exactly zero.
  EXPECT_EQ(done["support_count"], 0);
  EXPECT_EQ(done["support_volume"], 0);
  EXPECT_EQ(done["material_increase"], 0);
}

// The footprint of one placed item: x and y are its corner on the plate, and w and d its extents
// along x and y.
struct Rect {
  double x, y, w, d;
};

// Items inside the plate and at least `spacing` apart along X or Y.
void expect_valid_layout(const json& placed, double bed_w, double bed_d, double spacing) {
  std::vector<Rect> rects;
  for (const json& p : placed) {
    Rect r{p["x"], p["y"], p["footprint_w"], p["footprint_d"]};
    // The 1e-6 slack absorbs floating-point rounding for items placed flush with a plate edge.
    EXPECT_GE(r.x, -1e-6);
    EXPECT_GE(r.y, -1e-6);
    EXPECT_LE(r.x + r.w, bed_w + 1e-6) << p.dump();
    EXPECT_LE(r.y + r.d, bed_d + 1e-6) << p.dump();
    EXPECT_TRUE(p["rotation"] == 0 || p["rotation"] == 90);
    // Each copy of a model is placed as its own entry, so every entry has quantity 1.
    EXPECT_EQ(p["quantity"], 1);
    for (const Rect& o : rects) {
      // A gap is the free distance between two rectangles along one axis and is negative when
      // their ranges overlap. Two items are far enough apart if either axis separates them by the
      // spacing. Two items side by side with 5 mm between them in x therefore pass even though
      // their y ranges overlap.
      double gap_x = std::max(o.x - (r.x + r.w), r.x - (o.x + o.w));
      double gap_y = std::max(o.y - (r.y + r.d), r.y - (o.y + o.d));
      EXPECT_GE(std::max(gap_x, gap_y), spacing - 1e-6) << p.dump();
    }
    rects.push_back(r);
  }
}

TEST(PlatformNesting, LayoutsStayOnThePlateApartWithReasonsForTheRest) {
  TempDir dir;
  write_binary_stl(dir / "c40.stl", cube(40));
  write_binary_stl(dir / "c20.stl", cube(20));
  // Scales the unit cube to a 90 × 30 × 10 mm slab.
  write_binary_stl(dir / "slab.stl", [] {
    auto t = cube(1);
    for (auto& tri : t)
      for (auto& p : tri) p = {p[0] * 90, p[1] * 30, p[2] * 10};
    return t;
  }());
  // The sent sizes of 55, 33 and 70 match none of the files, so the checks below can tell whether
  // the footprints were measured from the files.
  auto model = [&](const std::string& file, int qty) {
    // The page sends random footprints; the files say otherwise.
    return json{{"path", dir.file(file)}, {"name", file}, {"width", 55}, {"depth", 33}, {"height", 70}, {"qty", qty}};
  };
  struct Case {
    const char* name;
    json models;
    double bed_w, bed_d, bed_h, spacing;
    int placed;
    std::vector<std::string> reasons;  // one text per overflow entry, each must contain its reason
  };
  // With 5 mm spacing, two 40 mm cubes need 85 mm per side, so four fit on a 100 × 100 plate and a
  // fifth would need 130 mm. The slab exceeds 80 mm either way, but on a 40 × 120 plate it fits
  // turned 90°, as 30 wide and 90 deep.
  const Case cases[] = {
      {"four big cubes fill a small plate", json::array({model("c40.stl", 4)}), 100, 100, 100, 5, 4, {}},
      {"the fifth copy finds no room", json::array({model("c40.stl", 5)}), 100, 100, 100, 5, 4, {"无空间"}},
      {"too tall", json::array({model("c40.stl", 1), model("c20.stl", 2)}), 100, 100, 30, 5, 2, {"高度"}},
      {"too wide either way", json::array({model("slab.stl", 1)}), 80, 80, 100, 5, 0, {"超出平台"}},
      {"a slab turned to fit", json::array({model("slab.stl", 1)}), 40, 120, 100, 5, 1, {}},
      {"mixed with a wide gap", json::array({model("c40.stl", 2), model("c20.stl", 6)}), 220, 220, 250, 20, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json done = complete_of(run_bridge({{"action", "platform_nesting"},
                                        {"models", c.models},
                                        {"bed_width", c.bed_w},
                                        {"bed_depth", c.bed_d},
                                        {"bed_height", c.bed_h},
                                        {"spacing", c.spacing}}));
    const json& placed = done["placed"];
    EXPECT_EQ(static_cast<int>(placed.size()), c.placed);
    expect_valid_layout(placed, c.bed_w, c.bed_d, c.spacing);
    // There must be one overflow entry for each expected reason, in order, and each entry must
    // contain its reason text.
    ASSERT_EQ(done["overflow"].size(), c.reasons.size()) << done["overflow"].dump();
    for (std::size_t i = 0; i < c.reasons.size(); ++i)
      EXPECT_NE(done["overflow"][i].get<std::string>().find(c.reasons[i]), std::string::npos) << done["overflow"][i];
    double area = 0;
    for (const json& p : placed) {
      area += p["footprint_w"].get<double>() * p["footprint_d"].get<double>();
      // Footprints measured on the files, not the sizes sent.
      EXPECT_NE(p["footprint_w"], 55);
      EXPECT_NE(p["height"], 70);
    }
    // Utilization is the placed footprint area as a percentage of the plate. For example, four 40
    // mm cubes on 100 × 100 give 4 × 1600 / 10000 = 64.
    EXPECT_NEAR(done["utilization"].get<double>(), 100 * area / (c.bed_w * c.bed_d), 0.06);
    // When nothing is placed, no time estimate is required.
    if (c.placed > 0) {
      EXPECT_GT(done["estimated_time"].get<double>(), 0);
    }
  }
}

// A flat model is read, and has no height to print: that is the reason given, not an unreadable
// file.
TEST(PlatformNesting, AFlatModelIsCalledFlatNotUnreadable) {
  TempDir dir;
  // Two triangles at z = 0 form a 30 × 20 sheet with zero height.
  write_binary_stl(dir / "sheet.stl", {{Point{0, 0, 0}, Point{30, 0, 0}, Point{30, 20, 0}},
                                       {Point{0, 0, 0}, Point{30, 20, 0}, Point{0, 20, 0}}});
  json done =
      complete_of(run_bridge({{"action", "platform_nesting"},
                              {"models", json::array({{{"path", dir.file("sheet.stl")}, {"name", "s"}, {"qty", 1}}})},
                              {"bed_width", 220},
                              {"bed_depth", 220},
                              {"bed_height", 250},
                              {"spacing", 5}}));
  EXPECT_TRUE(done["placed"].empty());
  ASSERT_EQ(done["overflow"].size(), 1u);
  const std::string reason = done["overflow"][0];
  EXPECT_NE(reason.find("无厚度面片"), std::string::npos) << reason;
  // The reason must not be the one given for an unreadable file.
  EXPECT_EQ(reason.find("无法读取"), std::string::npos) << reason;
}

// A file the reader rejects falls back to the sizes in the request, so two 30 × 20 × 10 copies are
// placed. The missing file, sent with zero sizes, goes to overflow.
TEST(PlatformNesting, AnUnreadableFileUsesTheSentSizes) {
  TempDir dir;
  write_bytes(dir / "broken.stl", "solid nothing here");
  json done = complete_of(run_bridge({{"action", "platform_nesting"},
                                      {"models", json::array({{{"path", dir.file("broken.stl")},
                                                               {"name", "b"},
                                                               {"width", 30},
                                                               {"depth", 20},
                                                               {"height", 10},
                                                               {"qty", 2}},
                                                              {{"path", dir.file("missing.stl")},
                                                               {"name", "m"},
                                                               {"width", 0},
                                                               {"depth", 0},
                                                               {"height", 0},
                                                               {"qty", 1}}})},
                                      {"bed_width", 220},
                                      {"bed_depth", 220},
                                      {"bed_height", 250},
                                      {"spacing", 5}}));
  ASSERT_EQ(done["placed"].size(), 2u);
  EXPECT_EQ(done["placed"][0]["height"], 10);
  ASSERT_EQ(done["overflow"].size(), 1u);
  // rfind at position 0 is a prefix test: the overflow entry must begin with the model's name and
  // a full-width colon.
  EXPECT_EQ(done["overflow"][0].get<std::string>().rfind("m：", 0), 0u);
  bool logged = false;
  // A second run, without bed dimensions, is made only to collect its log events. One of them must
  // carry the text saying that the sent sizes were used.
  for (const json& e : run_bridge({{"action", "platform_nesting"},
                                   {"models", json::array({{{"path", dir.file("broken.stl")},
                                                            {"name", "b"},
                                                            {"width", 30},
                                                            {"depth", 20},
                                                            {"height", 10},
                                                            {"qty", 1}}})}})
                           .of_type("log"))
    logged |= e["message"].get<std::string>().find("页面给出的尺寸") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace bridge_test
