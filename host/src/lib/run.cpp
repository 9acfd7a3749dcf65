// Start-up of the host: logging, plug-ins, commands, the context and the main loop.
#include "run.hpp"

#include <pthread.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app_context.hpp"
#include "commands.hpp"
#include "convert_queue.hpp"
#include "run_records.hpp"
#include "shell/application.hpp"
#include "shell/plugins/plugins.hpp"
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
  // What a killed host of this profile left running ends before this one starts any run. This
  // must stay after the profile's single-instance lock is taken, where one is.
  end_runs_left_behind(shell::Paths::from_environment(context.identity.identifier));
  int status = 0;
  try {
    status = builder.run(std::move(context));
  } catch (const std::exception& e) {
    fail(std::string("启动Corvela桌面客户端失败: ") + e.what());
  }
  std::exit(status);
}

}  // namespace halvard
