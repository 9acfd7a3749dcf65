// Seeded fuzz: corrupt and degenerate models and parameters of the wrong type through every
// geometry action. Whatever the input, a run ends with exactly one terminal event and never in the
// crash handler (exit 70).
#include "geometry_fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

namespace bridge_test {
namespace {

// The corrupt and degenerate inputs: what each is and the file holding it (in the test's folder).
struct Sample {
  const char* name;
  const char* file;
};

constexpr Sample kSamples[] = {
    {"random bytes as STL", "noise.stl"},
    {"random bytes behind a GLB magic", "noise.glb"},
    {"broken OBJ", "noise.obj"},
    {"empty file", "empty.stl"},
    {"truncated binary STL", "truncated.stl"},
    {"NaN coordinates", "nan.stl"},
    {"only degenerate faces", "flat.stl"},
    {"a single triangle", "one.stl"},
    {"random triangle soup", "soup.stl"},
    {"mangled cube", "mangled.stl"},
    {"astronomically large", "huge.stl"},
    {"a micrometre cube", "tiny.stl"},
    {"a flat square", "plane.stl"},
    {"a folder", "folder.stl"},
    {"a missing file", "missing.stl"},
};

// Writes every sample file, the same on every run (seeded).
void write_samples(const TempDir& dir) {
  std::mt19937 rng(20240613);
  std::uniform_real_distribution<float> coord(-10, 10);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
  };
  write_bytes(dir / "noise.stl", random_bytes(4096));
  write_bytes(dir / "noise.glb", "glTF" + random_bytes(2000));
  write_bytes(dir / "noise.obj", "v 1 2\nf 1 2 3 4\nv nan inf 3\nf 9 9 9\n" + random_bytes(300));
  write_bytes(dir / "empty.stl", "");
  {
    // A header that promises a thousand triangles, and three of them.
    std::string stl(80, '\0');
    std::uint32_t count = 1000;
    stl.append(reinterpret_cast<const char*>(&count), 4);
    write_bytes(dir / "truncated.stl", stl + random_bytes(3 * 50));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  write_binary_stl(dir / "nan.stl", {{Point{0, 0, 0}, Point{nan, 1, 0}, Point{0, 1, 1}},
                                     {Point{1, 1, 1}, Point{2, 2, 2}, Point{3, 1, 0}}});
  write_binary_stl(dir / "flat.stl", {{Point{0, 0, 0}, Point{1, 1, 1}, Point{2, 2, 2}},
                                      {Point{0, 0, 0}, Point{0, 0, 0}, Point{0, 0, 0}}});
  write_binary_stl(dir / "one.stl", {{Point{0, 0, 0}, Point{10, 0, 0}, Point{0, 10, 0}}});
  {
    std::vector<Triangle> soup;
    for (int i = 0; i < 40; ++i)
      soup.push_back({Point{coord(rng), coord(rng), coord(rng)}, Point{coord(rng), coord(rng), coord(rng)},
                      Point{coord(rng), coord(rng), coord(rng)}});
    write_binary_stl(dir / "soup.stl", soup);
  }
  {
    // A cube with duplicated, flipped and missing faces.
    auto t = cube(20);
    std::vector<Triangle> mangled;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (rng() % 5 == 0) continue;
      mangled.push_back(t[i]);
      if (rng() % 3 == 0) mangled.push_back(flipped({t[i]})[0]);
      if (rng() % 3 == 0) mangled.push_back(t[i]);
    }
    write_binary_stl(dir / "mangled.stl", mangled);
  }
  write_binary_stl(dir / "huge.stl", moved(cube(1e30f), {0, 0, 0}));
  write_binary_stl(dir / "tiny.stl", cube(1e-6f));
  write_binary_stl(dir / "plane.stl", {{Point{0, 0, 0}, Point{50, 0, 0}, Point{50, 50, 0}},
                                       {Point{0, 0, 0}, Point{50, 50, 0}, Point{0, 50, 0}}});
  fs::create_directories(dir / "folder.stl");
}

// The parameters of one run of `action` on the sample.
json params_for(const std::string& action, const std::string& sample, const TempDir& dir) {
  write_binary_stl(dir / "good.stl", cube(20));
  if (action == "boolean") return {{"input_a", sample}, {"input_b", dir.file("good.stl")}, {"operation", "difference"}};
  if (action == "relief")
    return {{"input", sample},        {"depth", 2},           {"width", 40}, {"height", 40}, {"base_thickness", 1},
            {"smooth_strength", 0.5}, {"detail_level", "low"}};
  if (action == "platform_nesting")
    return {
        {"models",
         json::array({{{"path", sample}, {"name", "x"}, {"width", 10}, {"depth", 10}, {"height", 10}, {"qty", 2}}})},
        {"bed_width", 100},
        {"bed_depth", 100},
        {"bed_height", 100},
        {"spacing", 5}};
  if (action == "support_generate")
    return {{"input", sample}, {"config", {{"type", "tree"}}}, {"excludeZones", json::array()}};
  if (action == "hollow") return {{"input", sample}, {"strategy", "drain_holes"}, {"wall_thickness", 1}};
  return {{"input", sample}};
}

// Parameters of the wrong type or out of range, for each action.
std::vector<json> wrong_params(const std::string& action, const std::string& good) {
  std::vector<json> out = {{{"input", 42}}, {{"input", json::array()}}};
  if (action == "hollow" || action == "relief" || action == "uv_unwrap")
    out.push_back({{"input", good}, {"output", 7}});
  if (action == "hollow")
    out.push_back({{"input", good}, {"wall_thickness", "thick"}}),
        out.push_back({{"input", good}, {"wall_thickness", -1}}),
        out.push_back({{"input", good}, {"strategy", "melt"}}),
        out.push_back({{"input", good}, {"drain_hole_count", 2.5}});
  if (action == "boolean") out.push_back({{"input_a", good}, {"input_b", good}, {"operation", 1}});
  if (action == "relief")
    out.push_back({{"input", good}, {"width", 0}}), out.push_back({{"input", good}, {"detail_level", true}});
  if (action == "uv_unwrap")
    out.push_back({{"input", good}, {"texel_density", "big"}}), out.push_back({{"input", good}, {"method", "cube"}});
  if (action == "component_split") out.push_back({{"input", good}, {"sensitivity", 9}});
  if (action == "multicolor_detect") out.push_back({{"input", good}, {"amsSlots", "four"}});
  if (action == "support_generate")
    out.push_back({{"input", good}, {"config", "tree"}}),
        out.push_back({{"input", good}, {"excludeZones", {{"x", "a"}}}}),
        out.push_back({{"input", good}, {"config", {{"overhangAngle", 180}}}});
  if (action == "platform_nesting")
    out.push_back({{"models", "all"}}), out.push_back({{"models", json::array({1, 2})}}),
        out.push_back({{"models", json::array({{{"path", good}, {"qty", -3}}})}});
  return out;
}

void expect_one_clean_ending(const BridgeRun& run, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NE(run.exit_status, 70) << run.stderr_text;
  EXPECT_NE(run.exit_status, -1) << "killed or timed out";
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.terminal_count(), 1u);
  json last = run.last();  // not const: a missing field reads as null
  if (run.exit_status == 0) {
    EXPECT_EQ(last.value("type", ""), "complete");
  } else {
    EXPECT_EQ(last.value("type", ""), "error") << last.dump();
    EXPECT_TRUE(last["code"].is_string());
    EXPECT_FALSE(last.value("message", "").empty());
  }
}

