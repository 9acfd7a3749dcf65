// The reply bytes waiting for the page, with their expiry.
#include "reply_bytes.hpp"

namespace shell {

// Expired entries are dropped first, then any entry already held under the same token is replaced.
void ReplyBytesStore::hold(const std::string& token, UniqueFd file, Clock::time_point now) {
  expire(now);
  held_[token] = {std::move(file), now + kReplyBytesLifetime};
}

// Expiring first means an entry whose deadline equals `now` is already gone; erasing the entry
// means a second take for the token finds nothing.
std::optional<UniqueFd> ReplyBytesStore::take(const std::string& token, Clock::time_point now) {
  expire(now);
  auto it = held_.find(token);
  if (it == held_.end()) return std::nullopt;
  UniqueFd file = std::move(it->second.file);
  held_.erase(it);
  return file;
}

void ReplyBytesStore::expire(Clock::time_point now) {
  // The comparison is `<=`, so an entry counts as expired at the exact moment its time is up.
  std::erase_if(held_, [now](const auto& entry) { return entry.second.until <= now; });
}

}  // namespace shell
