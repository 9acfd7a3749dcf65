// Reads the scenario file named by CORVELA_TEST_BRIDGE_SCENARIO and fills in the parameters.
#include "scenario.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

using nlohmann::json;

namespace test_bridge {
namespace {

// The text of a parameter as it may sit inside a JSON string of a step ("out" lines are JSON).
std::string escaped(const json& value) {
  if (value.is_string()) {
    std::string quoted = json(value.get<std::string>()).dump();
    return quoted.substr(1, quoted.size() - 2);
  }
  return value.dump();
}

std::string fill(std::string text, const json& params) {
  std::size_t at = 0;
  while ((at = text.find("{{", at)) != std::string::npos) {
    std::size_t end = text.find("}}", at);
    if (end == std::string::npos) break;
    std::string key = text.substr(at + 2, end - at - 2);
    std::string value = params.contains(key) ? escaped(params[key]) : "";
    text.replace(at, end + 2 - at, value);
    at += value.size();
  }
  return text;
}

json fill_all(const json& node, const json& params) {
  if (node.is_string()) return fill(node.get<std::string>(), params);
  if (node.is_array() || node.is_object()) {
    json out = node;
    for (auto& [key, child] : out.items()) child = fill_all(child, params);
    return out;
  }
  return node;
}

}  // namespace

json scenario_steps(const json& params) {
  const char* file = std::getenv(kScenarioVariable);
  if (!file || !*file || !params.is_object()) return nullptr;
  std::ifstream in(file);
  json scenario = json::parse(in, nullptr, false);
  if (!scenario.is_object()) return nullptr;
  // A conversion's parameters reach the bridge as the page wrote them, without an action.
  std::string action = params.contains("action") ? params["action"].get<std::string>() : kConversionEntry;
  auto entry = scenario.find(action);
  if (entry == scenario.end() || !entry->is_array()) return nullptr;
  return fill_all(*entry, params);
}

}  // namespace test_bridge
