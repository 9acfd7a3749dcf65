#include "plugins.hpp"

namespace shell::plugins {

namespace {

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell::plugins
