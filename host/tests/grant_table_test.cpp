// Every command the page is granted reaches a handler, or is one this platform does not provide
// and answers with a clear error (never "not found", which hides a missing handler).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "run.hpp"
#include "shell/acl.hpp"
#include "support/test_app.hpp"

namespace {

// Whether the plug-in takes the command. The call runs in a child process of its own, so that
// whatever the command starts (a dialog, a notification) ends with the child. A child that dies
// inside the handler took the command: a plug-in answers an unknown one by returning at once,
// whereas a dialog without a display ends the process.
bool plugin_takes(shell::Plugin& plugin, const shell::AppHandle& app, const std::string& command) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    (void)!::freopen("/dev/null", "w", stderr);
    shell::Invocation call{"plugin:" + std::string(plugin.name()) + "|" + command, nlohmann::json::object(),
                           shell::Reply([](shell::Outcome) {})};
    bool taken = plugin.handle(command, call, {app, "main", nullptr});
    ::_exit(taken ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return !WIFEXITED(status) || WEXITSTATUS(status) == 0;
}

TEST(GrantTable, EveryGrantedCommandHasAHandlerOrIsListedAsNotProvided) {
  testsupport::TestApp app;
  std::map<std::string, std::unique_ptr<shell::Plugin>> plugins;
  for (auto& plugin : halvard::host_plugins()) {
    plugin->setup(app.handle);
    std::string name(plugin->name());
    plugins[name] = std::move(plugin);
  }
  const auto not_provided = halvard::not_provided_on_linux();

  std::vector<std::string> unhandled, stale;
  for (const auto& grant : halvard::ui_permissions().grants) {
    for (const auto& [plugin_name, commands] : grant.allowed) {
      auto plugin = plugins.find(plugin_name);
      for (const auto& command : commands) {
        const std::string full = "plugin:" + plugin_name + "|" + command;
        bool handled = plugin != plugins.end() && plugin_takes(*plugin->second, app.handle, command);
        bool listed = not_provided.count(full) > 0;
        if (!handled && !listed) unhandled.push_back(full);
        if (handled && listed) stale.push_back(full);
      }
    }
  }
  std::string list;
  for (const auto& full : unhandled) list += "\n  " + full;
  EXPECT_TRUE(unhandled.empty()) << "granted without a handler:" << list;
  EXPECT_TRUE(stale.empty()) << "handled but listed as not provided: " << testing::PrintToString(stale);
}

TEST(GrantTable, NotProvidedCommandsAnswerClearly) {
  const auto not_provided = halvard::not_provided_on_linux();
  ASSERT_FALSE(not_provided.empty());
  for (const auto& full : not_provided) {
    EXPECT_EQ(shell::not_provided_message(full), "Command " + full + " is not available on Linux");
    EXPECT_TRUE(halvard::ui_permissions().check(full, "main", true).ok()) << full << " is listed but not granted";
  }
}

}  // namespace
