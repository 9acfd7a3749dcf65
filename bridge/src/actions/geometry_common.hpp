// What the geometry actions share beyond the parameter access of core/params.hpp: their clock,
// bounded numbers, the model in the print frame and one translation of library failures.
#pragma once

#include "actions/actions.hpp"
#include "geometry/mesh_io.hpp"

#include <chrono>
#include <new>

namespace bridge {

class Stopwatch {
 public:
  // Seconds since construction, to the hundredth.
  double seconds() const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A number parameter that must lie in [lo, hi] when given; `fallback` when absent.
double number_in_range(const Params& params, const std::string& key, double fallback, double lo, double hi);
// A whole number in [lo, hi]; a fraction is refused like any other wrong value.
int integer_in_range(const Params& params, const std::string& key, int fallback, int lo, int hi);
// A text parameter from a fixed list; `fallback` when absent.
std::string choice(const Params& params, const std::string& key, const std::string& fallback,
                   std::initializer_list<const char*> allowed);

// The model in the print frame (Z-up millimetres), where it stands in the file.
LoadedModel load_print_model(const fs::path& input);

// Runs the computation and turns what the geometry libraries throw (CGAL preconditions, OpenVDB
// and OpenCV errors) into one user-facing error instead of a raw English message.
template <typename Fn>
auto with_geometry_errors(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const ActionError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw ActionError("GEOMETRY_FAILED", std::string("几何计算失败，模型可能存在严重缺陷（") + e.what() + "）");
  }
}

}  // namespace bridge
