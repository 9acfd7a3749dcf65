#include "plugins.hpp"

namespace shell::plugins {

namespace {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::plugins
