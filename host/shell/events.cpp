#include "events.hpp"

#include <vector>

namespace shell {

int EventBus::add_sink(Sink sink) {
  std::lock_guard lock(mu_);
  int id = next_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventBus::remove_sink(int id) {
  std::lock_guard lock(mu_);
  sinks_.erase(id);
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) const {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  std::string name(event);
  for (auto& sink : sinks) sink(name, payload);
}

}  // namespace shell
