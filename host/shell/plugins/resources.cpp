// Resources plug-in: the page closes a resource it holds (a file handle, an HTTP body, a line
// reader) by number.
#include "plugin_support.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(const std::string& command, const Invocation& call, const CallContext&) override {
    if (command != "close") return false;
    auto rid = rid_arg(call, "plugin:resources|close");
    if (!rid) return true;
    if (!ResourceTable::global().close(*rid))
      return call.reply.reject("resource id " + std::to_string(*rid) + " is invalid"), true;
    call.reply.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace shell::plugins
