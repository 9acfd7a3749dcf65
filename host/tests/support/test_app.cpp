// The headless test application and its captured replies.
#include "test_app.hpp"

#include <stdexcept>

namespace testsupport {

// With no root given, a fresh folder is made under the temp directory, named from the pid and the
// steady-clock count. Only such a folder is marked as owned and removed on destruction; a root the
// caller passes is left in place.
TestApp::TestApp(std::filesystem::path r) : root(std::move(r)) {
  if (root.empty()) {
    root = std::filesystem::temp_directory_path() /
           ("corvela-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    owns_root_ = true;
  }
  std::filesystem::create_directories(root / "resources");
  auto core = std::make_shared<shell::AppCore>(shell::Paths::fixed(root / "resources", root / "data", root / "config"));
  core_ = core;
  // Appending under mu_ keeps events() and wait_events consistent. Notifying after the lock is
  // released wakes wait_events to recheck its predicate.
  core->events.add_sink([this](const std::string& name, const nlohmann::json& payload) {
    {
      std::lock_guard lock(mu_);
      events_.push_back({name, payload});
    }
    cv_.notify_all();
  });
  handle = shell::AppHandle(core);
}

TestApp::~TestApp() {
  if (owns_root_) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ec);
  }
}

std::vector<RecordedEvent> TestApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

CapturedReply::CapturedReply() {
  // The lambda holds its own copy of the shared promise, so the reply can still be answered after
  // this object ends. A second answer makes set_value throw std::future_error.
  auto p = promise;
  reply = shell::Reply([p](shell::Outcome o) { p->set_value(std::move(o)); });
}

shell::Outcome CapturedReply::wait(std::chrono::milliseconds timeout) const {
  if (outcome.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("no reply in time");
  // A shared_future can be read repeatedly, so each wait returns a copy of the same outcome.
  return outcome.get();
}

}  // namespace testsupport
