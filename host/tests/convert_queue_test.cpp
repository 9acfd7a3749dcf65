// The conversion queue against the scripted test bridge: the limit, cancel with its delayed forced
// kill, the time-out monitor and the queue information.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "bridge_test_fixture.hpp"

namespace halvard::testing {
namespace {

// Builds the expected get_convert_queue_info answer. max_concurrent is always 1 here, so only the
// running count and availability vary between checks. The keys are written in sorted order, and
// the whole object is compared.
json queue_info(long active, bool available) {
  return {{"active_count", active}, {"available", available}, {"max_concurrent", 1}};
}

// A bridge that reports the pid of a child it started, then sleeps holding its output open.
json long_runner(bool ignore_term) {
  // The scripted bridge runs these steps in order. ignore_term comes first so that it can outlive
  // a polite termination. The grandchild step makes a pid readable through grandchild_pid. The
  // long sleep keeps the run open, so it ends only by cancel, time-out or kill.
  std::vector<json> steps;
  if (ignore_term) steps.push_back({{"ignore_term", true}});
  steps.push_back({{"grandchild", 30}});
  steps.push_back({{"out", R"({"type":"progress","percent":1,"phase":"转换"})"
                           "\n"}});
  steps.push_back({{"sleep_ms", 30000}});
  return scenario(steps);
}

// find_error returns null when no error event carries the code, so a non-null result means the
// error was reported.
bool has(const std::vector<json>& events, const std::string& code) { return !find_error(events, code).is_null(); }

class ConvertQueueTest : public BridgeFixture {
 protected:
  // Blocks until `done` accepts the task's recorded convert-progress events or the limit passes,
  // then returns what was seen. The 15 s default leaves room for FORCE_KILL_DELAY in the kill
  // tests.
  std::vector<json> wait(const std::string& task_id, const std::function<bool(const std::vector<json>&)>& done,
                         std::chrono::milliseconds limit = 15s) {
    return recorder_.wait_for(task_id, "convert-progress", done, limit);
  }
};

TEST_F(ConvertQueueTest, OneAtATimeAndCancelFreesTheSlotAtOnce) {
  EXPECT_EQ(get_convert_queue_info(app_), queue_info(0, true));
  // The first long runner takes the only slot, so the queue flips to one active and unavailable.
  auto first = start_model_convert(app_, long_runner(false), {}, {}, {}, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(get_convert_queue_info(app_), queue_info(1, false));

  // A refused conversion starts nothing: its bridge would have left this file.
  auto marker = root_ / "second-started";
  // If the refused start launched its bridge anyway, the touch step would create the marker that
  // is checked at the end of the test.
  auto second = start_model_convert(app_, scenario({{{"touch", marker.string()}}}), {}, {}, {}, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有 1 个转换任务运行中，请等待完成后再试");

  // Cancelling before the grandchild pid is recorded would leave no pid for process_gone to check.
  wait(*first, [](const auto& events) { return grandchild_pid(events) != 0; });
  auto cancelled = cancel_model_convert(app_, *first);
  ASSERT_TRUE(cancelled) << cancelled.error();
  // Cancel resolves to json null, and the slot frees at once, before the bridge has exited.
  EXPECT_EQ(*cancelled, json(nullptr));
  EXPECT_EQ(get_convert_queue_info(app_), queue_info(0, true));

  // The task's record is already gone, so a second cancel gets the same not-found text as an
  // unknown id.
  auto again = cancel_model_convert(app_, *first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "未找到运行中的转换任务: " + *first);

  // The polite request ends the bridge and its child; the exit is reported like any other.
  auto events = wait(*first, [](const auto& e) { return has(e, "PROCESS_FAILED"); });
  // 143 is 128 + 15, the shell convention for a process ended by SIGTERM.
  EXPECT_EQ(find_error(events, "PROCESS_FAILED")["message"], "进程异常退出 (code: 143): 进程被终止（SIGTERM）");
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild_pid(events)); }));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ConvertQueueTest, ABridgeThatIgnoresTheRequestIsKilledWithItsTree3sLater) {
  auto task = start_model_convert(app_, long_runner(true), {}, {}, {}, {});
  ASSERT_TRUE(task) << task.error();
  auto started = wait(*task, [](const auto& events) { return grandchild_pid(events) != 0; });

  auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_model_convert(app_, *task));
  // The slot is free while the bridge still runs.
  auto next = start_model_convert(app_, json(nullptr), {}, {}, {}, {});
  ASSERT_TRUE(next) << next.error();
  wait(*next, [](const auto& e) { return count_type(e, {"complete"}) == 1; });

  auto events = wait(*task, [](const auto& e) { return has(e, "PROCESS_FAILED"); });
  // The PROCESS_FAILED report must come no sooner than FORCE_KILL_DELAY after the cancel, showing
  // the kill waited.
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled_at, FORCE_KILL_DELAY);
  // 137 is 128 + 9, the convention for death by SIGKILL.
  EXPECT_EQ(find_error(events, "PROCESS_FAILED")["message"],
            "进程异常退出 (code: 137): 进程被强制结束（SIGKILL），可能是内存不足");
  EXPECT_TRUE(eventually([&] { return process_gone(grandchild_pid(started)); }));
}

TEST_F(ConvertQueueTest, CancelOfAnUnknownTaskTouchesNothing) {
  // Both the empty id and an unmatched id get the not-found message with the id appended.
  for (std::string id : {"", "not-a-task"}) {
    auto r = cancel_model_convert(app_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "未找到运行中的转换任务: " + id);
  }
}

