#include "plugins.hpp"

namespace shell::plugins {

namespace {

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace shell::plugins
