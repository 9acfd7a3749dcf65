#include "plugins.hpp"

namespace shell::plugins {

namespace {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
