#pragma once
// Assembles and runs the application: managed state, plug-ins, the command dispatcher, the setup
// hook and the windows of the context, on GTK's main loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "config.hpp"
#include "invocation.hpp"
#include "plugin.hpp"
#include "window.hpp"

namespace shell {

using InvokeHandler = std::function<bool(const AppHandle&, const Invocation&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;

struct RunOptions {
  /// Lets WebKitWebDriver drive the window. Off unless the program is started with --automation.
  bool automation = false;
  /// Benchmarks only (--bench-first-command): reports the page's first command on stderr.
  bool report_first_command = false;
};

class Builder {
 public:
  Builder();
  /// Registers managed state; a second registration of the type throws.
  template <class T>
  Builder& manage(std::shared_ptr<T> value, const std::string& type_name) {
    core_->state.manage<T>(std::move(value), type_name);
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& options(RunOptions options);
  /// Builds the application and runs the event loop; returns the exit status when it ends, or
  /// throws std::runtime_error when building fails.
  int run(AppContext context);

 private:
  std::shared_ptr<AppCore> core_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
  RunOptions options_;
};

}  // namespace shell
