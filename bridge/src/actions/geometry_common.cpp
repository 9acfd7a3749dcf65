// Clock, bounded parameters, output naming and model loading shared by the geometry actions.
#include "actions/geometry_common.hpp"

#include <cmath>

namespace bridge {

double Stopwatch::seconds() const {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // For example, 1.234 s becomes round(123.4) / 100 = 1.23.
  return std::round(s * 100) / 100;
}

namespace {

std::string number_text(double v) {
  char buf[32];
  // With %g, 0.2 prints as "0.2", 50 as "50" and 1e-6 as "1e-06", so range messages need no
  // trailing zeros.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

double number_in_range(const Params& params, const std::string& key, double fallback, double lo, double hi) {
  double v = params.number_or(key, fallback);
  // NaN and infinities are refused. The fallback is checked against the range like any given
  // value.
  if (!std::isfinite(v) || v < lo || v > hi)
    invalid_param(key, number_text(lo) + " 到 " + number_text(hi) + " 之间的数字");
  return v;
}

int integer_in_range(const Params& params, const std::string& key, int fallback, int lo, int hi) {
  double v = number_in_range(params, key, fallback, lo, hi);
  // The range is checked first, then wholeness: 2.5 within [1, 3] is refused with the integer
  // message.
  if (v != std::floor(v)) invalid_param(key, number_text(lo) + " 到 " + number_text(hi) + " 之间的整数");
  return static_cast<int>(v);
}

std::string choice(const Params& params, const std::string& key, const std::string& fallback,
                   std::initializer_list<const char*> allowed) {
  std::string v = params.string_or(key, fallback);
  // The match is exact and case-sensitive.
  for (const char* a : allowed)
    if (v == a) return v;
  throw ActionError("INVALID_PARAMS", "参数 " + key + " 无效：" + v);
}

LoadedModel load_print_model(const fs::path& input) {
  LoadedModel model = load_model(input);
  // The normalization result is dropped; callers get only the converted model.
  to_print_frame(model);
  return model;
}

}  // namespace bridge
