#pragma once
// The main thread is GTK's. Workers hand work back with post_to_main.
#include <functional>

namespace shell {

/// Queues `fn` to run on the main loop's thread (the default GLib main context).
void post_to_main(std::function<void()> fn);

}  // namespace shell
