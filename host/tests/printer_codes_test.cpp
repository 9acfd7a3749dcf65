// The printers' access code keep: a 0600 file that outlives the app, an unreadable one set aside
// rather than overwritten, two processes saving side by side, and a kept code reaching a bridge's
// upload or start on standard input only, and only at the address it was kept for.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The code most tests save. Tests search argv, params, stdin and the log for it to prove where it
// does and does not appear.
constexpr const char* kCode = "87654321";

// Answers the json result on success, or only the rejection's message text, so refusals can be
// compared as plain strings.
std::variant<json, std::string> call(const shell::AppHandle& app, const std::string& command, json args) {
  CapturedReply captured;
  EXPECT_TRUE(halvard::invoke_handler(app, {command, std::move(args), captured.reply}));
  auto outcome = captured.wait();
  if (std::holds_alternative<json>(outcome)) return std::get<json>(outcome);
  return std::get<shell::Rejection>(outcome).message;
}

// Expects success. On a rejection it reports the message and answers a null json so the test can
// carry on.
json answer(const shell::AppHandle& app, const std::string& command, json args) {
  auto outcome = call(app, command, std::move(args));
  EXPECT_TRUE(std::holds_alternative<json>(outcome)) << std::get<std::string>(outcome);
  return std::holds_alternative<json>(outcome) ? std::get<json>(outcome) : json();
}

