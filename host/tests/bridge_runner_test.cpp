// The bridge runner against the scripted test bridge: line protocol, log batching and ordering,
// exit reporting, program resolution and the bridge task command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <set>
#include <thread>

#include "bridge_test_fixture.hpp"
#include "build_config.hpp"

namespace halvard::testing {
namespace {

// Each helper builds one scenario step for the scripted bridge: a one-key object whose key names
// what the bridge does. line() dumps the value compactly and adds the newline that makes it one
// protocol line, while out() writes its text exactly as given.
json out(std::string text) { return {{"out", std::move(text)}}; }
json line(const json& value) { return out(value.dump() + "\n"); }
json err(std::string text) { return {{"err", std::move(text)}}; }
json exit_with(int code) { return {{"exit", code}}; }
json sleep_ms(int ms) { return {{"sleep_ms", ms}}; }
// The shape the host relays for plain output lines. Messages are compared as an ordered array, so
// a batch fixes both the text and the order of the lines.
json batch(std::vector<std::string> messages) { return {{"messages", messages}, {"type", "log_batch"}}; }
// What the host reports when the bridge stops without ending the run itself. The message carries
// the exit code and then either the trimmed standard error or a description of the signal, as the
// cases below show.
json process_failed(const std::string& message) {
  return {{"code", "PROCESS_FAILED"}, {"message", message}, {"type", "error"}};
}
// Used as the bridge's own end event; the cases expect it to come back unchanged.
const json kComplete = {{"type", "complete"}, {"output_path", "/tmp/out.stl"}};
// What the host adds when the bridge exits with status 0 but never sent an end event. The cases
// also expect it after relaying stopped on a line that is not UTF-8.
const json kNoResult = {{"code", "NO_RESULT"}, {"message", "进程已退出但未返回结果"}, {"type", "error"}};
json progress(int percent) { return {{"type", "progress"}, {"percent", percent}, {"phase", "处理中"}}; }

// One row of the line-protocol table: the steps the test bridge runs in order, and the exact
// events the host must record for the task.
struct LineCase {
  const char* name;
  std::vector<json> steps;
  std::vector<json> expected;  // host batches merged (see merge_log_batches)
};

// Lets gtest name a failing case by its name field instead of printing every step.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class BridgeOutputTest : public BridgeFixture, public ::testing::WithParamInterface<LineCase> {};

// Consecutive log batches are merged before comparing, so where the host's timer happened to split
// the plain lines cannot change the result.
TEST_P(BridgeOutputTest, RelaysAsTheProtocolSays) {
  const auto& c = GetParam();
  auto events = merge_log_batches(play(scenario(c.steps)));
  EXPECT_EQ(json(events), json(c.expected));
}

// Four hundred brackets form valid JSON syntax, but the case expects the host to relay it as a
// plain log line because it is nested too deeply.
const std::string kDeep = std::string(200, '[') + std::string(200, ']');
// Seventy thousand characters on one line; the case expects it to arrive as a single message, not
// split at a read boundary.
const std::string kLong(70000, 'x');
// Exactly 1 MiB of the 'e' bytes that err_fill writes. The last case expects all of it in the
// failure message, so standard error of this size is kept whole.
const std::string kBigStderr(1 << 20, 'e');

// Cases worth knowing before changing the relay. Blank lines are dropped, including full-width and
// no-break spaces. Only a final \r is removed, so \r inside a line stays. A log object whose
// message is missing or not a string becomes "". After a line that is not UTF-8, nothing more is
// relayed, but output is still drained so the bridge can exit. Death by signal n reports code 128
// + n, e.g. 9 gives 137. Standard error, when present, wins over the signal text.
INSTANTIATE_TEST_SUITE_P(
    LineProtocol, BridgeOutputTest,
    ::testing::Values(
        LineCase{"BlankLinesAreDropped",
                 {out("   \t \n"), out("\n"), out("\r\n"), out("\u3000\u00a0\n"), line(kComplete)},
                 {kComplete}},
        LineCase{"PaddedJsonIsRelayed",
                 {out("  {\"type\":\"progress\",\"percent\":5,\"phase\":\"读取\"}  \n"), line(kComplete)},
                 {{{"percent", 5}, {"phase", "读取"}, {"type", "progress"}}, kComplete}},
        LineCase{"CrlfIsRemovedAndTrailingSpacesKept",
                 {out("hello\r\nhello  \n"), line(kComplete)},
                 {batch({"hello", "hello  "}), kComplete}},
        LineCase{"LogObjectsTravelAsTheirMessage",
                 {line({{"type", "log"}, {"message", "a"}}), line({{"type", "log"}}),
                  line({{"type", "log"}, {"message", 5}}), line(kComplete)},
                 {batch({"a", "", ""}), kComplete}},
        LineCase{"PendingLinesGoBeforeTheBridgesOwnBatch",
                 {out("x\ny\n"), line({{"type", "log_batch"}, {"messages", {"m"}}, {"extra", 1}}), line(kComplete)},
                 {batch({"x", "y"}), {{"extra", 1}, {"messages", {"m"}}, {"type", "log_batch"}}, kComplete}},
        LineCase{"AnyJsonValueIsRelayed",
                 {out("null\n[1,2]\n\"text\"\n42\n{\"no_type\":true}\n{\"type\":7}\n"), line(kComplete)},
                 {nullptr, {1, 2}, "text", 42, {{"no_type", true}}, {{"type", 7}}, kComplete}},
        LineCase{"LogLinesNeverFollowALaterEvent",
                 {out("L1\n"), line(progress(1)), out("L2\nL3\n"), line(progress(2)), sleep_ms(120), out("L4\n"),
                  sleep_ms(120), out("L5\n"), line(kComplete)},
                 {batch({"L1"}), progress(1), batch({"L2", "L3"}), progress(2), batch({"L4", "L5"}), kComplete}},
        LineCase{"CarriageReturnsInsideALineStay",
                 {out("50%\r60%\r70%\n"), line(kComplete)},
                 {batch({"50%\r60%\r70%"}), kComplete}},
        LineCase{"AnnouncedFilesAreTheHostsBusinessOnly",
                 {line({{"type", "reserved"}, {"path", "/m/a_converted.stl"}}), out("x\n"),
                  line({{"type", "part"}, {"path", "/m/a_converted.stl.1-ab.part"}}), line(kComplete)},
                 {batch({"x"}), kComplete}},
        LineCase{"LastLineWithoutNewline", {out(kComplete.dump())}, {kComplete}},
        LineCase{"LineLongerThanAnyBuffer", {out(kLong + "\n"), line(kComplete)}, {batch({kLong}), kComplete}},
        LineCase{"TooDeeplyNestedValueIsText", {out(kDeep + "\n"), line(kComplete)}, {batch({kDeep}), kComplete}},
        // The bridge's own end is the run's only one: the exit that follows it is not reported.
        LineCase{"CompleteThenStderrAndStatus3IsOneEnd", {line(kComplete), err("boom\n"), exit_with(3)}, {kComplete}},
        LineCase{"OwnErrorThenStatus1IsOneEnd",
                 {line({{"type", "error"}, {"code", "FILE_NOT_FOUND"}, {"message", "找不到"}}), exit_with(1)},
                 {{{"code", "FILE_NOT_FOUND"}, {"message", "找不到"}, {"type", "error"}}}},
        LineCase{"OwnCancelledThenSigtermIsOneEnd",
                 {line(progress(2)), line({{"type", "cancelled"}}), {{"signal", 15}}},
                 {progress(2), {{"type", "cancelled"}}}},
        LineCase{"OnlyTheFirstOfTheBridgesEndsIsRelayed",
                 {line({{"type", "error"}, {"code", "E"}, {"message", "m"}}), line(kComplete),
                  line({{"type", "cancelled"}})},
                 {{{"code", "E"}, {"message", "m"}, {"type", "error"}}}},
        LineCase{"StderrTrimmedAtBothEnds",
                 {err("  \n boom \t\n"), exit_with(4)},
                 {process_failed("进程异常退出 (code: 4): boom")}},
        LineCase{"StderrAfterStatus0IsIgnored", {err("noise"), line(kComplete)}, {kComplete}},
        LineCase{"StderrThatIsNotUtf8GivesEmptyText",
                 {{{"err_hex", "fffe"}}, exit_with(1)},
                 {process_failed("进程异常退出 (code: 1): ")}},
        LineCase{"Status0WithoutAResultEndsTheTask", {out("working\n")}, {batch({"working"}), kNoResult}},
        LineCase{"DeathBySignalIs128PlusTheSignal",
                 {line(progress(3)), {{"signal", 9}}},
                 {progress(3), process_failed("进程异常退出 (code: 137): 进程被强制结束（SIGKILL），可能是内存不足")}},
        LineCase{"SilentEndBySigtermSaysSo",
                 {{{"signal", 15}}},
                 {process_failed("进程异常退出 (code: 143): 进程被终止（SIGTERM）")}},
        LineCase{"SilentEndByAnotherSignalNamesIt",
                 {{{"signal", 6}}},
                 {process_failed("进程异常退出 (code: 134): 进程被信号结束（SIGABRT）")}},
        LineCase{"WhatStderrSaysWinsOverTheSignal",
                 {err("out of memory\n"), {{"signal", 9}}},
                 {process_failed("进程异常退出 (code: 137): out of memory")}},
        LineCase{"NothingIsRelayedAfterALineThatIsNotUtf8ButOutputIsDrained",
                 {out("a\n"),
                  {{"out_hex", "ff0a"}},
                  line(progress(1)),
                  {{"repeat", {{"count", 200000}, {"out", "{\"type\":\"progress\"}\n"}}}},
                  line(kComplete)},
                 {batch({"a"}), kNoResult}},
        LineCase{"StderrLargerThanAPipeWhileOutputContinues",
                 {{{"err_fill", 1 << 20}}, line(progress(1)), exit_with(2)},
                 {progress(1), process_failed("进程异常退出 (code: 2): " + kBigStderr)}}),
    [](const ::testing::TestParamInfo<LineCase>& test) { return std::string(test.param.name); });

// Everything goes out in one write, so the host reads many lines per read. Even so, each log line
// must be relayed before the progress event written after it.
TEST_F(BridgeFixture, EveryLogLineArrivesBeforeTheEventWrittenAfterIt) {
  std::string text;
  std::vector<json> expected;
  // i % 101 keeps the percent within 0..100; for example, i = 205 gives 3.
  for (int i = 0; i < 1000; ++i) {
    text += "log " + std::to_string(i) + "\n" + progress(i % 101).dump() + "\n";
    expected.push_back(batch({"log " + std::to_string(i)}));
    expected.push_back(progress(i % 101));
  }
  expected.push_back(kComplete);
  // After merging, each log line stays its own batch because a progress event always separates it
  // from the next one.
  auto events = merge_log_batches(play(scenario({out(text), line(kComplete)})));
  EXPECT_EQ(json(events), json(expected));
}

// A failed wait is reported when the bridge did not end the run itself; after its own end it is
// no second one.
TEST_F(BridgeFixture, AFailedWaitIsReported) {
  // The text after the colon is the system's message for ECHILD, which the host's waitpid gets
  // because the test has already reaped the child.
  const json kWaitFailed = {
      {"code", "WAIT_FAILED"}, {"message", "等待进程失败: No child processes"}, {"type", "error"}};
  struct Case {
    json params;
    json expected;
  };
  // With an empty scenario the bridge ends without any event, so the failed wait is the run's end.
  // After the bridge's own complete, the failed wait adds nothing.
  for (const Case& c :
       {Case{scenario({}), json::array({kWaitFailed})}, Case{scenario({line(kComplete)}), json::array({kComplete})}}) {
    SCOPED_TRACE(c.params.dump());
    // The test starts the bridge directly with the command the host would build, rather than
    // through run_sidecar_task, so it can reap the process before the relay begins.
    auto child =
        ChildProcess::start(test_bridge_path(), build_bridge_command({test_bridge_path(), {}}, c.params.dump()));
    ASSERT_TRUE(child) << child.error();
    // Someone else reaps the bridge first, so the host's own wait fails.
    int status = 0;
    // This blocks until the bridge has exited and collects its status, so all of its output is
    // already in the pipe and the host's later wait on this pid must fail.
    ASSERT_EQ(waitpid(static_cast<pid_t>(child->id()), &status, 0), static_cast<pid_t>(child->id()));
    std::string task_id = new_task_id();
    // The job runs on this thread. The recorder is read immediately afterwards without waiting, so
    // every event must be recorded before the call returns.
    bridge_output_job(std::move(child.value()), app_, task_id, ProgressChannel::Sidecar);
    EXPECT_EQ(json(recorder_.of(task_id)), c.expected);
  }
}

// Batching by time, on the relay itself with a clock the test moves: nothing else decides.
struct RelayAt {
  std::chrono::milliseconds at;  // since the relay started
  // One output line, passed to handle_line without its newline.
  std::string line;
};

struct RelayCase {
  const char* name;
  std::vector<RelayAt> lines;
  std::vector<json> sent;  // before the output ends
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayClockTest : public ::testing::TestWithParam<RelayCase> {};

// A batch written by the bridge itself: it is relayed unchanged and restarts the batching
// interval.
const std::string kBridgeBatch = R"({"type":"log_batch","messages":["b"]})";
const std::string kProgress = R"({"type":"progress","percent":5})";

TEST_P(RelayClockTest, SendsAtTheInterval) {
  // Any fixed point works, because every case gives its times as offsets from start and the relay
  // reads only the injected clock.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto now = start;
  std::vector<json> sent;
  // The sink collects events instead of sending them, and the clock returns whatever time the loop
  // last set.
  BridgeLineRelay relay([&](json e) { sent.push_back(std::move(e)); }, {}, [&] { return now; });
  for (const auto& l : GetParam().lines) {
    // The clock is moved before each line is handed over, so the relay stamps the line with the
    // case's time.
    now = start + l.at;
    relay.handle_line(l.line);
  }
  // finish is never called here, so lines still pending are absent from sent. In ALineAt99MsWaits,
  // for example, 99 ms is under the interval and nothing goes out.
  EXPECT_EQ(json(sent), json(GetParam().sent));
}

// A pending line waits until a line arrives 100 ms or more after the relay started or last
// flushed; that line then goes out together with everything pending. For example, in
// TheIntervalRestartsAfterItsFlush, a at 100 ms flushes, b at 199 ms is only 99 ms later and
// waits, and c at 200 ms sends b and c together. Other values push out pending lines first but
// leave the interval's start alone: after at 100 ms still flushes.
INSTANTIATE_TEST_SUITE_P(LogBatchInterval, RelayClockTest,
                         ::testing::Values(RelayCase{"ALineAt99MsWaits", {{99ms, "early"}}, {}},
                                           RelayCase{"ALineAt100MsGoesOut", {{100ms, "on time"}}, {batch({"on time"})}},
                                           RelayCase{"ALateFirstLineGoesAlone", {{200ms, "late"}}, {batch({"late"})}},
                                           RelayCase{"AnEarlyLineWaitsForTheOneThatEndsTheInterval",
                                                     {{10ms, "first"}, {160ms, "second"}},
                                                     {batch({"first", "second"})}},
                                           RelayCase{"TheIntervalRestartsAfterItsFlush",
                                                     {{100ms, "a"}, {199ms, "b"}, {200ms, "c"}},
                                                     {batch({"a"}), batch({"b", "c"})}},
                                           RelayCase{"ABridgeBatchRestartsTheInterval",
                                                     {{150ms, kBridgeBatch}, {249ms, "waits"}, {250ms, "goes"}},
                                                     {json::parse(kBridgeBatch), batch({"waits", "goes"})}},
                                           RelayCase{"OtherValuesLeaveTheIntervalAsItWas",
                                                     {{50ms, "before"}, {60ms, kProgress}, {100ms, "after"}},
                                                     {batch({"before"}), json::parse(kProgress), batch({"after"})}}),
                         [](const ::testing::TestParamInfo<RelayCase>& test) { return std::string(test.param.name); });

// A thousand lines in 50 µs steps span 50 ms, under the interval, so nothing may be sent until
// finish.
TEST(BridgeLineRelayTest, LinesWithinTheIntervalWaitForTheEnd) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<json> sent;
  BridgeLineRelay relay([&](json e) { sent.push_back(std::move(e)); }, {}, [&] { return now; });
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    now += 50us;  // 1,000 lines within 50 ms
    lines.push_back("line " + std::to_string(i));
    relay.handle_line(lines.back());
  }
  EXPECT_TRUE(sent.empty());
  // finish pushes out the pending lines whatever the time, as one batch.
  relay.finish();
  EXPECT_EQ(json(sent), json({batch(lines)}));
}

// Program resolution, with the environment given as a table.
struct ResolveCase {
  const char* name;
  std::map<std::string, std::string> env;
  // Left unset, the environment decides; false keeps the packaged program even when the
  // environment says dev.
  std::optional<bool> use_dev_mode;
  // Choices passed in from the page, used only when the environment itself selects development.
  std::optional<std::string> python_path, bridge_script;
  std::string program;  // "<bridge>" stands for the packaged program in the resource folder
  // Absent for the packaged program, which runs without a script.
  std::optional<std::string> script;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class ResolveTest : public BridgeFixture, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTest, ChoosesTheProgram) {
  const auto& c = GetParam();
  // Names missing from the table read as unset, so the real process environment never reaches
  // resolution.
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  auto resolved = resolve_bridge_program(app_.paths(), c.use_dev_mode, c.python_path, c.bridge_script, env);
  ASSERT_TRUE(resolved) << resolved.error();
  // Replaces the placeholder with the packaged path under the fixture's root, which differs on
  // every run.
  std::string program =
      c.program == "<bridge>" ? (root_ / "resources/binaries/glb_optimizer_bridge").string() : c.program;
  EXPECT_EQ(resolved->program, program);
  EXPECT_EQ(resolved->script, c.script);
}

// The script expected whenever development is chosen and nothing names another one.
const std::string kDefaultScript = build::kDefaultBridgeScript;

// The mode must equal "dev" exactly: "DEV", " dev" and "dev " all stay on the packaged program.
// The switch set to false overrides the environment. Development without a configured interpreter
// runs "python". The page's interpreter and script are taken only when VITE_CONVERTER_MODE is dev;
// the switch alone, or production, ignores them.
INSTANTIATE_TEST_SUITE_P(
    Resolution, ResolveTest,
    ::testing::Values(
        ResolveCase{"ProductionByDefault", {}, {}, {}, {}, "<bridge>", {}},
        ResolveCase{"ModeIsComparedExactlyUpper", {{"VITE_CONVERTER_MODE", "DEV"}}, {}, {}, {}, "<bridge>", {}},
        ResolveCase{"ModeIsComparedExactlyLeadingBlank", {{"VITE_CONVERTER_MODE", " dev"}}, {}, {}, {}, "<bridge>", {}},
        ResolveCase{
            "ModeIsComparedExactlyTrailingBlank", {{"VITE_CONVERTER_MODE", "dev "}}, {}, {}, {}, "<bridge>", {}},
        ResolveCase{"SwitchOffWinsOverEnvironment", {{"VITE_CONVERTER_MODE", "dev"}}, false, {}, {}, "<bridge>", {}},
        ResolveCase{
            "EnvironmentSelectsDevelopment", {{"VITE_CONVERTER_MODE", "dev"}}, {}, {}, {}, "python", kDefaultScript},
        ResolveCase{"SwitchOnWithNothingConfigured", {}, true, {}, {}, "python", kDefaultScript},
        ResolveCase{"InterpreterAndScriptFromEnvironment",
                    {{"VITE_PYTHON_PATH", "/opt/py/bin/python3"}, {"VITE_BRIDGE_SCRIPT", "/src/bridge.py"}},
                    true,
                    {},
                    {},
                    "/opt/py/bin/python3",
                    "/src/bridge.py"},
        ResolveCase{"PageChoiceHonouredOnlyInADevelopmentHost",
                    {{"VITE_CONVERTER_MODE", "dev"}},
                    {},
                    "",
                    "/page/bridge.py",
                    "",
                    "/page/bridge.py"},
        ResolveCase{"PageChoiceIgnoredOtherwise",
                    {{"VITE_PYTHON_PATH", "/usr/bin/python3"}},
                    true,
                    "/tmp/evil",
                    "/tmp/evil.py",
                    "/usr/bin/python3",
                    kDefaultScript},
        ResolveCase{"PageChoiceIgnoredInProduction", {}, {}, "/tmp/evil", {}, "<bridge>", {}}),
    [](const ::testing::TestParamInfo<ResolveCase>& test) { return std::string(test.param.name); });

TEST_F(BridgeFixture, ResolutionFailuresNameTheirCause) {
  // Without the packaged program, the error names the full path it looked for.
  std::filesystem::remove(root_ / "resources/binaries/glb_optimizer_bridge");
  auto missing = resolve_bridge_program(app_.paths(), {}, {}, {}, [](const char*) { return std::nullopt; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "sidecar 不存在: " + (root_ / "resources/binaries/glb_optimizer_bridge").string() +
                                 "。请确认已运行 PyInstaller 构建。");

  // An empty resource folder means there is nowhere to look. Only the start of that error is
  // fixed, so just its prefix is compared.
  auto no_resources = shell::Paths::fixed("", root_ / "data", root_ / "config");
  auto unresolved = resolve_bridge_program(no_resources, {}, {}, {}, [](const char*) { return std::nullopt; });
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().rfind("无法定位 sidecar 可执行文件: ", 0), 0u) << unresolved.error();
}

// The command.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Only complete or error ends the wait; a cancelled event does not.
bool has_terminal(const std::vector<json>& events) { return count_type(events, {"complete", "error"}) > 0; }

// Each case expects exactly one event, carrying the argv and the parameter text the program at the
// packaged path received.
TEST_F(BridgeFixture, TheBridgeGetsTheActionAndSortedCompactParameters) {
  struct Case {
    json params;
    std::string text;
  };
  // The first case shows that the task's action replaces any action in the parameters, that keys
  // are sorted at every depth, and that the text is compact with non-ASCII left unescaped. Null
  // parameters carry only the action.
  for (const auto& c : {Case{{{"b", 1}, {"action", "other"}, {"a", {{"z", 1}, {"y", "二"}}}},
                             R"({"a":{"y":"二","z":1},"action":"repair","b":1})"},
                        Case{nullptr, R"({"action":"repair"})"}}) {
    // The task id comes back at once while the events arrive later, hence wait_for.
    auto task_id = run_sidecar_task(app_, "repair", c.params, {}, {}, {});
    ASSERT_TRUE(task_id) << task_id.error();
    // The id must be a lowercase version-4 UUID, with the variant nibble 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(*task_id, kUuidV4)) << *task_id;
    auto events = recorder_.wait_for(*task_id, "sidecar-progress", has_terminal);
    ASSERT_EQ(events.size(), 1u) << json(events).dump();
    EXPECT_EQ(events[0]["params"], c.text);
    EXPECT_EQ(events[0]["argv"],
              json({(root_ / "resources/binaries/glb_optimizer_bridge").string(), "--json-params", c.text}));
  }
}

// The access code is taken out of the parameter text and argv. It travels only on standard input,
// announced by --secrets-stdin ahead of --json-params. A printer without a code gets neither the
// flag nor standard input.
TEST_F(BridgeFixture, ThePrintersAccessCodeGoesOnStandardInputOnly) {
  const std::string bridge = (root_ / "resources/binaries/glb_optimizer_bridge").string();
  struct Case {
    const char* name;
    json params;
    std::vector<std::string> argv_before_params;
    std::string text;
    json stdin_text;  // null: standard input is not the bridge's
  };
  const Case cases[] = {
      {"upload with a code",
       {{"stage", "upload"}, {"printer", {{"accessCode", "87654321"}, {"ip", "127.0.0.1"}, {"serial", "S1"}}}},
       {bridge, "--secrets-stdin", "--json-params"},
       R"({"action":"bambu_send","printer":{"ip":"127.0.0.1","serial":"S1"},"stage":"upload"})",
       R"({"printer":{"accessCode":"87654321"}})"},
      {"dry run with an empty printer",
       {{"stage", "dry_run"}, {"printer", json::object()}},
       {bridge, "--json-params"},
       R"({"action":"bambu_send","printer":{},"stage":"dry_run"})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task_id = run_sidecar_task(app_, "bambu_send", c.params, {}, {}, {});
    ASSERT_TRUE(task_id) << task_id.error();
    auto events = recorder_.wait_for(*task_id, "sidecar-progress", has_terminal);
    ASSERT_EQ(events.size(), 1u) << json(events).dump();
    json argv = c.argv_before_params;
    argv.push_back(c.text);
    EXPECT_EQ(events[0]["argv"], argv);
    EXPECT_EQ(events[0]["params"], c.text);
    // A case without a code must show no stdin key at all, not an empty one.
    if (c.stdin_text.is_null()) {
      EXPECT_FALSE(events[0].contains("stdin"));
    } else {
      EXPECT_EQ(events[0]["stdin"], c.stdin_text);
    }
  }
}

TEST_F(BridgeFixture, RefusalsStartNothing) {
  // An array is refused before anything is resolved or started; only an object or null is
  // accepted.
  auto not_object = run_sidecar_task(app_, "repair", json::array({1}), {}, {}, {});
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), "参数 params 必须是 JSON 对象或 null");

