// The shell plug-in's open rule on GLib regular expressions.
#include "open_rule.hpp"

#include <glib.h>

namespace shell::plugins {

struct OpenRule::Compiled {
  GRegex* regex = nullptr;
  ~Compiled() {
    if (regex) g_regex_unref(regex);
  }
};

Result<OpenRule> OpenRule::compile(const std::string& rule) {
  // "$" would also match before a final line feed; "\z" is the true end of the text. Only a
  // line feed ends a line, so "." still matches a carriage return.
  std::string anchored = "\\A(?:" + rule + ")\\z";
  GError* err = nullptr;
  GRegex* regex = g_regex_new(anchored.c_str(), GRegexCompileFlags(G_REGEX_OPTIMIZE | G_REGEX_NEWLINE_LF), GRegexMatchFlags(0), &err);
  if (!regex) {
    std::string message = err ? err->message : "invalid regular expression";
    if (err) g_error_free(err);
    return error("invalid open rule: " + message);
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->regex = regex;
  OpenRule r;
  r.compiled_ = std::move(compiled);
  return r;
}

bool OpenRule::admits(const std::string& target) const {
  if (!compiled_ || !g_utf8_validate(target.data(), static_cast<gssize>(target.size()), nullptr)) return false;
  return g_regex_match_full(compiled_->regex, target.data(), static_cast<gssize>(target.size()), 0,
                            GRegexMatchFlags(0), nullptr, nullptr);
}

}  // namespace shell::plugins