constexpr const char* kActions[] = {"hollow",          "boolean",           "relief",           "uv_unwrap",
                                    "component_split", "multicolor_detect", "support_generate", "platform_nesting"};

// One action on one sample per case, so that the slow ones (a wrap of a random soup) run side by
// side and none waits for the others.
class CorruptInput : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(CorruptInput, EndsInOneTerminalEvent) {
  const auto [action, index] = GetParam();
  const Sample& sample = kSamples[index];
  TempDir dir;
  write_samples(dir);
  json params = params_for(action, dir.file(sample.file), dir);
  params["action"] = action;
  // The limit only tells an endless run from a slow one: a soup hollowed on a busy two-core machine
  // has taken two minutes.
  expect_one_clean_ending(run_bridge(params, {std::chrono::seconds(300)}), sample.name);
}

std::string case_name(const ::testing::TestParamInfo<CorruptInput::ParamType>& info) {
  std::string name = std::string(std::get<0>(info.param)) + "_" + kSamples[std::get<1>(info.param)].file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryAction, CorruptInput,
                         ::testing::Combine(::testing::ValuesIn(kActions),
                                            ::testing::Range(0, static_cast<int>(std::size(kSamples)))),
                         case_name);

class WrongParameters : public ::testing::TestWithParam<const char*> {};

TEST_P(WrongParameters, AreRefused) {
  const std::string action = GetParam();
  TempDir dir;
  write_binary_stl(dir / "good.stl", cube(20));
  for (json params : wrong_params(action, dir.file("good.stl"))) {
    params["action"] = action;
    BridgeRun run = run_bridge(params);
    expect_one_clean_ending(run, params.dump());
    EXPECT_EQ(run.last().value("type", ""), "error") << params.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, WrongParameters, ::testing::ValuesIn(kActions));

}  // namespace
}  // namespace bridge_test
