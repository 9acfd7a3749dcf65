// The real bridge as a process of the host: it ends with the host however the host ends, it and
// the host leave no file behind a run that was stopped or killed, and a start ends what a killed
// host left running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "bridge_test_fixture.hpp"
#include "run_records.hpp"

extern char** environ;

namespace halvard::testing {
namespace {

namespace fs = std::filesystem;

std::string real_bridge() { return std::string(CORVELA_BUILD_DIR) + "/binaries/glb_optimizer_bridge"; }

// A closed sphere of `rings` x `segments` quads as binary STL: large enough that reading,
// repairing, writing and slicing it take a while.
void write_sphere_stl(const fs::path& path, float radius, int rings, int segments) {
  using Point = std::array<float, 3>;
  auto point = [&](int r, int s) -> Point {
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {float(radius * std::sin(theta) * std::cos(phi)), float(radius * std::sin(theta) * std::sin(phi)),
            float(radius + radius * std::cos(theta))};
  };
  std::vector<std::array<Point, 3>> triangles;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      if (r > 0) triangles.push_back({point(r, s), point(r + 1, s), point(r, s + 1)});
      if (r < rings - 1) triangles.push_back({point(r + 1, s), point(r + 1, s + 1), point(r, s + 1)});
    }
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  out.write(header, sizeof header);
  auto count = static_cast<std::uint32_t>(triangles.size());
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    float normal[3] = {0, 0, 0};
    out.write(reinterpret_cast<const char*>(normal), sizeof normal);
    for (const Point& p : t) out.write(reinterpret_cast<const char*>(p.data()), 12);
    out.write("\0\0", 2);
  }
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the process `pidfd` names has ended (not necessarily reaped: it is not ours).
bool ends_within(int pidfd, std::chrono::milliseconds limit) {
  pollfd fd = {pidfd, POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(limit.count())) == 1;
}

int open_pidfd(long pid) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

// A child of `parent` whose command name is `name`, found in /proc; 0 when there is none.
long child_named(long parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1).rfind(name.substr(0, 15), 0) == 0)
      return std::stol(entry.path().filename());
  }
  return 0;
}

