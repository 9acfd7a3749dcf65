// Where the actions write: the output-path rule on the parameters, called in-process, and the
// actions that lean on it run as processes.
#include "cad_files.hpp"
#include "core/params.hpp"
#include "core/run_files.hpp"
#include "fixtures.hpp"
#include "run_checks.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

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
      {"a named output whose sibling exists",
       {"mine.glb"},
       {{"output", "mine.step"}},
       {.suffix = ".step", .siblings = {"stl", "glb"}},
       "",
       "OUTPUT_EXISTS"},
      {"a named output with free siblings",
       {},
       {{"output", "mine.step"}},
       {.suffix = ".step", .siblings = {"stl"}},
       "mine.step"},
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
    // Each case stands for a run of its own: what this one reserved is no business of the next.
    bridge::run_files::keep_all();
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(fs::exists(dir / "new")) << "a refused output made its folder";
      continue;
    }
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(*output, dir / c.expected);
    // A default name and its siblings are taken as soon as they are chosen, for a run started
    // meanwhile; a named output is left to the write.
    if (!c.params.contains("output") || c.params["output"] == "" || c.rule.file_key.empty()) {
      EXPECT_TRUE(fs::exists(*output));
      for (const auto& extension : c.rule.siblings)
        EXPECT_TRUE(fs::exists(fs::path(*output).replace_extension("." + extension))) << extension;
    }
    EXPECT_TRUE(fs::is_directory(output->parent_path()));
    EXPECT_EQ(fs::file_size(input), 5u) << "the input was touched";
    for (const auto& name : c.existing)
      if (dir / name != *output) {
        EXPECT_EQ(fs::file_size(dir / name), 7u) << name << " was replaced";
      }
  }
}

