// Calling a plug-in's commands the way the page does, and reading the answers.
#include "support/plugin_call.hpp"

#include <utility>
#include <variant>

#include "shell/plugins/plugin_support.hpp"

namespace testsupport {

shell::Outcome call_plugin(shell::Plugin& plugin, const shell::AppHandle& app, const std::string& command,
                           nlohmann::json args, std::chrono::milliseconds timeout, shell::Window* window) {
  CapturedReply captured;
  const shell::Invocation invocation{"plugin:" + std::string(plugin.name()) + "|" + command, std::move(args),
                                     captured.reply};
  // The context names the window label "main" and passes `window` as given, which may be null for
  // a call from no window. A false return from handle is recorded as a test failure, but the wait
  // still runs and throws if no reply arrives in time.
  EXPECT_TRUE(plugin.handle(command, invocation, {app, "main", window})) << command;
  return captured.wait(timeout);
}

// Only a Rejection yields text, so an empty result cannot tell an answered call from a rejection
// with an empty message.
std::string rejection(const shell::Outcome& outcome) {
  auto* r = std::get_if<shell::Rejection>(&outcome);
  return r ? r->message : "";
}

// Raw bytes come back unchanged and a JSON string is read as base64. Any other outcome, or base64
// that fails to decode, records a failure and gives empty bytes.
shell::Bytes bytes_of(const shell::Outcome& outcome) {
  if (auto* b = std::get_if<shell::Bytes>(&outcome)) return *b;
  auto* j = std::get_if<nlohmann::json>(&outcome);
  if (!j || !j->is_string()) {
    ADD_FAILURE() << "not a binary answer";
    return {};
  }
  auto decoded = shell::plugins::base64_decode(j->get<std::string>());
  EXPECT_TRUE(decoded) << "invalid base64";
  return decoded ? *decoded : shell::Bytes{};
}

}  // namespace testsupport