// The keep's location under an app's root. Tests read and damage this file directly.
fs::path keep_file(const fs::path& root) { return root / "config" / "printer-codes.json"; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PrinterCodes, KeptInAUserOnlyFileThatSurvivesARestart) {
  testsupport::TestApp first;
  const fs::path root = first.root;
  EXPECT_EQ(answer(first.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
  answer(first.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", kCode}});
  answer(first.handle, "save_printer_access_code", {{"serial", "S2"}, {"code", "11112222"}});

  struct stat st {};
  ASSERT_EQ(::stat(keep_file(root).c_str(), &st), 0);
  // Only the permission bits are compared: the keep must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it, only the lock that orders changes.
  EXPECT_EQ(names_in(root / "config"), (std::vector<std::string>{"printer-codes.json", "printer-codes.json.lock"}));

  // A second application on the same folders: the codes are there, their values never answered.
  testsupport::TestApp second(root);
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S1"}}), json(true));
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S3"}}), json(false));
  answer(second.handle, "forget_printer_access_code", {{"serial", "S1"}});
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
  // Forgetting S1 leaves S2's entry in place.
  EXPECT_EQ(answer(second.handle, "has_printer_access_code", {{"serial", "S2"}}), json(true));
}

TEST(PrinterCodes, AnUnreadableKeepIsSetAsideWithAWarningNeverOverwritten) {
  // Malformed json, valid json of the wrong shape, and an empty file are all treated as
  // unreadable.
  for (const char* text : {"{not json", "[1,2]", ""}) {
    SCOPED_TRACE(text);
    testsupport::TestApp app;
    const fs::path config = keep_file(app.root).parent_path();
    fs::create_directories(config);
    std::ofstream(keep_file(app.root)) << text;
    // An unreadable keep reads as holding no codes at all.
    EXPECT_EQ(answer(app.handle, "has_printer_access_code", {{"serial", "S1"}}), json(false));
    // Neither a read nor a forget touches it.
    answer(app.handle, "forget_printer_access_code", {{"serial", "S1"}});
    EXPECT_EQ(contents_of(keep_file(app.root)), text);

    // The first save after the keep proves unreadable moves the old file to a bad- name and starts
    // a fresh keep. It answers a warning that names the moved file.
    const json saved = answer(app.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", kCode}});
    std::string aside;
    for (const auto& name : names_in(config))
      if (name.starts_with("printer-codes.json.bad-")) aside = name;
    ASSERT_FALSE(aside.empty());
    // The test does not fix the exact suffix; only its length has to match the sample name.
    EXPECT_EQ(aside.size(), std::string("printer-codes.json.bad-20260101-120000").size()) << aside;
    EXPECT_EQ(saved, (json{{"warning", "访问码文件无法读取，已另存为 " + aside + "；其他打印机的访问码需重新填写"}}));
    EXPECT_EQ(contents_of(config / aside), text);
    struct stat st {};
    ASSERT_EQ(::stat((config / aside).c_str(), &st), 0);
    // The moved copy keeps the owner-only mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(answer(app.handle, "has_printer_access_code", {{"serial", "S1"}}), json(true));
    // The next save finds a good keep: no warning.
    EXPECT_EQ(answer(app.handle, "save_printer_access_code", {{"serial", "S2"}, {"code", kCode}}), json(nullptr));
  }
}

// Runs `body` in a child process and answers its exit status (0 when it succeeded).
template <class Body>
int in_child(Body body) {
  // In the child, _exit skips destructors and atexit handlers, so the copied test state is never
  // torn down twice.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 99 marks a child that did not exit normally, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Runs `body` in a child process and answers the text it returned.
template <class Body>
std::string text_from_child(Body body) {
  // The child writes its text into the pipe and the parent reads it to the end.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    // Loops because write may take fewer bytes than asked. A failed write ends the child with
    // status 1, and the parent then sees only part of the text.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // The parent has already closed its write end, so read returns 0 once the child exits and closes
  // the last writer.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // A step that fails inside the child answers a short explanation instead of JSON.
  return text;
}

TEST(PrinterCodes, AKeepItsOwnerCannotOpenIsSetAsideWithTheWarning) {
  testsupport::TestApp app;
  const fs::path config = keep_file(app.root).parent_path();
  fs::create_directories(config);
  // Root opens any file whatever its mode: the refusal is seen only by an unprivileged user, so a
  // child run as root drops to one, owning the folder as a user owns theirs.
  const bool root = ::geteuid() == 0;
  // When running as root, the child switches to this fixed non-zero id and the folder is handed to
  // it. Otherwise the current user is used unchanged.
  const uid_t uid = root ? 65534 : ::geteuid();
  const gid_t gid = root ? 65534 : ::getegid();
  if (root) {
    ASSERT_EQ(::chown(config.c_str(), uid, gid), 0);
  }
  // The whole sequence runs in the child, so dropping privileges never changes the test process
  // itself.
  const std::string answer = text_from_child([&]() -> std::string {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) return "cannot drop";
    if (!halvard::save_printer_access_code(app.handle, "S1", kCode, "127.0.0.1")) return "first save failed";
    if (::chmod(keep_file(app.root).c_str(), 0) != 0) return "cannot chmod";
    // Proves the mode-0 file really is closed to this user before the second save is tried.
    if (::open(keep_file(app.root).c_str(), O_RDONLY) >= 0) return "still readable";
    auto saved = halvard::save_printer_access_code(app.handle, "S2", "11112222", "127.0.0.2");
    return saved ? saved->dump() : "refused: " + saved.error();
  });

  std::string aside;
  for (const auto& name : names_in(config))
    if (name.starts_with("printer-codes.json.bad-")) aside = name;
  ASSERT_FALSE(aside.empty()) << answer;
  // With exceptions off, parse turns a non-JSON answer into a discarded value. A failure text then
  // fails the comparison instead of throwing.
  EXPECT_EQ(json::parse(answer, nullptr, false),
            (json{{"warning", "访问码文件无法读取，已另存为 " + aside + "；其他打印机的访问码需重新填写"}}));
  // The old keep, codes and all, is kept aside; the new one holds the code just saved.
  EXPECT_EQ(json::parse(contents_of(config / aside)), (json{{"S1", {{"code", kCode}, {"ip", "127.0.0.1"}}}}));
  // The fresh keep holds only S2, saved with its own address.
  EXPECT_EQ(json::parse(contents_of(keep_file(app.root))), (json{{"S2", {{"code", "11112222"}, {"ip", "127.0.0.2"}}}}));
}

TEST(PrinterCodes, NoFileDescriptorLeftFailsTheSaveAndChangesNothing) {
  testsupport::TestApp app;
  const fs::path file = keep_file(app.root);
  answer(app.handle, "save_printer_access_code", {{"serial", "S1"}, {"code", kCode}, {"ip", "127.0.0.1"}});
  const std::string before = contents_of(file);
  const int status = in_child([&] {
    halvard::PrinterCodeFile keep(file);
    rlimit low{0, 0};
    ::getrlimit(RLIMIT_NOFILE, &low);
    low.rlim_cur = 0;  // every open fails with EMFILE
    ::setrlimit(RLIMIT_NOFILE, &low);
    auto saved = keep.save("S2", "11112222", "127.0.0.2");
    // The child succeeds only when the save fails and its message contains "无法". A save that
    // succeeds, or fails for another reason, exits with 1.
    return !saved && saved.error().find("无法") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // Neither the keep nor the folder changed, so the failed save left no partial write and no
  // temporary file.
  EXPECT_EQ(contents_of(file), before);
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"printer-codes.json", "printer-codes.json.lock"}));
}

TEST(PrinterCodes, TwoProcessesSavingDifferentSerialsKeepBoth) {
  testsupport::TestApp app;
  const fs::path file = keep_file(app.root);
  // Returns a closure that saves 40 serials under its prefix through its own PrinterCodeFile. It
  // answers 1 at the first failed save.
  auto saver = [&](const std::string& prefix) {
    return [&file, prefix] {
      halvard::PrinterCodeFile keep(file);
      for (int i = 0; i < 40; ++i)
        if (!keep.save(prefix + std::to_string(i), "12345678", "127.0.0.1")) return 1;
      return 0;
    };
  };
  // The first saver runs in a forked child while in_child runs the second, so their saves overlap.
  // All 80 serials surviving shows that neither process's read and rewrite lost the other's
  // entries.
  pid_t first = ::fork();
  if (first == 0) ::_exit(saver("A")());
  const int second = in_child(saver("B"));
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_EQ(second, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A fresh keep reads the file only after both children have ended.
  halvard::PrinterCodeFile keep(file);
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(keep.has("A" + std::to_string(i))) << i;
    EXPECT_TRUE(keep.has("B" + std::to_string(i))) << i;
  }
}

TEST(PrinterCodes, RefusesAnEmptyOrWronglyTypedSerialOrCodeNeverQuotingTheCode) {
  testsupport::TestApp app;
  // Type errors come from argument parsing and name the json kind that was found, never the value,
  // so the code is not quoted.
  const std::string typed = "invalid args `code` for command `save_printer_access_code`: invalid type: ";
  struct Case {
    json args;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"serial", ""}, {"code", kCode}}, "序列号不能为空"},
      {{{"serial", "S1"}, {"code", ""}}, "访问码不能为空"},
      {{{"serial", "S1"}, {"code", 87654321}}, typed + "integer, expected a string"},
      {{{"serial", "S1"}, {"code", 8765.4321}}, typed + "floating point, expected a string"},
      {{{"serial", "S1"}, {"code", true}}, typed + "boolean, expected a string"},
      {{{"serial", "S1"}, {"code", json::array({kCode})}}, typed + "sequence, expected a string"},
      {{{"serial", "S1"}, {"code", nullptr}}, typed + "null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(std::get<std::string>(call(app.handle, "save_printer_access_code", c.args)), c.refusal);
  }
  // No refused save creates the keep file.
  EXPECT_FALSE(fs::exists(keep_file(app.root)));
}

TEST_F(BridgeFixture, AKeptCodeReachesUploadAndStartOnStandardInputOnly) {
  // S1 is kept at 127.0.0.1. The first three cases ask for that same serial and address.
  ASSERT_TRUE(halvard::save_printer_access_code(app_, "S1", kCode, "127.0.0.1"));

  // Every line the host logs, at its most verbose, while the bridge runs.
  std::ostringstream log_text;
  // The capture logger, at trace level, replaces both the default logger and the one named
  // halvard_lib, so every line is collected. The previous default is restored afterwards.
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
  // Upload and start at the kept address receive the code. dry_run and an unknown serial receive
  // none.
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
    // Waits until the newest progress event is something other than a log batch.
    auto events = recorder_.wait_for(*task_id, "sidecar-progress", [](const std::vector<json>& e) {
      return !e.empty() && e.back().value("type", "") != "log_batch";
    });
    ASSERT_FALSE(events.empty());
    // The code must never appear in the first event's argv or params, even in the cases where it
    // does go on stdin.
    EXPECT_EQ(events[0]["argv"].dump().find(kCode), std::string::npos);
    EXPECT_EQ(events[0]["params"].get<std::string>().find(kCode), std::string::npos);
    if (c.code_on_stdin)
      EXPECT_EQ(events[0]["stdin"], json(R"({"printer":{"accessCode":"87654321"}})"));
    else
      EXPECT_FALSE(events[0].contains("stdin"));
  }

  spdlog::drop("halvard_lib");
  spdlog::set_default_logger(previous);
  // Nothing logged during any of the runs contains the code.
  EXPECT_EQ(log_text.str().find(kCode), std::string::npos) << log_text.str();
}

