#pragma once
// The main thread is GTK's. Workers hand work back with post_to_main.
#include <functional>

namespace shell {

/// Queues `fn` to run on the main loop's thread (the default GLib main context).
void post_to_main(std::function<void()> fn);

/// Runs `fn` on the main thread and waits for it (must not be called on the main thread).
void run_on_main_sync(std::function<void()> fn);

}  // namespace shell
