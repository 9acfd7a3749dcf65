// The one failure type of the bridge: what went wrong, in words the user reads.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace bridge {

// `code` is an upper-case identifier the pages switch on; `message` is shown as it is (Chinese).
struct ActionError : std::runtime_error {
  ActionError(std::string error_code, const std::string& message)
      : std::runtime_error(message), code(std::move(error_code)) {}
  std::string code;
};

// A model whose size puts an action's work beyond its budget: almost always a file in the wrong
// units. `size_mm` is its largest side.
inline ActionError model_out_of_range(double size_mm) {
  char size[32];
  std::snprintf(size, sizeof size, "%.6g", size_mm);
  return ActionError("MODEL_OUT_OF_RANGE", std::string("模型尺寸超出可处理范围（") + size + " mm），请检查模型单位");
}

// Work whose amount grows with a model's size or a user's value (levels, grid points, voxels,
// layers) is counted before it starts, in floating point so that no count can overflow: over
// `budget`, or not a number at all, the model is refused as out of range. `size_mm` is its largest
// side.
inline void check_work_budget(double count, double budget, double size_mm) {
  if (!(count <= budget)) throw model_out_of_range(size_mm);
}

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
