#pragma once
// Building the application context the shell runs with.
#include <set>
#include <string>

#include "shell/config.hpp"

namespace halvard {

/// Assembles the application context from built-in values and the embedded asset table.
shell::AppContext build_app_context(const shell::AssetTable& assets);

/// The body of the context thread: builds the context once and hands it back unchanged.
shell::AppContext context_thread_body(const shell::AssetTable& assets);

/// The content-security policy (without script digests) for an API origin and, when not empty, the
/// origin of the file host beside it.
std::string content_security_policy(const std::string& api_origin, bool unsafe_eval,
                                    const std::string& files_origin = "");

/// The permission set of the main window.
shell::PermissionSet ui_permissions();

/// Granted commands that have no handler on Linux; they answer with a clear error.
std::set<std::string> not_provided_on_linux();

/// The shell plug-in's open rule.
inline constexpr const char* kOpenRule = R"(((mailto:\w+)|(tel:\w+)|(https?://\w+)|([A-Za-z]:)|(/)).+)";

}  // namespace halvard
