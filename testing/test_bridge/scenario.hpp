// Scenarios for the scripted bridge, read from a file named in the environment, so that a program
// that starts the bridge with real parameters (the app, a page test) can still script its answer.
#pragma once

#include <nlohmann/json.hpp>

namespace test_bridge {

/// The variable naming the scenario file: a JSON object keyed by action, each value a list of
/// steps as "steps" in the parameters takes them.
inline constexpr const char* kScenarioVariable = "CORVELA_TEST_BRIDGE_SCENARIO";

/// The entry that parameters without "action" (a conversion through the host's queue) play.
inline constexpr const char* kConversionEntry = "start_model_convert";

/// The steps the scenario file holds for params["action"] (or kConversionEntry), with every
/// "{{key}}" in their texts replaced by the JSON-escaped text of params[key]; null when there is no
/// file or no entry.
nlohmann::json scenario_steps(const nlohmann::json& params);

}  // namespace test_bridge