// The time-out is the run's one end: the exit of the process it killed is not reported again.
TEST_F(ConvertQueueTest, TimeOutEndsTheTreeAndFreesTheSlot) {
  // A zero time-out may fire before any output is recorded, so the grandchild check is skipped.
  // One second lets the grandchild appear first.
  for (std::uint64_t secs : {0, 1}) {
    SCOPED_TRACE(secs);
    auto task = start_model_convert(app_, long_runner(true), {}, {}, {}, secs);
    ASSERT_TRUE(task) << task.error();
    if (secs > 0) {
      // The job is following the bridge (its record is there) before the time-out.
      wait(*task, [](const auto& e) { return grandchild_pid(e) != 0; });
      // False means the job is still tracking the bridge process.
      EXPECT_FALSE(run_followed_to_its_end(*task));
    }
    wait(*task, [](const auto& e) { return has(e, "TIMEOUT"); });
    EXPECT_TRUE(eventually([&] { return get_convert_queue_info(app_)["active_count"] == 0; }));
    // The job has followed the killed process to its end once the run's record is gone.
    EXPECT_TRUE(eventually([&] { return run_followed_to_its_end(*task); }));
    auto events = recorder_.of(*task, "convert-progress");
    // Exactly one terminal event is allowed: the SIGKILL exit after the time-out must not add a
    // PROCESS_FAILED error.
    EXPECT_EQ(count_type(events, {"complete", "error", "cancelled"}), 1u) << json(events).dump();
    EXPECT_EQ(find_error(events, "TIMEOUT"),
              json({{"code", "TIMEOUT"},
                    {"message",
                     "转换超时 (" + std::to_string(secs) + "s)，模型可能过于复杂。请尝试降低面数目标或增加超时时间。"},
                    {"type", "error"}}));
    if (auto pid = grandchild_pid(events)) {
      EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    }
  }
}

TEST_F(ConvertQueueTest, AFinishedConversionFreesTheSlotAndHugeTimeOutsNeverFire) {
  // No time-out, u64 max, and u64 max / 1000 are tried. Neither huge value may make the timer fire
  // early, so each 300 ms run must still complete normally.
  for (std::optional<std::uint64_t> secs :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()},
        std::optional<std::uint64_t>{std::numeric_limits<std::uint64_t>::max() / 1000}}) {
    auto task = start_model_convert(app_,
                                    scenario({{{"sleep_ms", 300}},
                                              {{"out", R"({"type":"complete","output_path":"/tmp/a.stl"})"
                                                       "\n"}}}),
                                    {}, {}, {}, secs);
    ASSERT_TRUE(task) << task.error();
    auto events = wait(*task, [](const auto& e) { return count_type(e, {"complete", "error"}) > 0; });
    // The events must be exactly the one complete event, so no TIMEOUT error came before it.
    EXPECT_EQ(json(events), json({{{"output_path", "/tmp/a.stl"}, {"type", "complete"}}}));
    // The slot is free once the exit is handled.
    EXPECT_TRUE(eventually([&] { return get_convert_queue_info(app_)["available"] == true; }));
  }
}

TEST_F(ConvertQueueTest, ParametersReachTheBridgeUnchanged) {
  struct Case {
    json params;
    std::string text;
  };
  // Null params reach the bridge as the text "null". An object arrives dumped with sorted keys at
  // every level: a{c,d}, then action, then z.
  for (const auto& c : {Case{nullptr, "null"}, Case{{{"z", 1}, {"action", "keep"}, {"a", {{"d", 2}, {"c", 3}}}},
                                                    R"({"a":{"c":3,"d":2},"action":"keep","z":1})"}}) {
    auto task = start_model_convert(app_, c.params, {}, {}, {}, {});
    ASSERT_TRUE(task) << task.error();
    auto events = wait(*task, [](const auto& e) { return count_type(e, {"complete"}) == 1; });
    ASSERT_EQ(events.size(), 1u);
    // The bridge echoes the params it received as text in its complete event.
    EXPECT_EQ(events[0]["params"], c.text);
    EXPECT_TRUE(eventually([&] { return get_convert_queue_info(app_)["available"] == true; }));
  }
}

TEST_F(ConvertQueueTest, AStartThatFailsLeavesTheSlotFree) {
  // With a directory in place of the bridge program, launching it fails with Permission denied.
  std::filesystem::remove(root_ / "resources/binaries/glb_optimizer_bridge");
  std::filesystem::create_directory(root_ / "resources/binaries/glb_optimizer_bridge");
  auto r = start_model_convert(app_, json::object(), {}, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动转换进程失败: Permission denied (program=" +
                           (root_ / "resources/binaries/glb_optimizer_bridge").string() + ")");
  // A failed launch must not keep the slot reserved.
  EXPECT_EQ(get_convert_queue_info(app_), queue_info(0, true));
}

TEST_F(ConvertQueueTest, SimultaneousStartsAdmitOne) {
  // The eight threads spin on `go` so their starts overlap as closely as possible. Exactly one of
  // them may get an id.
  constexpr int kCallers = 8;
  std::vector<std::optional<std::string>> ids(kCallers);
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto r = start_model_convert(app_, long_runner(false), {}, {}, {}, {});
      if (r) ids[i] = *r;
    });
  }
  go = true;
  for (auto& t : callers) t.join();
  std::vector<std::string> admitted;
  for (auto& id : ids)
    if (id) admitted.push_back(*id);
  ASSERT_EQ(admitted.size(), 1u);
  // Cancel the admitted run and wait for its exit, so the long runner does not outlive the test.
  ASSERT_TRUE(cancel_model_convert(app_, admitted[0]));
  wait(admitted[0], [](const auto& e) { return has(e, "PROCESS_FAILED"); });
}

}  // namespace
}  // namespace halvard::testing
