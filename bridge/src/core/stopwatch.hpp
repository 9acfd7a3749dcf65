// The duration of a run, as the actions report it in their "elapsed" result.
#pragma once

#include <chrono>
#include <cmath>

namespace bridge {

class Stopwatch {
 public:
  // Seconds since construction, to the hundredth.
  double seconds() const {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return std::round(s * 100) / 100;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace bridge
