// The line protocol as the host reads it, and every way a run can fail.
#include "bridge_process.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <csignal>

namespace bridge_test {
namespace {

// Every line is one compact JSON object with its keys in ascending order.
void expect_well_formed(const BridgeRun& run) {
  // Equal counts of raw lines and parsed events are taken to mean that every line parsed as JSON.
  ASSERT_EQ(run.lines.size(), run.events.size()) << "a line that is not JSON";
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    ASSERT_TRUE(run.events[i].is_object()) << run.lines[i];
    EXPECT_TRUE(run.events[i].contains("type")) << run.lines[i];
    // dump() with no indent is compact, and nlohmann's default object type keeps keys sorted. Byte
    // equality with the raw line therefore checks both the compact form and the key order.
    EXPECT_EQ(run.events[i].dump(), run.lines[i]) << "keys out of order or not compact";
  }
}

// A failing run must be well formed and end in exactly one terminal event, an error carrying the
// expected code. It must also have a non-ASCII message and a nonzero exit status other than -1.
void expect_single_error(const BridgeRun& run, const std::string& code) {
  expect_well_formed(run);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.terminal_count(), 1u);
  EXPECT_EQ(run.last().value("type", ""), "error");
  EXPECT_EQ(run.last().value("code", ""), code);
  std::string message = run.last().value("message", "");
  // Chinese text for the user: at least one character outside ASCII.
  EXPECT_TRUE(std::any_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      << message;
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.exit_status, -1) << "crashed or hung";
}

TEST(Protocol, SuccessfulRunEndsWithOneCompleteAndExitZero) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  auto run = run_bridge({{"action", "size_tool"}, {"input", dir.file("cube.stl")}, {"operation", "analyze"}});
  expect_well_formed(run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.terminal_count(), 1u);
  EXPECT_EQ(run.last()["type"], "complete");
  // Progress events are optional. Each one that appears must carry a percent within 0..100 and a
  // phase name.
  for (const auto& p : run.of_type("progress")) {
    EXPECT_TRUE(p["percent"].is_number());
    EXPECT_GE(p["percent"].get<double>(), 0);
    EXPECT_LE(p["percent"].get<double>(), 100);
    EXPECT_TRUE(p["phase"].is_string());
  }
}

TEST(Protocol, PoliteStopEndsWithCancelled) {
  TempDir dir;
  // A finely divided sphere: converting, repairing and exporting it to STEP takes seconds.
  std::vector<Triangle> sphere;
  // The first and last rings each add one triangle per segment, the fans at the poles, and the
  // other 298 rings add two. That gives 358,800 faces in all.
  const int rings = 300, segments = 600;
  // Ring 0 and ring `rings` collapse to the two poles. s % segments maps s + 1 at the seam back to
  // 0, so the last segment closes onto the first.
  auto point = [&](int r, int s) -> Point {
    if (r == 0) return {0, 0, 30};
    if (r == rings) return {0, 0, -30};
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {float(30 * std::sin(theta) * std::cos(phi)), float(30 * std::sin(theta) * std::sin(phi)),
            float(30 * std::cos(theta))};
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      if (r > 0) sphere.push_back({point(r, s), point(r + 1, s), point(r, s + 1)});
      if (r < rings - 1) sphere.push_back({point(r + 1, s), point(r + 1, s + 1), point(r, s + 1)});
    }
  write_binary_stl(dir / "sphere.stl", sphere);
  auto run =
      run_bridge({{"input", dir.file("sphere.stl")}, {"print3d", true}, {"export_step", true}, {"target_ratio", 1}},
                 {.stop_after_first_line = true});
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.terminal_count(), 1u);
  EXPECT_EQ(run.last()["type"], "cancelled");
  // Ended by the signal itself, so that the host can say how the run ended.
  EXPECT_EQ(run.end_signal, SIGTERM);
  // Only the input may remain in the directory: any partial or temporary output must be gone after
  // the cancellation.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"sphere.stl"}) << "a stopped run left files behind";
}

TEST(Protocol, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // No arguments, a flag without a value, malformed JSON, an array, null and a non-string action
  // are all INVALID_PARAMS. Only a well-formed but unknown action string gives UNSUPPORTED_ACTION.
  const Case cases[] = {
      {{}, "INVALID_PARAMS"},
      {{"--json-params"}, "INVALID_PARAMS"},
      {{"--json-params", "{not json"}, "INVALID_PARAMS"},
      {{"--json-params", "[1,2]"}, "INVALID_PARAMS"},
      {{"--json-params", "null"}, "INVALID_PARAMS"},
      {{"--json-params", R"({"action":"teleport"})"}, "UNSUPPORTED_ACTION"},
      {{"--json-params", R"({"action":42})"}, "INVALID_PARAMS"},
  };
  for (const auto& c : cases) {
    // Cases are traced by their last argument, with a placeholder when there are none, because
    // back() on an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    expect_single_error(run_bridge_args(c.args), c.code);
  }
}

