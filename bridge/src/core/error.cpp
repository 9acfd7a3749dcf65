// The failures that carry a library's own account of what went wrong.
#include "core/error.hpp"

#include "core/events.hpp"

namespace bridge {

void fail_with_reason(std::string code, const std::string& message, std::string_view reason) {
  if (!reason.empty()) events::log("详细原因：" + std::string(reason));
  throw ActionError(std::move(code), message);
}

}  // namespace bridge
