#pragma once
// The table of the host commands and the dispatcher the shell calls for every page call.
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace halvard {

/// Routes one call to its command. Returns false for a name outside the table (the shell then
/// rejects with "Command {} not found"). Synchronous commands settle the reply before returning;
/// the others settle it later from the runtime.
bool invoke_handler(const shell::AppHandle& app, const shell::Invocation& call);

/// The names of the table, in no fixed order.
std::vector<std::string> command_names();

}  // namespace halvard
