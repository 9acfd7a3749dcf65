// Where the actions write: the output-path rule on the parameters, called in-process, and the
// actions that lean on it run as processes.
#include "core/params.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace bridge_test {
namespace {

using bridge::ActionError;
using bridge::OutputName;
using bridge::Params;
using nlohmann::json;

bool mesh_format(const std::string& extension) { return extension == "stl" || extension == "glb"; }

TEST(OutputPath, NamesGuardsAndMakesTheOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // files already in the folder besides the input "cube.stl"
    json params;                        // "output" and "output_dir" are relative to the folder
    OutputName rule;
    std::string expected;  // relative to the folder; empty when `error` is expected
    std::string error = {};
  };
  const Case cases[] = {
      {"default name beside the input", {}, json::object(), {.suffix = "_repaired.stl"}, "cube_repaired.stl"},
      {"explicit output", {}, {{"output", "other.glb"}}, {.suffix = "_repaired.stl"}, "other.glb"},
      {"empty output takes the default", {}, {{"output", ""}}, {.suffix = "_print.stl"}, "cube_print.stl"},
      {"parent folders made", {}, {{"output", "a/b/c.stl"}}, {.suffix = "_repaired.stl"}, "a/b/c.stl"},
      {"output equal to the input", {}, {{"output", "cube.stl"}}, {.suffix = "_repaired.stl"}, "", "INVALID_PARAMS"},
      {"the input under another spelling",
       {},
       {{"output", "a/../cube.stl"}},
       {.suffix = "_x.stl"},
       "",
       "INVALID_PARAMS"},
      {"a default that is the input is numbered", {}, json::object(), {.suffix = ".stl"}, "cube_2.stl"},
      {"a taken default is numbered",
       {"cube_sliced.gcode"},
       json::object(),
       {.suffix = "_sliced.gcode"},
       "cube_sliced_2.gcode"},
      {"a user's file under the default STEP name", {"cube.step"}, json::object(), {.suffix = ".step"}, "cube_2.step"},
      {"numbering goes on past _2",
       {"cube_scaled.glb", "cube_scaled_2.glb"},
       json::object(),
       {.suffix = "_scaled.glb"},
       "cube_scaled_3.glb"},
      {"a taken sibling numbers the whole set",
       {"cube_part.stl"},
       json::object(),
       {.suffix = "_part.step", .siblings = {"stl", "glb"}},
       "cube_part_2.step"},
      {"an explicit output is never numbered",
       {"mine.png"},
       {{"output", "mine.png"}},
       {.suffix = "_processed.png"},
       "mine.png"},
      {"output equal to the second input",
       {"b.stl"},
       {{"output", "b.stl"}},
       {.suffix = "_union.stl", .other_input = "b.stl"},
       "",
       "INVALID_PARAMS"},
      {"G-code text into a mesh name",
       {},
       {{"output", "new/x.stl"}},
       {.suffix = ".gcode", .writable = bridge::is_gcode_extension},
       "",
       "UNSUPPORTED_FORMAT"},
      {"STEP text into a mesh name",
       {},
       {{"output", "new/x.stl"}},
       {.suffix = ".step", .writable = bridge::is_step_extension},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a folder parameter moves the default",
       {},
       {{"output_dir", "out/today"}},
       {.suffix = "_converted.stl", .file_key = "", .folder_key = "output_dir"},
       "out/today/cube_converted.stl"},
      {"output ignored where the caller cannot name the file",
       {},
       {{"output", "other.stl"}},
       {.suffix = "_converted.stl", .file_key = ""},
       "cube_converted.stl"},
      {"a format the action cannot write",
       {},
       {{"output", "new/x.dwg"}},
       {.suffix = "_repaired.stl", .writable = mesh_format},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a format the action can write",
       {},
       {{"output", "x.GLB"}},
       {.suffix = "_r.stl", .writable = mesh_format},
       "x.GLB"},
      {"a folder inside a file",
       {"blocker"},
       {{"output", "blocker/x.stl"}},
       {.suffix = "_r.stl"},
       "",
       "OUTPUT_NOT_WRITABLE"},
      {"output of the wrong type", {}, {{"output", 7}}, {.suffix = "_r.stl"}, "", "INVALID_PARAMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "cube.stl";
    write_bytes(input, "solid");
    for (const auto& name : c.existing) write_bytes(dir / name, "earlier");
    OutputName rule = c.rule;
    if (!rule.other_input.empty()) rule.other_input = dir / rule.other_input;
    json params = c.params;
    for (const char* key : {"output", "output_dir"})
      if (params.contains(key) && params[key].is_string() && !params[key].get<std::string>().empty())
        params[key] = dir.file(params[key]);

    std::optional<fs::path> output;
    std::string error;
    try {
      output = Params(params).output_file(input, rule);
    } catch (const ActionError& e) {
      error = e.code;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(fs::exists(dir / "new")) << "a refused output made its folder";
      continue;
    }
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(*output, dir / c.expected);
    EXPECT_TRUE(fs::is_directory(output->parent_path()));
    EXPECT_EQ(fs::file_size(input), 5u) << "the input was touched";
    for (const auto& name : c.existing)
      if (dir / name != *output) {
        EXPECT_EQ(fs::file_size(dir / name), 7u) << name << " was replaced";
      }
  }
}

// Files a user already has beside the model survive every run: a default name is numbered, and a
// named output that is an input or of another format is refused before anything is written.
TEST(OutputPath, ActionsNeverReplaceTheUsersFiles) {
  struct Case {
    std::string name;
    json params;         // paths relative to the folder
    std::string output;  // expected "output_path", relative; empty when `error` is expected
    std::string error = {};
  };
  const Case cases[] = {
      {"STEP beside the user's gear.step", {{"action", "step_convert"}, {"input", "gear.stl"}}, "gear_2.step"},
      {"G-code beside another program's", {{"action", "toolpath"}, {"input", "gear.stl"}}, "gear_2.gcode"},
      {"boolean into its second model",
       {{"action", "boolean"}, {"input_a", "a.stl"}, {"input_b", "gear.stl"}, {"output", "gear.stl"}},
       "",
       "INVALID_PARAMS"},
      {"STEP text into a mesh file",
       {{"action", "step_convert"}, {"input", "gear.stl"}, {"output", "x.stl"}},
       "",
       "UNSUPPORTED_FORMAT"},
      {"G-code into a mesh file",
       {{"action", "toolpath"}, {"input", "gear.stl"}, {"output", "x.stl"}},
       "",
       "UNSUPPORTED_FORMAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_binary_stl(dir / "gear.stl", cube(20));
    write_binary_stl(dir / "a.stl", cube(20, {10, 0, 0}));
    for (const char* mine : {"gear.step", "gear.gcode", "gear_union.stl"}) write_bytes(dir / mine, "mine");
    json params = c.params;
    for (const char* key : {"input", "input_a", "input_b", "output"})
      if (params.contains(key)) params[key] = dir.file(params[key]);
    BridgeRun run = run_bridge(params);
    if (c.error.empty())
      EXPECT_EQ(complete_of(run)["output_path"], dir.file(c.output));
    else
      expect_error(run, c.error);
    for (const char* mine : {"gear.step", "gear.gcode", "gear_union.stl"})
      EXPECT_EQ(fs::file_size(dir / mine), 4u) << mine << " was replaced";
    EXPECT_EQ(fs::file_size(dir / "gear.stl"), 84u + 12 * 50) << "the model was replaced";
    EXPECT_FALSE(fs::exists(dir / "x.stl"));
  }
}

}  // namespace
}  // namespace bridge_test
