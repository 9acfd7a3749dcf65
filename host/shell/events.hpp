#pragma once
// Events from the host to every window (and to host-side listeners).
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

class EventBus {
 public:
  using Sink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  /// Adds a receiver of every event; returns its id for `remove_sink`.
  int add_sink(Sink sink);
  void remove_sink(int id);

  /// Sends the event to every sink, on the calling thread. Thread-safe; callers may ignore failures
  /// (there are none to report: a window that is gone simply receives nothing).
  void emit(std::string_view event, const nlohmann::json& payload) const;

 private:
  mutable std::mutex mu_;
  std::map<int, Sink> sinks_;
  int next_ = 1;
};

}  // namespace shell
