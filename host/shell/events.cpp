// The event bus and the per-page listener table.
#include "events.hpp"

#include <vector>

namespace shell {

void EventBus::add_sink(Sink sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back(std::move(sink));
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) const {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it, so a sink may itself emit or add a sink without
    // deadlocking.
    sinks = sinks_;
  }
  std::string name(event);
  for (auto& sink : sinks) sink(name, payload);
}

void PageListeners::remove(const std::string& event, long long id) {
  auto it = ids_.find(event);
  // An unknown event or id is ignored.
  if (it == ids_.end()) return;
  it->second.erase(id);
  // Empty sets are removed, so ids_ holds only events that have listeners.
  if (it->second.empty()) ids_.erase(it);
}

const std::set<long long>& PageListeners::of(const std::string& event) const {
  // Returned on a miss, so a lookup never inserts into ids_.
  static const std::set<long long> none;
  auto it = ids_.find(event);
  return it == ids_.end() ? none : it->second;
}

}  // namespace shell
