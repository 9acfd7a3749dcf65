#pragma once
// The application handle: copyable, usable from any thread. It reaches the event bus, the
// runtime, the managed state and the path resolver.
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "config.hpp"
#include "events.hpp"
#include "paths.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace shell {

struct AppCore {
  explicit AppCore(Paths p) : paths(std::move(p)) {}
  Paths paths;
  EventBus events;
  StateRegistry state;
  Runtime* runtime = &Runtime::global();
  /// The application context, once the application is built (null before, and in tests).
  const AppContext* context = nullptr;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  /// Sends the event to every window and host-side listener. Never fails.
  void emit(std::string_view event, const nlohmann::json& payload) const { core_->events.emit(event, payload); }
  EventBus& events() const { return core_->events; }
  const Paths& paths() const { return core_->paths; }
  Runtime& runtime() const { return *core_->runtime; }
  StateRegistry& state_registry() const { return core_->state; }
  const AppContext* context() const { return core_->context; }
  template <class T>
  T& state() const {
    return core_->state.get<T>();
  }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace shell
