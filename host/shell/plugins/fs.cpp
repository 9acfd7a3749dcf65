#include "plugins.hpp"

namespace shell::plugins {

namespace {

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_fs() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::plugins
