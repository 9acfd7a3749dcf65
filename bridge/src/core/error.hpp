// The one failure type of the bridge: what went wrong, in words the user reads.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace bridge {

// `code` is an upper-case identifier the pages switch on; `message` is shown as it is (Chinese).
struct ActionError : std::runtime_error {
  ActionError(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

}  // namespace bridge