// The process_holder with a bridge under it (the real one by default), read line by line.
class HeldBridge {
 public:
  explicit HeldBridge(const json& params)
      : HeldBridge(std::vector<std::string>{real_bridge(), "--json-params", params.dump()}) {}
  explicit HeldBridge(const std::vector<std::string>& holder_args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> text = {PROCESS_HOLDER};
    text.insert(text.end(), holder_args.begin(), holder_args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&holder_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn");
    out_ = out[0];
  }
  ~HeldBridge() {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads events until `seen` holds for one; false when the output ends first or after 60 s.
  bool wait_for(const std::function<bool(const json&)>& seen) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::size_t end;
      while ((end = text_.find('\n')) != std::string::npos) {
        json value = json::parse(text_.substr(0, end), nullptr, false);
        text_.erase(0, end + 1);
        if (!value.is_discarded() && seen(value)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd = {out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[65536];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The host stops where it is (as when frozen), holding its child and its pipes.
  void freeze_host() { ::kill(holder_, SIGSTOP); }

  // The host is killed outright: no handler of its own runs.
  void kill_host() {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

 private:
  pid_t holder_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(BridgeLifetime, EndsWithAHostKilledOutrightAndLeavesNoFile) {
  if (!fs::exists(real_bridge())) GTEST_SKIP() << "the bridge is not built";
  const json slicing = {{"layerHeight", 0.05},
                        {"infillDensity", 60},
                        {"infillPattern", "gyroid"},
                        {"wallCount", 3},
                        {"topLayers", 4},
                        {"bottomLayers", 4},
                        {"printSpeed", 60},
                        {"travelSpeed", 150},
                        {"nozzleTemp", 210},
                        {"bedTemp", 60},
                        {"material", "PLA"},
                        {"supportEnabled", false},
                        {"printerPreset", "generic_fdm"}};
  struct Case {
    std::string name;
    json params;            // "input" is filled in
    std::string phase;      // the host is killed once a progress event's phase starts with this
    std::string also_ends;  // a program the bridge runs, which must end too; empty for none
  };
  const Case cases[] = {
      {"repairing", {{"action", "repair"}, {"repairs", {"unify_normals", "watertight"}}}, "执行修复", ""},
      {"slicing", {{"action", "gcode_slice"}, {"config", slicing}}, "启动 PrusaSlicer", "prusa-slicer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char dir_template[] = "/tmp/corvela-lifetime-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    write_sphere_stl(dir / "ball.stl", 40, 300, 600);
    json params = c.params;
    params["input"] = (dir / "ball.stl").string();

    HeldBridge held(params);
    long bridge = 0;
    ASSERT_TRUE(held.wait_for([&](const json& e) {
      if (e.value("type", "") == "started") bridge = e["pid"].get<long>();
      return bridge != 0;
    }));
    int bridge_fd = open_pidfd(bridge);
    ASSERT_GE(bridge_fd, 0);
    ASSERT_TRUE(held.wait_for([&](const json& e) {
      return e.value("type", "") == "progress" && e.value("phase", "").rfind(c.phase, 0) == 0;
    }));
    int helper_fd = -1;
    if (!c.also_ends.empty()) {
      // Started right after that progress event, and busy for many seconds on this model.
      long helper = 0;
      ASSERT_TRUE(eventually([&] { return (helper = child_named(bridge, c.also_ends)) != 0; }))
          << c.also_ends << " did not start";
      helper_fd = open_pidfd(helper);
      ASSERT_GE(helper_fd, 0);
    }

    held.kill_host();
    const bool bridge_ended = ends_within(bridge_fd, 5s);
    EXPECT_TRUE(bridge_ended) << "the bridge ran on after its host was killed";
    if (helper_fd >= 0) {
      EXPECT_TRUE(ends_within(helper_fd, 5s)) << c.also_ends << " ran on";
    }
    if (!bridge_ended) ::kill(-static_cast<pid_t>(bridge), SIGKILL);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"ball.stl"}) << "the killed run left files";
    ::close(bridge_fd);
    if (helper_fd >= 0) ::close(helper_fd);
    fs::remove_all(dir);
  }
}

// The fixture's application with the real bridge in the packaged bridge's place.
class RealBridgeFixture : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    const fs::path packaged = root_ / "resources" / "binaries" / "glb_optimizer_bridge";
    fs::remove(packaged);
    fs::create_symlink(real_bridge(), packaged);
  }
};

// Waits until a ".part" file appears in the watched folder.
bool part_appears(int inotify_fd) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd = {inotify_fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) return false;
    ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      std::string name = event->len ? event->name : "";
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// A conversion stopped (SIGTERM) while it writes a large mesh leaves nothing: the bridge removes its
// files itself. One killed (SIGKILL) leaves no ".part" file and no reserved name: the host removes
// the announced ones that still hold what the run made there.
// Either way the run ends once: with the bridge's own "cancelled", or the host's report of a death.
TEST_F(RealBridgeFixture, AStoppedOrKilledConversionLeavesNoFile) {
  if (!fs::exists(real_bridge())) GTEST_SKIP() << "the bridge is not built";
  struct Case {
    bool force;
    json end;
  };
  for (const Case& c : {Case{false, {{"type", "cancelled"}}},
                        Case{true,
                             {{"code", "PROCESS_FAILED"},
                              {"message", "进程异常退出 (code: 137): 进程被强制结束（SIGKILL），可能是内存不足"},
                              {"type", "error"}}}}) {
    SCOPED_TRACE(c.end.dump());
    const fs::path models = root_ / "models", out = root_ / "out";
    fs::create_directories(models);
    fs::create_directories(out);
    write_sphere_stl(models / "ball.stl", 40, 300, 600);
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    // Converted to STL, GLB and STEP: the STEP export takes seconds after the STL is written.
    auto task = start_model_convert(app_,
                                    {{"input", (models / "ball.stl").string()},
                                     {"output_dir", out.string()},
                                     {"print3d", false},
                                     {"target_ratio", 1},
                                     {"export_step", true}},
                                    {}, {}, {}, {});
    ASSERT_TRUE(task) << task.error();
    ASSERT_TRUE(part_appears(watch)) << "no .part appeared";
    if (c.force) {
      auto process = app_.state<ConvertManager>().remove_task(*task);
      ASSERT_TRUE(process);
      kill_process_tree(*process, /*force=*/true);
    } else {
      ASSERT_TRUE(cancel_model_convert(app_, *task));
    }
    recorder_.wait_for(*task, "convert-progress", [](const auto& e) {
      return count_type(e, {"complete", "error", "cancelled"}) > 0;
    });
    // The record of the run is gone with it, after its last event.
    EXPECT_TRUE(eventually([&] { return run_followed_to_its_end(*task); }));
    std::vector<json> ends;
    for (const json& e : recorder_.of(*task, "convert-progress"))
      if (count_type({e}, {"complete", "error", "cancelled"}) > 0) ends.push_back(e);
    EXPECT_EQ(json(ends), json::array({c.end}));
    if (c.force) {
      // The host removes what is still the run's own: its ".part" files and the empty names it
      // reserved. An output the bridge had already renamed into place before the kill (the STL
      // when the kill comes late on a busy machine) is a finished file and stays.
      for (const std::string& name : names_in(out)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find(".part"), std::string::npos) << "a .part file was left";
        EXPECT_GT(fs::file_size(out / name), 0u) << "a reserved name was left";
      }
    } else {
      EXPECT_EQ(names_in(out), std::vector<std::string>{}) << "the run left files";
    }
    EXPECT_EQ(names_in(models), std::vector<std::string>{"ball.stl"});
    ::close(watch);
    fs::remove_all(models);
    fs::remove_all(out);
  }
}

// A run the bridge fails ends with the bridge's own error alone, not also with the host's report
// of the exit status that follows it.
TEST_F(RealBridgeFixture, AFailedRunEndsOnce) {
  if (!fs::exists(real_bridge())) GTEST_SKIP() << "the bridge is not built";
  auto task = run_sidecar_task(app_, "repair", {{"input", (root_ / "missing.stl").string()}}, {}, {}, {});
  ASSERT_TRUE(task) << task.error();
  recorder_.wait_for(*task, "sidecar-progress", [](const auto& e) {
    return count_type(e, {"complete", "error", "cancelled"}) > 0;
  });
  EXPECT_TRUE(eventually([&] { return run_followed_to_its_end(*task); }));
  std::vector<json> ends;
  for (const json& e : recorder_.of(*task))
    if (count_type({e}, {"complete", "error", "cancelled"}) > 0) ends.push_back(e);
  ASSERT_EQ(ends.size(), 1u) << json(ends).dump();
  EXPECT_EQ(ends[0]["type"], "error");
  EXPECT_NE(ends[0]["code"], "PROCESS_FAILED");
}

// A child lives on after the thread that started it has ended: the signal that ends children with
// the host follows the starting thread, so children are started by one that lives as long as it.
TEST_F(BridgeFixture, AChildOutlivesTheThreadThatStartedIt) {
  const fs::path go = root_ / "go";
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto started =
        ChildProcess::start(test_bridge_path(), {"--json-params", scenario({{{"until_file", go.string()}}}).dump()});
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(started.value()));
  }).join();
  ASSERT_TRUE(child);
  std::ofstream(go).put('x');
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << "ended by signal " << child->end_signal();
}