// What `output_file` refuses, checked as an ordinary user: root may write any folder, so a check run
// as root forks and drops to "nobody" first. Gives the refusal's code and text ("" when none).
std::pair<std::string, std::string> refusal_as_user(const json& params, const fs::path& input) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {"pipe", ""};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string answer = "\n";
    try {
      Params(params).output_file(input, {.suffix = "_scaled.stl"});
    } catch (const ActionError& e) {
      answer = e.code + "\n" + e.what();
    }
    if (::write(pipe_fds[1], answer.data(), answer.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed", answer};
  auto cut = answer.find('\n');
  return {answer.substr(0, cut), answer.substr(cut + 1)};
}

// A model in a folder the user cannot write: the refusal says what to do about it.
TEST(OutputPath, AnInputInAReadOnlyFolderAsksForAnOutputFolder) {
  TempDir dir;
  const fs::path shelf = dir / "shelf", other = dir / "other", writable = dir / "writable";
  for (const fs::path& folder : {shelf, other, writable}) fs::create_directories(folder);
  const fs::path input = shelf / "cube.stl";
  write_bytes(input, "solid");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(shelf,
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(other,
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(writable, fs::perms::all);
  const std::string beside =
      "输入文件所在文件夹不可写：" + shelf.string() + "（没有写入权限），请在设置中选择默认输出目录后重试";
  struct Case {
    std::string name;
    json params;
    std::string code, message;
  };
  const Case cases[] = {
      {"the default beside the input", json::object(), "OUTPUT_NOT_WRITABLE", beside},
      {"a file named beside the input", {{"output", (shelf / "small.stl").string()}}, "OUTPUT_NOT_WRITABLE", beside},
      {"another folder that cannot be written",
       {{"output", (other / "small.stl").string()}},
       "OUTPUT_NOT_WRITABLE",
       "输出文件夹不可写：" + other.string() + "（没有写入权限）"},
      {"a folder that can be written", {{"output", (writable / "small.stl").string()}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, message] = refusal_as_user(c.params, input);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
  }
  // The folders go with the test, also when it does not run as root.
  for (const fs::path& folder : {shelf, other}) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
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
      {"a PNG into a mesh file",
       {{"action", "image_process"},
        {"input", "photo.png"},
        {"operations", {{{"type", "brightness"}, {"value", 10}}}},
        {"output_format", "png"},
        {"output", "x.stl"}},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a boolean into a STEP file",
       {{"action", "boolean"}, {"input_a", "a.stl"}, {"input_b", "gear.stl"}, {"output", "x.step"}},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a scaled copy into a STEP file",
       {{"action", "size_tool"}, {"input", "gear.stl"}, {"operation", "scale"}, {"output", "x.step"}},
       "",
       "UNSUPPORTED_FORMAT"},
      {"a part whose mesh files would replace the user's",
       {{"action", "cad_generate"}, {"template", "box"}, {"params", json::object()}, {"output", "mine.step"}},
       "",
       "OUTPUT_EXISTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_binary_stl(dir / "gear.stl", cube(20));
    write_binary_stl(dir / "a.stl", cube(20, {10, 0, 0}));
    write_test_image(dir / "photo.png");
    const char* const users_files[] = {"gear.step", "gear.gcode", "gear_union.stl", "mine.stl", "mine.glb"};
    for (const char* mine : users_files) write_bytes(dir / mine, "mine");
    json params = c.params;
    for (const char* key : {"input", "input_a", "input_b", "output"})
      if (params.contains(key)) params[key] = dir.file(params[key]);
    BridgeRun run = run_bridge(params);
    if (c.error.empty()) {
      EXPECT_EQ(complete_of(run)["output_path"], dir.file(c.output));
    } else {
      expect_error(run, c.error);
      // Refused before any work: at most the first step was announced.
      EXPECT_LE(run.of_type("progress").size(), 1u);
    }
    for (const char* mine : users_files) EXPECT_EQ(fs::file_size(dir / mine), 4u) << mine << " was replaced";
    EXPECT_EQ(fs::file_size(dir / "gear.stl"), 84u + 12 * 50) << "the model was replaced";
    for (const char* refused : {"x.stl", "x.step"}) EXPECT_FALSE(fs::exists(dir / refused)) << refused;
  }
}

// Two runs on one model at once: the one started while the other computes takes "_2", and each
// writes a whole file of its own.
TEST(OutputPath, ConcurrentRunsOnOneModelWriteFilesOfTheirOwn) {
  TempDir dir;
  write_binary_stl(dir / "fine.stl", tessellated_cube(20, 100));
  const json params = {
      {"action", "repair"}, {"input", dir.file("fine.stl")}, {"repairs", {"unify_normals", "watertight"}}};
  RunningBridge first(params);
  // The first has named its output and is repairing when the second starts.
  ASSERT_TRUE(first.wait_for([](const json& e) {
    return e.value("type", "") == "progress" && e.value("phase", "").rfind("执行修复", 0) == 0;
  }));
  const json second = complete_of(run_bridge(params));
  const json done = complete_of(first.finish());
  EXPECT_EQ(done["output_path"], dir.file("fine_repaired.stl"));
  EXPECT_EQ(second["output_path"], dir.file("fine_repaired_2.stl"));
  for (const json& result : {done, second}) {
    MeshTopology written = mesh_topology(result["output_path"].get<std::string>());
    EXPECT_EQ(written.faces, result["repaired_faces"]);
    EXPECT_TRUE(written.watertight());
  }
}

// Whether this machine lets a test mount file systems in a namespace of its own.
bool can_mount_privately() {
  TempDir dir;
  const std::string command =
      "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + dir.path().string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A disk that fills up after the STL: the run fails naming the GLB and the reason, and the STL it
// had already written goes with it.
TEST(OutputPath, AFullDiskLeavesNoPartOfTheSetAndSaysWhy) {
  if (!can_mount_privately()) GTEST_SKIP() << "mounts in a private namespace (unshare -rm) are not allowed here";
  TempDir dir;
  // 19,200 faces: a 938 KiB STL and a 340 KiB GLB, on a 1 MiB file system.
  write_binary_stl(dir / "model.stl", tessellated_cube(20, 40));
  fs::create_directory(dir / "out");
  const std::string out = dir.file("out");
  const std::string script = "mount -t tmpfs -o size=1024k tmpfs '" + out + "' && \"$@\"; status=$?; ls -A '" + out +
                             "' > '" + dir.file("left") + "'; exit $status";
  BridgeRun run =
      run_bridge({{"input", dir.file("model.stl")}, {"output_dir", out}, {"print3d", false}, {"target_ratio", 1}},
                 {.wrapper = {"unshare", "-rm", "sh", "-c", script, "sh"}});
  expect_error(run, "OUTPUT_NOT_WRITABLE");
  EXPECT_EQ(run.last().value("message", ""), "写出模型文件失败：" + out + "/model_converted.glb（磁盘空间不足）");
  EXPECT_EQ(read_text(dir / "left"), "") << "files left on the full disk";
}

// The conversion writes into the output folder, never beside a model whose folder is read-only, and
// a second run with STEP names all three files by one free stem.
TEST(OutputPath, ConversionsWriteOneSetIntoTheOutputFolder) {
  if (!can_mount_privately()) GTEST_SKIP() << "mounts in a private namespace (unshare -rm) are not allowed here";
  TempDir dir;
  fs::create_directory(dir / "models");
  write_binary_stl(dir / "models" / "part.stl", cube(20));
  const std::string models = dir.file("models"), out = dir.file("out/20260314");
  // Each run sees the model's folder read-only (bind-mounted onto itself, remounted so); root
  // would ignore file modes.
  const RunOptions read_only_models = {.wrapper = {"unshare", "-rm", "sh", "-c",
                                                   "mount --bind '" + models + "' '" + models +
                                                       "' && mount -o remount,ro,bind '" + models + "' '" + models +
                                                       "' && exec \"$@\"",
                                                   "sh"}};
  json params = {{"input", dir.file("models/part.stl")}, {"output_dir", out}, {"print3d", true}, {"target_ratio", 1}};
  const json first = complete_of(run_bridge(params, read_only_models));
  EXPECT_EQ(first["stl_path"], out + "/part_converted.stl");
  EXPECT_EQ(first["glb_path"], out + "/part_converted.glb");
  params["export_step"] = true;
  const json second = complete_of(run_bridge(params, read_only_models));
  EXPECT_EQ(second["stl_path"], out + "/part_converted_2.stl");
  EXPECT_EQ(second["glb_path"], out + "/part_converted_2.glb");
  EXPECT_EQ(second["step_path"], out + "/part_converted_2.step");

  std::vector<std::string> in_models;
  for (const auto& entry : fs::directory_iterator(dir / "models")) in_models.push_back(entry.path().filename());
  EXPECT_EQ(in_models, std::vector<std::string>{"part.stl"});
  for (const json* result : {&first, &second})
    for (const char* key : {"stl_path", "glb_path"}) {
      MeshTopology written = mesh_topology((*result)[key].get<std::string>());
      EXPECT_EQ(written.faces, 12u) << key;
      EXPECT_TRUE(written.watertight()) << key;
    }
  json facts = step_facts(second["step_path"].get<std::string>());
  EXPECT_EQ(facts.value("solids", 0), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(facts["bbox"]["size"][k].get<double>(), 20, 1e-3) << k;
}

}  // namespace
}  // namespace bridge_test
