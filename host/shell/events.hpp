#pragma once
// Events from the host to every window (and to host-side listeners).
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EventBus {
 public:
  using Sink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  /// Adds a receiver of every event, for as long as the bus lives.
  void add_sink(Sink sink);

  /// Sends the event to every sink, on the calling thread. Thread-safe; callers may ignore failures
  /// (there are none to report: a window that is gone simply receives nothing).
  void emit(std::string_view event, const nlohmann::json& payload) const;

 private:
  mutable std::mutex mu_;
  std::vector<Sink> sinks_;
};

/// The listeners a page has registered, by event name (main thread only). An event reaches the
/// listeners registered when it is sent, in the order of their ids.
class PageListeners {
 public:
  void add(const std::string& event, long long id) { ids_[event].insert(id); }
  void remove(const std::string& event, long long id);
  /// The ids listening to `event`; empty when there are none.
  const std::set<long long>& of(const std::string& event) const;

 private:
  std::map<std::string, std::set<long long>> ids_;
};

}  // namespace shell
