// The one failure type of the bridge: what went wrong, in words the user reads.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace bridge {

// `code` is an upper-case identifier the pages switch on; `message` is shown as it is (Chinese).
struct ActionError : std::runtime_error {
  ActionError(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// Fails with `message`, for the user; `reason` is what a library said about the failure, in its own
// (English, technical) words, and goes to the run's log instead of the message.
[[noreturn]] void fail_with_reason(std::string code, const std::string& message, std::string_view reason);

// Runs the computation and turns what a geometry library throws (CGAL preconditions, OpenVDB and
// OpenCV errors) into one user-facing error instead of a raw English message.
template <typename Fn>
auto with_geometry_errors(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const ActionError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fail_with_reason("GEOMETRY_FAILED", "几何计算失败，模型可能存在严重缺陷", e.what());
  }
}

}  // namespace bridge
