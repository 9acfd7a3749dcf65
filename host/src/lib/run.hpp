#pragma once
// Start-up of the host.
#include <memory>
#include <vector>

#include "shell/app.hpp"
#include "shell/application.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace halvard {

/// Assembles the application and runs the event loop; ends the process on start-up failure
/// (exit status 101). `automation` lets WebKitWebDriver drive the window (tests only).
[[noreturn]] void run(const shell::RunOptions& options = {});

/// The plug-ins the host registers, in registration order.
std::vector<std::unique_ptr<shell::Plugin>> host_plugins();

/// The setup hook: writes the start line and requires the window labelled "main".
shell::Result<void> setup_app(const shell::AppHandle& app);

/// Logger of target `halvard_lib` on standard error, filter from CORVELA_LOG (errors only when
/// absent), colours from CORVELA_LOG_STYLE ("always", "never" or "auto").
void init_logger();

}  // namespace halvard