// Start-up after a killed host: the run still alive is ended with its group and what it left
// unfinished goes (its ".part" files, the names it reserved that still hold its empty file); a
// process that merely has a recorded id is left alone; what a completed run made stays, also when
// the host never heard that it completed; a name that another file took after the run gave it up
// stays.
TEST(RunRecords, AStartEndsWhatAKilledHostLeftRunning) {
  char dir_template[] = "/tmp/corvela-records-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template, records = dir / "runs";
  auto left_running = ChildProcess::start("sleep", {"60"});
  auto same_id = ChildProcess::start("sleep", {"60"});
  auto ended = ChildProcess::start("true", {});
  ASSERT_TRUE(left_running && same_id && ended);
  ASSERT_TRUE(ended->wait());
  for (const char* name : {"a.stl.part", "b.stl.part"}) std::ofstream(dir / name).put('x');
  // A name as the bridge reserves it: an empty file of its own.
  auto reserve = [&](const char* name) {
    std::ofstream(dir / name).close();
    auto made = file_identity((dir / name).string());
    EXPECT_TRUE(made) << name;
    return Reservation{(dir / name).string(), made.value_or(FileIdentity{})};
  };
  Reservation held = reserve("held.stl"), done = reserve("done.stl"), finished = reserve("finished.stl"),
              taken = reserve("taken.stl");
  // The run's output renamed onto its reserved name, as the bridge finishes.
  std::ofstream(dir / "finished.stl.part") << "solid finished\nendsolid\n";
  fs::rename(dir / "finished.stl.part", dir / "finished.stl");
  // Given up by its run, then made anew by another (which may well get the same inode number).
  fs::remove(dir / "taken.stl");
  std::ofstream(dir / "taken.stl") << "another run's";

  // A host killed outright leaves its records as they were written.
  auto killed_host_record = [&](const std::string& task, ProcessRef process, std::vector<std::string> parts,
                                std::vector<Reservation> reservations, bool completed) {
    auto* record = new RunRecord(records, task, process);  // never destroyed, as the host was killed
    for (auto& part : parts) record->add_part((dir / part).string());
    for (auto& reservation : reservations) record->add_reservation(reservation);
    if (completed) record->completed();
  };
  killed_host_record("left-running", left_running->ref(), {"a.stl.part"}, {held}, false);
  killed_host_record("same-id", same_id->ref(), {"b.stl.part"}, {taken}, false);
  killed_host_record("completed", ended->ref(), {}, {done}, true);
  killed_host_record("finished-unheard", ended->ref(), {"finished.stl.part"}, {finished}, false);
  // The second names its process's id with another start time: the id was reused since.
  {
    std::ifstream in(records / "same-id.json");
    json record = json::parse(in);
    record["start_time"] = record["start_time"].get<std::uint64_t>() + 1;
    std::ofstream(records / "same-id.json") << record.dump();
  }

  end_stale_runs(records);

  auto code = left_running->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(left_running->end_signal(), SIGKILL);
  auto exited = same_id->has_exited();
  ASSERT_TRUE(exited);
  EXPECT_FALSE(*exited) << "a process with a reused id was ended";
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"done.stl", "finished.stl", "runs", "taken.stl"}));
  EXPECT_EQ(read_text(dir / "finished.stl"), "solid finished\nendsolid\n");
  EXPECT_EQ(read_text(dir / "taken.stl"), "another run's");
  EXPECT_EQ(names_in(records), std::vector<std::string>{});

  kill_process_tree(same_id->ref(), /*force=*/true);
  (void)same_id->wait();
  fs::remove_all(dir);
}

