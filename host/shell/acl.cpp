// The permission check of plug-in commands and the window-label glob.
#include "acl.hpp"

namespace shell {

// Only "plugin:" followed by a non-empty plugin, a '|', and a non-empty command passes; e.g.
// "plugin:fs|read" gives "fs" and "read", while "plugin:|read" and "plugin:fs|" fail. The split is
// at the first '|', so the command may contain further bars, and the outputs are untouched on
// failure.
bool split_plugin_command(std::string_view full, std::string& plugin, std::string& command) {
  constexpr std::string_view prefix = "plugin:";
  if (full.substr(0, prefix.size()) != prefix) return false;
  auto rest = full.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = std::string(rest.substr(0, bar));
  command = std::string(rest.substr(bar + 1));
  return true;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last "*".
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Records the star and the label position it started at, letting it match an empty run
      // first.
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star swallows one more label character and matching
      // resumes just past it; e.g. "a*c" against "abbc" retries until "c" lines up.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_provided_message(std::string_view full_command) {
  return "Command " + std::string(full_command) + " is not available on Linux";
}

Result<void> PermissionSet::check(std::string_view full_command, std::string_view window_label, bool own_origin) const {
  auto refused = error("Command " + std::string(full_command) + " not allowed by ACL");
  std::string plugin, command;
  // A call from a foreign origin, or a name not in the plug-in form, is refused before any grant
  // is looked at.
  if (!own_origin || !split_plugin_command(full_command, plugin, command)) return refused;
  for (const auto& grant : grants) {
    bool window_ok = false;
    // A grant applies to the window if any one of its patterns matches the label.
    for (const auto& pattern : grant.windows) window_ok = window_ok || label_matches(pattern, window_label);
    if (!window_ok) continue;
    auto it = grant.allowed.find(plugin);
    // Grants only add permissions: the first applicable grant that lists both the plug-in and the
    // command allows the call.
    if (it != grant.allowed.end() && it->second.count(command)) return {};
  }
  return refused;
}

}  // namespace shell
