// Start-up of the host: logging, plug-ins, commands, the context and the main loop.
#include "run.hpp"

#include <pthread.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include "app_context.hpp"
#include "commands.hpp"
#include "convert_queue.hpp"
#include "page_storage.hpp"
#include "profile.hpp"
#include "run_records.hpp"
#include "shell/application.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/web_data.hpp"
#include "update/updater.hpp"

namespace halvard {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_thread() {
  struct Job {
    std::optional<shell::AppContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = context_thread_body(shell::embedded_assets());
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context)
    fail("failed to create the generated application context" + (job.error.empty() ? "" : ": " + job.error));
  return std::move(*job.context);
}

// Ends a start that cannot go on: the message on standard error, then in a dialog for the user.
[[noreturn]] void refuse_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  shell::show_start_message("Corvela", message);
  std::_Exit(101);
}

// Another start on this profile asked for the window: it comes up on the main thread, and the
// answer waits until it did (the main loop may already have ended: then no answer).
bool present_main_window() {
  auto shown = std::make_shared<std::promise<void>>();
  auto done = shown->get_future();
  shell::post_to_main([shown] {
    if (shell::Window* main = shell::find_window("main")) main->focus();
    shown->set_value();
  });
  return done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

// One app per profile. Only the process that returns from here goes on; it holds the profile's
// lock until it ends, so start-up work that must not race another app on the same data folder
// belongs at the end of this function, before the web view opens the folder.
ProfileClaim take_profile(const shell::Paths& paths) {
  auto data_dir = paths.app_data_dir();
  if (!data_dir) fail("启动Corvela桌面客户端失败: " + data_dir.error());
  ProfileClaim claim = claim_profile(*data_dir, present_main_window);
  if (claim.outcome == ProfileClaim::Outcome::presented_elsewhere) std::exit(0);
  if (claim.outcome == ProfileClaim::Outcome::busy) refuse_start("Corvela 已在运行");

  // WebKit takes a store it cannot write for an empty one and deletes it at quit: nothing may
  // open the page's storage on a disk that cannot take it.
  DataDisk disk = check_data_disk(*data_dir);
  if (!disk.usable) {
    spdlog::error("数据目录不可写入: {}", disk.problem);
    refuse_start(data_disk_message(disk));
  }
  if (claim.outcome == ProfileClaim::Outcome::unlockable) fail("启动Corvela桌面客户端失败: " + claim.error);

  auto kept = keep_local_storage(shell::local_storage_file(*data_dir), local_storage_copy_file(*data_dir));
  if (!kept)
    spdlog::error("页面存储的副本未能更新: {}", kept.error());
  else if (*kept == StoreKeeping::restored)
    spdlog::warn("页面存储为空或无法读取，已从副本恢复");

  // What a killed host of this profile left running ends before this one starts any run.
  end_runs_left_behind(paths);
  return claim;
}

}  // namespace

void init_logger() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  const char* style = std::getenv("CORVELA_LOG_STYLE");
  if (style && std::strcmp(style, "never") == 0)
    sink->set_color_mode(spdlog::color_mode::never);
  else if (style && std::strcmp(style, "always") == 0)
    sink->set_color_mode(spdlog::color_mode::always);
  auto logger = std::make_shared<spdlog::logger>("halvard_lib", sink);
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  if (const char* filter = std::getenv("CORVELA_LOG"); filter && *filter) spdlog::cfg::helpers::load_levels(filter);
}

shell::Result<void> setup_app(const shell::AppHandle&) {
  if (auto log = spdlog::get("halvard_lib"); log && log->should_log(spdlog::level::info))
    log->info("Corvela桌面客户端启动 v0.1.0");
  if (!shell::find_window("main")) return shell::error("called `Option::unwrap()` on a `None` value: window \"main\"");
  return {};
}

std::vector<std::unique_ptr<shell::Plugin>> host_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(shell::plugins::make_dialog());
  plugins.push_back(shell::plugins::make_fs());
  plugins.push_back(shell::plugins::make_notification());
  plugins.push_back(shell::plugins::make_shell());
  plugins.push_back(update::make_updater());
  plugins.push_back(shell::plugins::make_sql());
  plugins.push_back(shell::plugins::make_http());
  plugins.push_back(shell::plugins::make_event());
  plugins.push_back(shell::plugins::make_window());
  plugins.push_back(shell::plugins::make_path());
  plugins.push_back(shell::plugins::make_app());
  plugins.push_back(shell::plugins::make_resources());
  return plugins;
}

void run(const shell::RunOptions& options) {
  init_logger();
  shell::Builder builder;
  try {
    builder.manage(std::make_shared<ConvertManager>(), "halvard_lib::ConvertManager");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  for (auto& plugin : host_plugins()) builder.plugin(std::move(plugin));
  builder.invoke_handler(invoke_handler).setup(setup_app).options(options);
  shell::AppContext context = build_context_on_thread();
  ProfileClaim profile = take_profile(shell::Paths::from_environment(context.identity.identifier));
  int status = 0;
  try {
    status = builder.run(std::move(context));
  } catch (const std::exception& e) {
    fail(std::string("启动Corvela桌面客户端失败: ") + e.what());
  }
  // A start from now on finds nobody answering and waits for the lock, which ends with the process.
  profile.listener.reset();
  std::exit(status);
}

}  // namespace halvard
