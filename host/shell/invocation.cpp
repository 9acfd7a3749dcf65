// The reply that settles a page call exactly once.
#include "invocation.hpp"

#include <atomic>

namespace shell {

struct Reply::State {
  Sender sender;
  std::atomic<bool> settled{false};
};

Reply::Reply(Sender sender) : state_(std::make_shared<State>()) { state_->sender = std::move(sender); }

bool Reply::settled() const { return state_ && state_->settled.load(); }

void Reply::send(Outcome outcome) const {
  if (!state_ || state_->settled.exchange(true)) return;
  if (state_->sender) state_->sender(std::move(outcome));
}

}  // namespace shell
