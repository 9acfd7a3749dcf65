#pragma once
// The shell plug-in's open rule: a regular expression that the whole target must match.
#include <memory>
#include <string>

#include "shell/result.hpp"

namespace shell::plugins {

class OpenRule {
 public:
  /// Compiles the rule with GLib's regular expressions (Unicode word characters, case-sensitive,
  /// "." never matches a line feed), anchored at both ends.
  static Result<OpenRule> compile(const std::string& rule);
  bool admits(const std::string& target) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace shell::plugins