// A run whose bridge finished (its output renamed onto the name it reserved, "complete" written)
// while its host was frozen, before the host could read that: the host is killed, and the next
// start keeps the finished output.
TEST(RunRecords, ARunThatFinishedWhileItsHostWasFrozenIsKeptAtTheNextStart) {
  char dir_template[] = "/tmp/corvela-frozen-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template, data = dir / "data", out = dir / "out", go = dir / "go";
  fs::create_directories(out);
  const std::string model = "solid ball\nendsolid ball\n";
  std::ofstream(dir / "ball.stl") << model;
  const fs::path output = out / "ball_repaired.stl", part = out / "ball_repaired.stl.7-0a0b0c0d.part";
  const json steps =
      json::array({{{"reserve", output.string()}},
                   {{"out", json({{"type", "part"}, {"path", part.string()}}).dump() + "\n"}},
                   {{"out", json({{"type", "progress"}, {"percent", 10}, {"phase", "修复"}}).dump() + "\n"}},
                   {{"until_file", go.string()}},
                   {{"copy", {{"from", (dir / "ball.stl").string()}, {"to", part.string()}}}},
                   {{"rename", {{"from", part.string()}, {"to", output.string()}}}},
                   {{"out", json({{"type", "complete"}, {"output_path", output.string()}}).dump() + "\n"}}});

  HeldBridge held(std::vector<std::string>{"--runs", data.string(), test_bridge_path(), "--json-params",
                                           json({{"steps", steps}}).dump()});
  long bridge = 0;
  ASSERT_TRUE(held.wait_for([&](const json& e) {
    if (e.value("type", "") == "started") bridge = e["pid"].get<long>();
    return bridge != 0;
  }));
  int bridge_fd = open_pidfd(bridge);
  ASSERT_GE(bridge_fd, 0);
  // The progress comes after the announcements: by then the run's record holds both files.
  ASSERT_TRUE(
      held.wait_for([](const json& e) { return e.contains("event") && e["event"].value("type", "") == "progress"; }));
  held.freeze_host();
  std::ofstream(go).put('x');
  ASSERT_TRUE(ends_within(bridge_fd, 30s)) << "the bridge did not finish";
  ::close(bridge_fd);
  held.kill_host();
  ASSERT_TRUE(fs::exists(data / "runs" / "held-run.json")) << "the killed host left no record";

  end_stale_runs(data / "runs");

  EXPECT_EQ(names_in(out), std::vector<std::string>{"ball_repaired.stl"});
  EXPECT_EQ(read_text(output), model);
  EXPECT_EQ(names_in(data / "runs"), std::vector<std::string>{});
  fs::remove_all(dir);
}

