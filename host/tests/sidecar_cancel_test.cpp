// `cancel_sidecar_task` against the scripted test bridge: the task's process group is asked to
// close, and what ignores the request is killed FORCE_KILL_DELAY later.
#include <gtest/gtest.h>

#include "bridge_test_fixture.hpp"
#include "commands.hpp"
#include "sidecar_tasks.hpp"
#include "support/plugin_call.hpp"
#include "support/test_app.hpp"

namespace halvard::testing {
namespace {

class SidecarCancelTest : public BridgeFixture {
 protected:
  std::vector<json> wait(const std::string& task_id, const std::function<bool(const std::vector<json>&)>& done) {
    return recorder_.wait_for(task_id, "sidecar-progress", done, 15s);
  }
};

TEST_F(SidecarCancelTest, EndsTheTaskAndItsChildrenPolitelyOrByForce) {
  struct Case {
    bool ignore_term;
    std::string message;
  };
  for (const Case& c : {Case{false, "进程异常退出 (code: 143): 进程被终止（SIGTERM）"},
                        Case{true, "进程异常退出 (code: 137): 进程被强制结束（SIGKILL），可能是内存不足"}}) {
    SCOPED_TRACE(c.ignore_term);
    std::vector<json> steps;
    if (c.ignore_term) steps.push_back({{"ignore_term", true}});
    steps.push_back({{"grandchild", 30}});
    steps.push_back({{"sleep_ms", 30000}});
    auto task = run_sidecar_task(app_, "slice_estimate", scenario(steps), {}, {}, {});
    ASSERT_TRUE(task) << task.error();
    auto started = wait(*task, [](const auto& e) { return grandchild_pid(e) != 0; });

    // Through the dispatcher, as the page calls it.
    testsupport::CapturedReply reply;
    ASSERT_TRUE(invoke_handler(app_, {"cancel_sidecar_task", {{"taskId", *task}}, reply.reply}));
    auto outcome = reply.wait();
    ASSERT_TRUE(std::holds_alternative<json>(outcome)) << testsupport::rejection(outcome);
    EXPECT_EQ(std::get<json>(outcome), json(nullptr));
    auto events = wait(*task, [](const auto& e) { return !find_error(e, "PROCESS_FAILED").is_null(); });
    EXPECT_EQ(find_error(events, "PROCESS_FAILED")["message"], c.message);
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild_pid(started)); }));
  }
}

TEST_F(SidecarCancelTest, AnEndedOrUnknownTaskIsNotFound) {
  auto task = run_sidecar_task(app_, "slice_estimate", scenario({}), {}, {}, {});
  ASSERT_TRUE(task) << task.error();
  wait(*task, [](const auto& e) { return count_type(e, {"complete", "error"}) > 0; });
  // The task leaves the list once its process has been reaped, just after its last event.
  ASSERT_TRUE(eventually([&] { return !cancel_sidecar_task(*task); }));
  for (const std::string& id : {*task, std::string("not-a-task")})
    EXPECT_EQ(cancel_sidecar_task(id).error(), "未找到运行中的 sidecar 任务: " + id);
}

}  // namespace
}  // namespace halvard::testing
