// The printers' access code keep: a 0600 file that outlives the app, a corrupt one read as empty,
// and a kept code reaching a bridge's upload or start on standard input only.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "bridge_test_fixture.hpp"
#include "commands.hpp"
#include "printer_codes.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using halvard::testing::BridgeFixture;
using nlohmann::json;
using testsupport::CapturedReply;

constexpr const char* kCode = "87654321";

std::variant<json, std::string> call(const shell::AppHandle& app, const std::string& command, json args) {
  CapturedReply captured;
  EXPECT_TRUE(halvard::invoke_handler(app, {command, std::move(args), captured.reply}));
  auto outcome = captured.wait();
  if (std::holds_alternative<json>(outcome)) return std::get<json>(outcome);
  return std::get<shell::Rejection>(outcome).message;
}

json answer(const shell::AppHandle& app, const std::string& command, json args) {
  auto outcome = call(app, command, std::move(args));
  EXPECT_TRUE(std::holds_alternative<json>(outcome)) << std::get<std::string>(outcome);
  return std::holds_alternative<json>(outcome) ? std::get<json>(outcome) : json();
}

fs::path keep_file(const fs::path& root) { return root / "config" / "printer-codes.json"; }

TEST(PrinterCodes, KeptInAUserOnlyFileThatSurvivesARestart) {
  testsupport::TestApp first;
  const fs::path root = first.root;
  EXPECT_EQ(answer(first.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
  answer(first.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", kCode}});
  answer(first.handle, "save_printer_access_code", {{"serial", "S2"}, {"code", "11112222"}});

  struct stat st {};
  ASSERT_EQ(::stat(keep_file(root).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "config"), fs::directory_iterator()), 1);

  // A second application on the same folders: the codes are there, their values never answered.
  testsupport::TestApp second(root);
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S1"}}), json(true));
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S3"}}), json(false));
  answer(second.handle, "forget_printer_access_code", {{"serial", "S1"}});
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S2"}}), json(true));
}

TEST(PrinterCodes, ACorruptFileMeansNoCodeAndIsReplacedOnTheNextSave) {
  testsupport::TestApp app;
  fs::create_directories(keep_file(app.root).parent_path());
  for (const char* text : {"{not json", "[1,2]", "{\"S1\": 5}", ""}) {
    SCOPED_TRACE(text);
    std::ofstream(keep_file(app.root)) << text;
    EXPECT_EQ(answer(app.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
  }
  answer(app.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", kCode}});
  EXPECT_EQ(answer(app.handle, "has_printer_access_code", {{"serial", "S1"}}), json(true));
}

TEST(PrinterCodes, RefusesAnEmptySerialOrCode) {
  testsupport::TestApp app;
  EXPECT_EQ(std::get<std::string>(call(app.handle, "save_printer_access_code", {{"serial", ""}, {"code", kCode}})),
            "序列号不能为空");
  EXPECT_EQ(std::get<std::string>(call(app.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", ""}})),
            "访问码不能为空");
}

TEST_F(BridgeFixture, AKeptCodeReachesUploadAndStartOnStandardInputOnly) {
  ASSERT_TRUE(halvard::save_printer_access_code(app_, "S1", kCode));

  // Every line the host logs, at its most verbose, while the bridge runs.
  std::ostringstream log_text;
  auto previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
  auto capture = std::make_shared<spdlog::logger>("halvard_lib", sink);
  capture->set_level(spdlog::level::trace);
  spdlog::drop("halvard_lib");
  spdlog::register_logger(capture);
  spdlog::set_default_logger(capture);

  const json printer = {{"ip", "127.0.0.1"}, {"serial", "S1"}};
  struct Case {
    const char* stage;
    json printer;
    bool code_on_stdin;
  };
  const Case cases[] = {
      {"upload", printer, true},
      {"start", printer, true},
      {"dry_run", printer, false},
      {"upload", {{"ip", "127.0.0.1"}, {"serial", "S9"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + c.printer.dump());
    auto task_id =
        halvard::run_sidecar_task(app_, "bambu_send", {{"stage", c.stage}, {"printer", c.printer}}, {}, {}, {});
    ASSERT_TRUE(task_id) << task_id.error();
    auto events = recorder_.wait_for(*task_id, "sidecar-progress", [](const std::vector<json>& e) {
      return !e.empty() && e.back().value("type", "") != "log_batch";
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["argv"].dump().find(kCode), std::string::npos);
    EXPECT_EQ(events[0]["params"].get<std::string>().find(kCode), std::string::npos);
    if (c.code_on_stdin)
      EXPECT_EQ(events[0]["stdin"], json(R"({"printer":{"accessCode":"87654321"}})"));
    else
      EXPECT_FALSE(events[0].contains("stdin"));
  }

  spdlog::drop("halvard_lib");
  spdlog::set_default_logger(previous);
  EXPECT_EQ(log_text.str().find(kCode), std::string::npos) << log_text.str();
}

}  // namespace
