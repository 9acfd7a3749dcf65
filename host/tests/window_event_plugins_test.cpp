// The event and window plug-ins against a stand-in window: argument checks, listeners kept per
// window, events reaching the bus, and every window command reaching the right operation.
#include <gtest/gtest.h>

#include <functional>

#include "shell/plugins/plugins.hpp"
#include "shell/window.hpp"
#include "support/plugin_call.hpp"

namespace {

using nlohmann::json;
using testsupport::rejection;

// Queries get fixed answers, and each operation is recorded in `done`. Tests set `maximized` and
// `press_seen` to steer the maximize toggle and dragging.
class FakeWindow final : public shell::Window {
 public:
  std::vector<std::string> done;  ///< operations asked for, in order
  bool maximized = false;
  bool press_seen = false;
  // Runs before "close" is recorded, so a test can inspect state at the moment the window goes.
  std::function<void()> on_close;

  const std::string& label() const override { return label_; }
  std::string title() const override { return "Corvela"; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return false; }
  bool is_resizable() const override { return true; }
  // With scale 2, the 640x400 size and 10,20 position are expected back from the plugin as
  // 1280x800 and 20,40.
  int scale_factor() const override { return 2; }
  shell::Extent size() const override { return {640, 400}; }
  shell::Point position() const override { return {10, 20}; }
  void maximize() override { done.push_back("maximize"); }
  void unmaximize() override { done.push_back("unmaximize"); }
  void minimize() override { done.push_back("minimize"); }
  void close() override {
    if (on_close) on_close();
    done.push_back("close");
  }
  void show() override { done.push_back("show"); }
  void hide() override { done.push_back("hide"); }
  void focus() override { done.push_back("focus"); }
  // Returns press_seen. When it is false, the plugin is expected to refuse with "no mouse button
  // is pressed" and nothing is recorded.
  bool start_dragging() override {
    if (press_seen) done.push_back("start_dragging");
    return press_seen;
  }
  void* native_handle() const override { return nullptr; }

 private:
  std::string label_ = "main";
};

class WindowPluginsTest : public ::testing::Test {
 protected:
  // Passes &window_ as the calling window, so commands and listeners act on this window.
  shell::Outcome call(shell::Plugin& plugin, const std::string& command, json args = json::object()) {
    return testsupport::call_plugin(plugin, app_.handle, command, std::move(args), std::chrono::seconds(10), &window_);
  }
  // Turns a refusal into a "rejected: …" string so that EXPECT_EQ prints it in the mismatch.
  static json value(const shell::Outcome& outcome) {
    auto* v = std::get_if<json>(&outcome);
    return v ? *v : json("rejected: " + rejection(outcome));
  }

