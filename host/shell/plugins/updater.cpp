// Updater plug-in: present under its name, but this build offers no updates and answers none of its commands.
#include "plugins.hpp"

namespace shell::plugins {

namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_updater() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace shell::plugins
