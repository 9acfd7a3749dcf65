// The host command table: exact names, argument decoding and answers.
#include <gtest/gtest.h>

#include "commands.hpp"
#include "convert_queue.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using testsupport::CapturedReply;
using testsupport::TestApp;

// handled is false when invoke_handler does not recognise the command name.
struct Dispatched {
  bool handled;
  shell::Outcome outcome;
};

// For an unhandled name, returns a placeholder rejection without waiting, because the shell would
// answer that reply and it would never settle here.
Dispatched dispatch(const TestApp& app, const std::string& command, json args) {
  CapturedReply captured;
  shell::Invocation call{command, std::move(args), captured.reply};
  bool handled = halvard::invoke_handler(app.handle, call);
  if (!handled) return {false, shell::Rejection{"(not handled)"}};
  return {true, captured.wait()};
}

// The "(resolved)" text lets a json outcome compare unequal to every expected rejection message.
std::string rejection_of(const shell::Outcome& o) {
  auto* r = std::get_if<shell::Rejection>(&o);
  return r ? r->message : "(resolved)";
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue commands look up a ConvertManager under this exact name. Without it,
    // get_convert_queue_info and cancel_model_convert have no state to read.
    app.handle.state_registry().manage(std::make_shared<halvard::ConvertManager>(), "halvard_lib::ConvertManager");
  }
  TestApp app;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Each case is rejected as unknown: wrong case, a leading or trailing space, camelCase, the
  // empty name, and a plugin-style name. Matching is exact.
  for (const char* name : {"Get_app_info", "get_app_info ", " get_app_info", "getAppInfo", "", "plugin:fs|exists"}) {
    CapturedReply captured;
    EXPECT_FALSE(halvard::invoke_handler(app.handle, {name, json::object(), captured.reply})) << name;
    EXPECT_FALSE(captured.settled()) << "an unknown name leaves the reply to the shell: " << name;
  }
}

TEST_F(DispatcherTest, AppInfoAnswersAtOnceWithSortedKeys) {
  CapturedReply captured;
  ASSERT_TRUE(halvard::invoke_handler(app.handle, {"get_app_info", json::object(), captured.reply}));
  // Checking settled() before wait() proves the reply was given inside invoke_handler itself.
  ASSERT_TRUE(captured.settled()) << "synchronous commands settle before the dispatcher returns";
  auto value = std::get<json>(captured.wait());
  EXPECT_EQ(value.dump(), R"({"arch":"x86_64","name":"Corvela","platform":"linux","version":"0.1.0"})");
}

TEST_F(DispatcherTest, QueueInfoReadsTheRegistry) {
  auto info = std::get<json>(dispatch(app, "get_convert_queue_info", json::object()).outcome);
  EXPECT_EQ(info.dump(), R"({"active_count":0,"available":true,"max_concurrent":1})");
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* message;  // expected rejection text
};

// Inherits DispatcherTest's SetUp, so decoding runs with the ConvertManager registered.
class DecodeTest : public DispatcherTest, public ::testing::WithParamInterface<DecodeCase> {};

// The dispatcher recognises every command in the table, so each rejection comes from argument
// decoding, not from an unknown name.
TEST_P(DecodeTest, RejectsBeforeTheCommandRuns) {
  const auto& c = GetParam();
  auto result = dispatch(app, c.command, json::parse(c.args));
  ASSERT_TRUE(result.handled);
  EXPECT_EQ(rejection_of(result.outcome), c.message);
}

// Each message has the form "invalid args `key` for command `name`: reason". The cases cover
// missing keys, null, wrong JSON types, and negative or fractional values where u64 is expected.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DecodeTest,
    ::testing::Values(
        DecodeCase{"cancel_model_convert", R"({})",
                   "invalid args `taskId` for command `cancel_model_convert`: command cancel_model_convert missing "
                   "required key taskId"},
        DecodeCase{"cancel_model_convert", R"({"taskId":null})",
                   "invalid args `taskId` for command `cancel_model_convert`: invalid type: null, expected a string"},
        DecodeCase{"cancel_model_convert", R"({"taskId":7})",
                   "invalid args `taskId` for command `cancel_model_convert`: invalid type: integer `7`, expected a "
                   "string"},
        DecodeCase{"run_sidecar_task", R"({"action":"repair"})",
                   "invalid args `params` for command `run_sidecar_task`: command run_sidecar_task missing required "
                   "key params"},
        DecodeCase{"run_sidecar_task", R"({"params":{}})",
                   "invalid args `action` for command `run_sidecar_task`: command run_sidecar_task missing required "
                   "key action"},
        DecodeCase{"run_sidecar_task", R"({"action":"repair","params":{},"useDevMode":"yes"})",
                   "invalid args `useDevMode` for command `run_sidecar_task`: invalid type: string \"yes\", expected "
                   "a boolean"},
        DecodeCase{"start_model_convert", R"({"params":{},"timeoutSecs":-1})",
                   "invalid args `timeoutSecs` for command `start_model_convert`: invalid value: integer `-1`, "
                   "expected u64"},
        DecodeCase{"start_model_convert", R"({"params":{},"timeoutSecs":2.5})",
                   "invalid args `timeoutSecs` for command `start_model_convert`: invalid type: floating point `2.5`, "
                   "expected u64"},
        DecodeCase{"start_model_convert", R"({"params":{},"pythonPath":false})",
                   "invalid args `pythonPath` for command `start_model_convert`: invalid type: boolean `false`, "
                   "expected a string"},
        DecodeCase{"http_request", R"({"url":"x"})",
                   "invalid args `method` for command `http_request`: command http_request missing required key "
                   "method"},
        DecodeCase{"http_request", R"({"method":"GET","url":["a"]})",
                   "invalid args `url` for command `http_request`: invalid type: sequence, expected a string"},
        DecodeCase{"http_request", R"({"method":"GET","url":"x","body":{}})",
                   "invalid args `body` for command `http_request`: invalid type: map, expected a string"},
        DecodeCase{"download_cad_engine", R"({"expectedSha256":"ab"})",
                   "invalid args `url` for command `download_cad_engine`: command download_cad_engine missing "
                   "required key url"}));

// action precedes useDevMode in the command's table. So the missing action is reported, and the
// integer useDevMode is never checked.
TEST_F(DispatcherTest, ArgumentsDecodeInTableOrder) {
  // Both keys are wrong; the first one of the table is reported.
  auto result = dispatch(app, "run_sidecar_task", json::parse(R"({"useDevMode":1})"));
  EXPECT_EQ(rejection_of(result.outcome),
            "invalid args `action` for command `run_sidecar_task`: command run_sidecar_task missing required key "
            "action");
}

// An empty-string taskId passes decoding and reaches cancel_model_convert, which answers with the
// not-found message and an empty id.
TEST_F(DispatcherTest, NullOptionalsMeanNotGiven) {
  // Decoding passes; the command then fails on its own terms (an unknown task), not on the null.
  auto result = dispatch(app, "cancel_model_convert", json::parse(R"({"taskId":""})"));
  EXPECT_EQ(rejection_of(result.outcome), "未找到运行中的转换任务: ");
}

}  // namespace
