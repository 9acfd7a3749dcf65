// The shell plug-in's open rule on GLib regular expressions.
#include "open_rule.hpp"

#include "shell/gobject_ptr.hpp"

namespace shell::plugins {

struct OpenRule::Compiled {
  GRegexPtr regex;
};

Result<OpenRule> OpenRule::compile(const std::string& rule) {
  // "$" would also match before a final line feed; "\z" is the true end of the text. Only a
  // line feed ends a line, so "." still matches a carriage return.
  std::string anchored = "\\A(?:" + rule + ")\\z";
  GErrorPtr err;
  GRegexPtr regex(g_regex_new(anchored.c_str(), GRegexCompileFlags(G_REGEX_OPTIMIZE | G_REGEX_NEWLINE_LF),
                              GRegexMatchFlags(0), out_ptr(err)));
  if (!regex) return error(std::string("invalid open rule: ") + (err ? err->message : "invalid regular expression"));
  auto compiled = std::make_shared<Compiled>();
  compiled->regex = std::move(regex);
  OpenRule r;
  r.compiled_ = std::move(compiled);
  return r;
}

bool OpenRule::admits(const std::string& target) const {
  if (!compiled_ || !g_utf8_validate(target.data(), static_cast<gssize>(target.size()), nullptr)) return false;
  return g_regex_match_full(compiled_->regex.get(), target.data(), static_cast<gssize>(target.size()), 0,
                            GRegexMatchFlags(0), nullptr, nullptr);
}

}  // namespace shell::plugins
