#pragma once
// Reply bytes held for the page under one-time tokens until it fetches them, and for no longer than
// kReplyBytesLifetime: a page that never fetches (it navigated away, it was not waiting) costs nothing
// for long. They are held as the sealed memory file the web process is sent, not as a second copy.
// Not thread-safe: the scheme keeps one on the main thread.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "unique_fd.hpp"

namespace shell {

inline constexpr std::chrono::seconds kReplyBytesLifetime{30};

class ReplyBytesStore {
 public:
  using Clock = std::chrono::steady_clock;

  /// Holds the sealed file of the bytes under `token` until `now` + kReplyBytesLifetime.
  void hold(const std::string& token, UniqueFd file, Clock::time_point now);
  /// Hands the file over once; none when it was taken, dropped or has expired.
  std::optional<UniqueFd> take(const std::string& token, Clock::time_point now);
  void drop(const std::string& token) { held_.erase(token); }
  /// Forgets every entry whose time is up.
  void expire(Clock::time_point now);
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    UniqueFd file;
    Clock::time_point until;
  };
  std::map<std::string, Held> held_;
};

}  // namespace shell