  // A folder in the program's place passes the existence check; starting it fails.
  std::filesystem::remove(root_ / "resources/binaries/glb_optimizer_bridge");
  // An empty folder at the program's path passes the existence check, and starting it fails with
  // EACCES.
  std::filesystem::create_directory(root_ / "resources/binaries/glb_optimizer_bridge");
  auto not_startable = run_sidecar_task(app_, "repair", json::object(), false, {}, {});
  ASSERT_FALSE(not_startable);
  EXPECT_EQ(not_startable.error(), "启动 sidecar 失败 (action=repair): Permission denied");

  // remove succeeds here because the folder is empty; the next start then fails as missing, with
  // the same text as a failed resolution.
  std::filesystem::remove(root_ / "resources/binaries/glb_optimizer_bridge");
  auto missing = run_sidecar_task(app_, "repair", json::object(), false, {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "sidecar 不存在: " + (root_ / "resources/binaries/glb_optimizer_bridge").string() +
                                 "。请确认已运行 PyInstaller 构建。");
}

// Twenty-four callers start tasks at the same time. Each id must be distinct, and each task's
// events must be only its own, in their written order.
TEST_F(BridgeFixture, ManyTasksAtOnceKeepTheirOwnEvents) {
  constexpr int kTasks = 24;
  std::vector<std::string> ids(kTasks);
  std::vector<std::thread> callers;
  for (int i = 0; i < kTasks; ++i) {
    // i is captured by value, and each thread writes only its own slot of ids, so no lock is
    // needed.
    callers.emplace_back([&, i] {
      auto params = scenario({line(progress(i)), out("from " + std::to_string(i) + "\n"), sleep_ms(20),
                              line({{"type", "complete"}, {"n", i}})});
      auto id = run_sidecar_task(app_, "repair", params, {}, {}, {});
      // A failed start leaves the slot empty, which the ASSERT below reports.
      if (id) ids[i] = *id;
    });
  }
  for (auto& t : callers) t.join();
  // Equal sizes mean no two tasks share an id; two empty slots would also collapse here.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_FALSE(ids[i].empty());
    auto events = recorder_.wait_for(ids[i], "sidecar-progress", has_terminal);
    EXPECT_EQ(json(merge_log_batches(events)),
              json({progress(i), batch({"from " + std::to_string(i)}), {{"n", i}, {"type", "complete"}}}));
  }
}

}  // namespace
}  // namespace halvard::testing
