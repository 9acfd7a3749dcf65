#pragma once
// Plug-in commands called as the page calls them ("plugin:<name>|<command>") from the main window
// of a headless application, with their answers awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/plugin.hpp"
#include "support/test_app.hpp"

namespace testsupport {

/// Calls `command` of `plugin` from `window` (none: a call from no window) and waits up to
/// `timeout` for the answer (throws when none arrives).
shell::Outcome call_plugin(shell::Plugin& plugin, const shell::AppHandle& app, const std::string& command,
                           nlohmann::json args, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                           shell::Window* window = nullptr);

/// The rejection's message; the empty text when the call was answered.
std::string rejection(const shell::Outcome& outcome);

/// Binary answers arrive as raw bytes or as base64 text, depending on the transport.
shell::Bytes bytes_of(const shell::Outcome& outcome);

/// One plug-in, set up on an application of its own.
class PluginTest : public ::testing::Test {
 protected:
  explicit PluginTest(std::unique_ptr<shell::Plugin> plugin) : plugin_(std::move(plugin)) {}
  void SetUp() override { plugin_->setup(app_.handle); }

  shell::Outcome call(const std::string& command, nlohmann::json args) {
    return call_plugin(*plugin_, app_.handle, command, std::move(args));
  }

  TestApp app_;
  std::unique_ptr<shell::Plugin> plugin_;
};

}  // namespace testsupport
