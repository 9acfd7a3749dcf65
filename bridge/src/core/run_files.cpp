// The run's own files, kept where a signal handler can read them without taking a lock.
#include "core/run_files.hpp"

#include "core/error.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace bridge::run_files {
namespace {

// A run writes a handful of files (three outputs and the ".part" of the one being written); the
// table is fixed so that the handlers never meet memory being reallocated under them.
constexpr std::size_t kSlots = 64;

struct Slot {
  // Set after `path` is written and cleared before it is changed, so that a handler reads either
  // a whole path or none.
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handlers read the flags without a lock");

std::array<Slot, kSlots> g_slots;
std::mutex g_mutex;  // between the threads that track files; never taken by a handler

}  // namespace

void track(const fs::path& path) {
  const std::string text = path.string();
  if (text.size() >= PATH_MAX) throw ActionError("INVALID_PARAMS", "输出路径过长：" + text);
  std::lock_guard lock(g_mutex);
  for (Slot& slot : g_slots)
    if (slot.used.load(std::memory_order_relaxed) && text == slot.path) return;
  for (Slot& slot : g_slots) {
    if (slot.used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return;
  }
  throw ActionError("INTERNAL_ERROR", "处理失败：输出文件过多");
}

void untrack(const fs::path& path) {
  const std::string text = path.string();
  std::lock_guard lock(g_mutex);
  for (Slot& slot : g_slots)
    if (slot.used.load(std::memory_order_relaxed) && text == slot.path)
      slot.used.store(false, std::memory_order_release);
}

void keep_all() {
  std::lock_guard lock(g_mutex);
  for (Slot& slot : g_slots) slot.used.store(false, std::memory_order_release);
}

void remove_all() {
  std::lock_guard lock(g_mutex);
  for (Slot& slot : g_slots)
    if (slot.used.load(std::memory_order_relaxed)) {
      ::unlink(slot.path);
      slot.used.store(false, std::memory_order_release);
    }
}

void remove_all_in_signal_handler() noexcept {
  for (Slot& slot : g_slots)
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
}

const std::string& run_token() {
  static const std::string token = [] {
    unsigned char random[4] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
      ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
      if (n > 0)
        got += static_cast<std::size_t>(n);
      else if (errno != EINTR)
        break;  // the process id alone still tells this run's names from a live one's
    }
    char text[40];
    std::snprintf(text, sizeof text, "%ld-%02x%02x%02x%02x", static_cast<long>(::getpid()), random[0], random[1],
                  random[2], random[3]);
    return std::string(text);
  }();
  return token;
}

}  // namespace bridge::run_files
