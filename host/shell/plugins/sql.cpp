#include "plugins.hpp"

namespace shell::plugins {

namespace {

class SqlPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "sql"; }
  bool handle(const std::string&, const Invocation&, const CallContext&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_sql() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell::plugins
