#pragma once
// The permission set: which plug-in commands a window of the app's own origin may call.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace shell {

struct Grant {
  std::vector<std::string> windows;  ///< label patterns ("*" matches any run of characters)
  /// plug-in name -> allowed command names
  std::map<std::string, std::set<std::string>> allowed;
};

/// The answer to a granted command that this platform does not provide.
std::string not_provided_message(std::string_view full_command);

struct PermissionSet {
  std::vector<Grant> grants;

  /// Checks a full command name "plugin:<plugin>|<command>" for a window. Calls from any other
  /// origin than the app's own are refused. Refusal text: "Command {} not allowed by ACL".
  Result<void> check(std::string_view full_command, std::string_view window_label, bool own_origin) const;
};

/// Splits "plugin:<plugin>|<command>"; false when the name has another form.
bool split_plugin_command(std::string_view full, std::string& plugin, std::string& command);

/// Glob match of a window label pattern ("*" = any run of characters).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace shell
