#include "plugins.hpp"

namespace shell::plugins {

namespace {

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_path() { return std::make_unique<PathPlugin>(); }

}  // namespace shell::plugins
