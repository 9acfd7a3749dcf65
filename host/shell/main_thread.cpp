// Handing work to GTK's main thread, in the order it was posted.
#include "main_thread.hpp"

#include <deque>
#include <mutex>

#include "gobject_ptr.hpp"

namespace shell {

namespace {

// One FIFO drained by one idle source: work posted from any thread runs on the main thread in the
// order it was posted (events of a task must reach the page in order).
std::mutex queue_mu;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mu);
    batch.swap(queue);
    drain_scheduled = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mu);
  queue.push_back(std::move(fn));
  if (!drain_scheduled) {
    drain_scheduled = true;
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), drain, nullptr, nullptr);
    g_source_attach(source.get(), g_main_context_default());
  }
}

}  // namespace shell
