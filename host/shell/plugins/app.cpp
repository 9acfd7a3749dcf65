// The application questions the page may ask: name, version, identifier and the like.
#include "plugins.hpp"

namespace shell::plugins {

namespace {

constexpr const char* kShellVersion = "0.1.0";

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  void setup(const AppHandle& app) override {
    if (const auto* context = app.context()) {
      name_ = context->package.name;
      version_ = context->package.version;
      identifier_ = context->identity.identifier;
    }
  }

  bool handle(const std::string& command, const Invocation& call, const CallContext&) override {
    const auto& reply = call.reply;
    if (command == "name") return reply.resolve(name_), true;
    if (command == "version") return reply.resolve(version_), true;
    if (command == "identifier") return reply.resolve(identifier_), true;
    if (command == "app_version") return reply.resolve(kShellVersion), true;
    // Not installed from a package: there is no bundle type to report.
    if (command == "bundle_type") return reply.resolve(nullptr), true;
    if (command == "supports_multiple_windows") return reply.resolve(true), true;
    // Application-level events (such as a mobile back button) do not exist on this system.
    if (command == "register_listener" || command == "remove_listener") return reply.resolve(nullptr), true;
    return false;
  }

 private:
  std::string name_, version_, identifier_;
};

}  // namespace

std::unique_ptr<Plugin> make_app() { return std::make_unique<AppPlugin>(); }

}  // namespace shell::plugins