TEST(Protocol, BadInputsEndInOneError) {
  TempDir dir;
  write_binary_stl(dir / "cube.stl", cube());
  write_bytes(dir / "corrupt.stl", std::string(300, '\x07') + "garbage");
  write_bytes(dir / "empty.stl", "");
  write_bytes(dir / "not-a-folder", "x");
  // An STL file with zero triangles is reported as a read failure, while the zero-byte file is
  // EMPTY_MODEL.
  write_binary_stl(dir / "nothing.stl", {});
  const std::string cube_path = dir.file("cube.stl");
  struct Case {
    std::string name;
    json params;
    std::string code;
  };
  // Cases without an action key go to the default conversion. The rest name repair, convert or
  // size_tool, each with one bad parameter, path or output.
  const Case cases[] = {
      {"conversion without input", json::object(), "INVALID_PARAMS"},
      {"conversion of a missing file", {{"input", dir.file("missing.stl")}}, "FILE_NOT_FOUND"},
      {"conversion of a corrupt file", {{"input", dir.file("corrupt.stl")}}, "MODEL_READ_FAILED"},
      {"conversion of an empty file", {{"input", dir.file("empty.stl")}}, "EMPTY_MODEL"},
      {"conversion of a model without faces", {{"input", dir.file("nothing.stl")}}, "MODEL_READ_FAILED"},
      {"conversion with a text ratio", {{"input", cube_path}, {"target_ratio", "half"}}, "INVALID_PARAMS"},
      {"conversion with ratio 0", {{"input", cube_path}, {"target_ratio", 0}}, "INVALID_PARAMS"},
      {"conversion with a number for print3d", {{"input", cube_path}, {"print3d", 1}}, "INVALID_PARAMS"},
      {"conversion into a file as folder",
       {{"input", cube_path}, {"output_dir", dir.file("not-a-folder") + "/sub"}},
       "OUTPUT_NOT_WRITABLE"},
      {"input is a folder", {{"action", "repair"}, {"input", dir.path().string()}}, "INVALID_PARAMS"},
      {"input of the wrong type", {{"action", "repair"}, {"input", 7}}, "INVALID_PARAMS"},
      {"repair of a corrupt file", {{"action", "repair"}, {"input", dir.file("corrupt.stl")}}, "MODEL_READ_FAILED"},
      {"repair with an unknown item",
       {{"action", "repair"}, {"input", cube_path}, {"repairs", {"paint"}}},
       "INVALID_PARAMS"},
      {"repair with no item",
       {{"action", "repair"}, {"input", cube_path}, {"repairs", json::array()}},
       "INVALID_PARAMS"},
      {"repair into an unwritable place",
       {{"action", "repair"}, {"input", cube_path}, {"output", dir.file("not-a-folder") + "/x.stl"}},
       "OUTPUT_NOT_WRITABLE"},
      {"repair over its own input",
       {{"action", "repair"}, {"input", cube_path}, {"output", cube_path}},
       "INVALID_PARAMS"},
      {"repair into an unknown format",
       {{"action", "repair"}, {"input", cube_path}, {"output", dir.file("x.dwg")}},
       "UNSUPPORTED_FORMAT"},
      {"convert of a missing file", {{"action", "convert"}, {"input", dir.file("missing.glb")}}, "FILE_NOT_FOUND"},
      {"size tool with an unknown operation",
       {{"action", "size_tool"}, {"input", cube_path}, {"operation", "melt"}},
       "INVALID_PARAMS"},
      {"size tool with a text factor",
       {{"action", "size_tool"}, {"input", cube_path}, {"scale_factor", "2"}},
       "INVALID_PARAMS"},
      {"size tool with an unknown unit",
       {{"action", "size_tool"}, {"input", cube_path}, {"input_unit", "furlong"}},
       "INVALID_PARAMS"},
      {"size tool with a list as target",
       {{"action", "size_tool"}, {"input", cube_path}, {"target_size", {1, 2}}},
       "INVALID_PARAMS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_single_error(run_bridge(c.params), c.code);
  }
}

// For a file that cannot be read, the user's message may contain the file name as its only Latin
// text. The library's explanation must appear instead in a log line that begins with the reason
// prefix.
TEST(Protocol, ALibrarysReasonGoesToTheLogNotIntoTheMessage) {
  TempDir dir;
  write_bytes(dir / "corrupt.stl", std::string(300, '\x07') + "garbage");
  const std::string corrupt = dir.file("corrupt.stl");
  const json cases[] = {
      {{"action", "convert"}, {"input", corrupt}},
      {{"action", "repair"}, {"input", corrupt}},
      {{"action", "size_tool"}, {"input", corrupt}},
  };
  for (const json& params : cases) {
    SCOPED_TRACE(params["action"].get<std::string>());
    BridgeRun run = run_bridge(params);
    expect_single_error(run, "MODEL_READ_FAILED");
    std::string message = run.last().value("message", "");
    // The file's own name is the only Latin text the user reads.
    auto name = message.find("corrupt.stl");
    ASSERT_NE(name, std::string::npos) << message;
    // Once the file name is erased, no ASCII letter may remain. The cast to unsigned char keeps
    // bytes of 0x80 and above from reaching isalpha as negative values.
    message.erase(name, std::string("corrupt.stl").size());
    EXPECT_FALSE(std::any_of(message.begin(), message.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c));
    })) << message;
    bool reason_logged = false;
    for (const json& log : run.of_type("log"))
      reason_logged |= log["message"].get<std::string>().rfind("详细原因：", 0) == 0;
    EXPECT_TRUE(reason_logged);
  }
}

}  // namespace
}  // namespace bridge_test