TEST_F(BridgeFixture, AnotherAddressGetsNoCodeUntilTheUserConfirmsIt) {
  ASSERT_TRUE(halvard::save_printer_access_code(app_, "S1", kCode, "127.0.0.1"));
  // A keep written before addresses were recorded: its code has no address yet.
  auto keep = halvard::printer_code_file(app_);
  ASSERT_TRUE(keep);
  json codes = json::parse(contents_of(*keep));
  // A bare string entry, without the code-and-address object that current saves write.
  codes["S0"] = "11112222";
  std::ofstream(*keep) << codes.dump();

  const auto start = [&](const char* serial, const char* ip) {
    return halvard::run_sidecar_task(app_, "bambu_send",
                                     {{"stage", "upload"}, {"printer", {{"ip", ip}, {"serial", serial}}}}, {}, {}, {});
  };
  // A different address, an empty address, and a code with no recorded address are all refused
  // before any task starts.
  for (auto [serial, ip] : {std::pair{"S1", "127.0.0.2"}, std::pair{"S1", ""}, std::pair{"S0", "127.0.0.1"}}) {
    SCOPED_TRACE(std::string(serial) + " at " + ip);
    auto refused = start(serial, ip);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "打印机地址已变更，请确认后再发送访问码");
  }
  // Confirming records the new address for S1 and answers null.
  EXPECT_EQ(answer(app_, "confirm_printer_address", {{"serial", "S1"}, {"ip", "127.0.0.2"}}), json(nullptr));
  auto task_id = start("S1", "127.0.0.2");
  ASSERT_TRUE(task_id) << task_id.error();
  auto events = recorder_.wait_for(*task_id, "sidecar-progress", [](const std::vector<json>& e) {
    return !e.empty() && e.back().value("type", "") != "log_batch";
  });
  ASSERT_FALSE(events.empty());
  // Once confirmed, the new address receives the code on stdin.
  EXPECT_EQ(events[0]["stdin"], json(R"({"printer":{"accessCode":"87654321"}})"));
  // The old address is no longer the code's.
  EXPECT_FALSE(start("S1", "127.0.0.1"));
}

}  // namespace