// A run that ends without completing has what it left removed by the host only when it could not
// tidy up itself, and only while a reserved name still holds the file the run made: a name that
// another run took meanwhile stays, also after a stop whose bridge tidied up itself.
TEST_F(BridgeFixture, AnEndedRunRemovesOnlyWhatIsStillItsOwn) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  const std::string name = (out / "model_repaired.stl").string();
  const std::string part = name + ".9-01020304.part";
  const json announce_part = {{"out", json({{"type", "part"}, {"path", part}}).dump() + "\n"}};
  const json write_part = {{"copy", {{"from", "/proc/self/cmdline"}, {"to", part}}}};
  // The name given up (moved aside) and taken at once by another run's file.
  const std::vector<json> name_taken_by_another = {{{"rename", {{"from", name}, {"to", name + ".given-up"}}}},
                                                   {{"touch", name}}};
  const json cancelled = {{"out", "{\"type\":\"cancelled\"}\n"}};
  struct Case {
    const char* name;
    std::vector<json> steps;  // after the reservation
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"killed, its name still reserved", {announce_part, write_part, {{"signal", 9}}}, {}},
      {"killed after another run took its name",
       {announce_part, write_part, name_taken_by_another[0], name_taken_by_another[1], {{"signal", 9}}},
       {"model_repaired.stl", "model_repaired.stl.given-up"}},
      {"stopped, its name taken by another run",
       {announce_part, name_taken_by_another[0], name_taken_by_another[1], cancelled, {{"signal", 15}}},
       {"model_repaired.stl", "model_repaired.stl.given-up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<json> steps = {{{"reserve", name}}};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    play(scenario(steps));
    EXPECT_EQ(names_in(out), c.left);
    fs::remove_all(out);
    fs::create_directories(out);
  }
}

}  // namespace
}  // namespace halvard::testing
