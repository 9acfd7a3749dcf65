#include "plugins.hpp"

namespace shell::plugins {

namespace {

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }

}  // namespace shell::plugins
