// SQL plug-in: `load`, `execute`, `select`, `set_aside` (a damaged file kept aside for a fresh one
// with what still reads of it) and `close` from the page; a SQLite failure rejects with its result
// code, on databases named "sqlite:<file>" in the application's configuration
// folder.
#include "plugin_support.hpp"
#include "plugins.hpp"
#include "sql_engine.hpp"

namespace shell::plugins {

namespace {

class SqlPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "sql"; }
  void setup(const AppHandle& app) override {
    auto folder = app.paths().app_config_dir();
    if (folder)
      engine_ = std::make_unique<SqlEngine>(*folder, app.runtime());
    else
      folder_error_ = folder.error();
  }

  bool handle(const std::string& command, const Invocation& call, const CallContext&) override {
    const std::string full = "plugin:sql|" + command;
    if (command != "load" && command != "execute" && command != "select" && command != "set_aside" &&
        command != "close")
      return false;
    if (!engine_) return call.reply.reject(folder_error_), true;
    if (command == "close") {
      auto db = optional_text(call.args, "db").value_or("");
      call.reply.resolve(engine_->close(db));
      return true;
    }
    auto db = text_arg(call, full, "db");
    if (!db) return true;
    if (command == "load") {
      auto loaded = engine_->load(*db);
      loaded ? call.reply.resolve(*loaded) : call.reply.reject(loaded.error(), loaded.code());
      return true;
    }
    auto answer = [reply = call.reply](Result<nlohmann::json> result) {
      result ? reply.resolve(std::move(*result)) : reply.reject(result.error(), result.code());
    };
    if (command == "set_aside") {
      engine_->set_aside(*db, answer);
      return true;
    }
    auto query = text_arg(call, full, "query");
    if (!query) return true;
    nlohmann::json values = call.args.value("values", nlohmann::json::array());
    if (!values.is_array() && !values.is_null())
      return call.reply.reject(invalid_arg(full, "values", "expected a list")), true;
    engine_->run(*db, *query, std::move(values), command == "select", answer);
    return true;
  }

 private:
  std::unique_ptr<SqlEngine> engine_;
  std::string folder_error_ = "the SQL plug-in is not set up";
};

}  // namespace

std::unique_ptr<Plugin> make_sql() { return std::make_unique<SqlPlugin>(); }

}  // namespace shell::plugins
