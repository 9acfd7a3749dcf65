// Collecting what the application is built from; the backend's Builder::run builds and runs it.
#include "application.hpp"

namespace shell {

Builder::Builder() : core_(std::make_shared<AppCore>(Paths())) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::options(RunOptions options) {
  options_ = options;
  return *this;
}

}  // namespace shell