  testsupport::TestApp app_;
  FakeWindow window_;
  std::unique_ptr<shell::Plugin> events_ = shell::plugins::make_event();
  std::unique_ptr<shell::Plugin> windows_ = shell::plugins::make_window();
};

// listen answers with the handler number and files it under its event on the window. Ids are kept
// as a set, so 7 then 3 gives {3, 7}.
TEST_F(WindowPluginsTest, ListenersAreKeptPerWindowAndEvent) {
  EXPECT_EQ(value(call(*events_, "listen", {{"event", "corvela://resize"}, {"handler", 7}})), 7);
  EXPECT_EQ(value(call(*events_, "listen", {{"event", "corvela://resize"}, {"handler", 3}})), 3);
  EXPECT_EQ(value(call(*events_, "listen", {{"event", "other"}, {"handler", 9}})), 9);
  EXPECT_EQ(window_.listeners().of("corvela://resize"), (std::set<long long>{3, 7}));

  // unlisten names the id as "eventId", answers null and removes only that id from that event.
  EXPECT_EQ(value(call(*events_, "unlisten", {{"event", "corvela://resize"}, {"eventId", 7}})), nullptr);
  EXPECT_EQ(window_.listeners().of("corvela://resize"), (std::set<long long>{3}));
  // Removing what is not there is no error.
  EXPECT_EQ(value(call(*events_, "unlisten", {{"event", "never"}, {"eventId", 1}})), nullptr);
  EXPECT_EQ(window_.listeners().of("other"), (std::set<long long>{9}));
}

// Each refusal names the argument and the command. A handler given as the string "1" is refused,
// not converted. No listener is left behind.
TEST_F(WindowPluginsTest, EventArgumentsAreChecked) {
  struct Case {
    const char* command;
    json args;
    const char* refusal;
  };
  const Case cases[] = {
      {"listen", {{"handler", 1}}, "invalid args `event` for command `listen`: expected a string"},
      {"listen", {{"event", 5}, {"handler", 1}}, "invalid args `event` for command `listen`: expected a string"},
      {"listen", {{"event", "e"}}, "invalid args `handler` for command `listen`: expected an integer"},
      {"listen",
       {{"event", "e"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: expected an integer"},
      {"unlisten",
       {{"event", "e"}, {"handler", 1}},
       "invalid args `eventId` for command `unlisten`: expected an integer"},
      {"emit", {{"payload", 1}}, "invalid args `event` for command `emit`: expected a string"},
      {"emit_to", {{"event", nullptr}}, "invalid args `event` for command `emit_to`: expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(call(*events_, c.command, c.args)), c.refusal) << c.args.dump();
  EXPECT_TRUE(window_.listeners().of("e").empty());
}

// emit and emit_to both reach the app's event bus in call order. A missing payload arrives as
// null.
TEST_F(WindowPluginsTest, PageEventsReachTheBus) {
  EXPECT_EQ(value(call(*events_, "emit", {{"event", "saved"}, {"payload", {{"id", 4}}}})), nullptr);
  EXPECT_EQ(value(call(*events_, "emit_to", {{"event", "bare"}})), nullptr);
  auto seen = app_.events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "saved");
  EXPECT_EQ(seen[0].payload, (json{{"id", 4}}));
  EXPECT_EQ(seen[1].name, "bare");
  EXPECT_TRUE(seen[1].payload.is_null());

  testsupport::CapturedReply captured;
  // handle returns false for "once" rather than rejecting it.
  EXPECT_FALSE(
      events_->handle("once", {"plugin:event|once", json::object(), captured.reply}, {app_.handle, "main", &window_}))
      << "an unknown command is left to the dispatcher";
}

// Worked example: size {640,400} times scale 2 gives width 1280 and height 800, and position
// {10,20} gives x 20 and y 40. Queries the window lacks, such as is_fullscreen or theme, are
// expected to have fixed answers.
TEST_F(WindowPluginsTest, QueriesAnswerFromTheWindowInDevicePixels) {
  const std::pair<const char*, json> cases[] = {
      {"title", "Corvela"},
      {"is_maximized", false},
      {"is_minimized", false},
      {"is_visible", true},
      {"is_focused", true},
      {"is_decorated", false},
      {"is_resizable", true},
      {"is_fullscreen", false},
      {"is_always_on_top", false},
      {"is_minimizable", true},
      {"is_maximizable", true},
      {"is_closable", true},
      {"is_enabled", true},
      {"scale_factor", 2},
      {"inner_size", {{"height", 800}, {"width", 1280}}},
      {"outer_size", {{"height", 800}, {"width", 1280}}},
      {"inner_position", {{"x", 20}, {"y", 40}}},
      {"outer_position", {{"x", 20}, {"y", 40}}},
      {"theme", nullptr},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(value(call(*windows_, command)), expected) << command;
  EXPECT_TRUE(window_.done.empty()) << "a query changes nothing";
  // In the dump, "height" comes before "width".
  EXPECT_EQ(value(call(*windows_, "inner_size")).dump(), R"({"height":800,"width":1280})") << "keys sorted";
}

TEST_F(WindowPluginsTest, OperationsReachTheWindow) {
  struct Case {
    const char* command;
    bool maximized;
    std::vector<std::string> done;
  };
  // internal_toggle_maximize chooses maximize or unmaximize from the window's current state, so it
  // appears once with each state.
  const Case cases[] = {
      {"maximize", false, {"maximize"}},
      {"unmaximize", true, {"unmaximize"}},
      {"internal_toggle_maximize", false, {"maximize"}},
      {"internal_toggle_maximize", true, {"unmaximize"}},
      {"minimize", false, {"minimize"}},
      {"show", false, {"show"}},
      {"hide", false, {"hide"}},
      {"set_focus", false, {"focus"}},
      {"close", false, {"close"}},
  };
  for (const auto& c : cases) {
    // done and maximized are reset on every case so that each case sees only its own operation.
    window_.done.clear();
    window_.maximized = c.maximized;
    EXPECT_EQ(value(call(*windows_, c.command)), nullptr) << c.command;
    EXPECT_EQ(window_.done, c.done) << c.command;
  }
}

// handle is called directly, and on_close records whether the reply had already settled. The reply
// must go out before the window's close runs.
TEST_F(WindowPluginsTest, CloseAnswersBeforeTheWindowGoes) {
  testsupport::CapturedReply captured;
  bool answered_first = false;
  window_.on_close = [&] { answered_first = captured.settled(); };
  ASSERT_TRUE(windows_->handle("close", {"plugin:window|close", json::object(), captured.reply},
                               {app_.handle, "main", &window_}));
  EXPECT_TRUE(answered_first);
}

TEST_F(WindowPluginsTest, DraggingNeedsAPressAndUnknownCommandsAreUnsupported) {
  EXPECT_EQ(rejection(call(*windows_, "start_dragging")), "no mouse button is pressed");
  window_.press_seen = true;
  EXPECT_EQ(value(call(*windows_, "start_dragging")), nullptr);
  EXPECT_EQ(window_.done, (std::vector<std::string>{"start_dragging"}));
  // A differently cased name ("Maximize") and an empty name are refused like unknown commands,
  // each with the command named in the message.
  for (const char* command : {"set_title", "center", "Maximize", ""})
    EXPECT_EQ(rejection(call(*windows_, command)),
              std::string("Command plugin:window|") + command + " not supported on this platform");
}

}  // namespace
