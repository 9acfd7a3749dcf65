#pragma once
// Log lines of bridge processes and conversions go to the host's logger (target "halvard_lib").
#include <spdlog/spdlog.h>

#include <memory>

namespace halvard {

inline std::shared_ptr<spdlog::logger> bridge_log() {
  if (auto logger = spdlog::get("halvard_lib")) return logger;
  return spdlog::default_logger();
}

}  // namespace halvard
