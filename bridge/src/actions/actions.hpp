// The actions of the bridge: each turns its parameters into the "complete" event's keys or throws
// ActionError. Which action runs for which name, and in which family's program, is the table in
// actions/registry.cpp.
#pragma once

#include "core/params.hpp"

#include <string_view>

namespace bridge {

using Action = json (*)(const Params& params);

// The family of engines an action belongs to (the name "" is the conversion queue's run, which
// names no action); empty for an action this bridge does not perform.
std::string_view action_family(std::string_view name);

// Throws the error the action itself would give first for a missing or unusable input file.
void check_action_inputs(std::string_view name, const Params& params);

// The function for an action when this program is its family's; nullptr otherwise.
Action find_action(std::string_view name);

// The conversion queue's run, started without an "action" (actions/convert.cpp).
json run_model_convert(const Params& params);

// Every action of the protocol, in alphabetical order.
json run_bambu_send(const Params& params);
json run_boolean(const Params& params);
json run_cad_generate(const Params& params);
json run_component_split(const Params& params);
json run_convert(const Params& params);
json run_gcode_slice(const Params& params);
json run_hollow(const Params& params);
json run_image_process(const Params& params);
json run_multicolor_detect(const Params& params);
json run_orientation_optimize(const Params& params);
json run_platform_nesting(const Params& params);
json run_relief(const Params& params);
json run_repair(const Params& params);
json run_size_tool(const Params& params);
json run_slice_estimate(const Params& params);
json run_step_convert(const Params& params);
json run_support_generate(const Params& params);
json run_toolpath(const Params& params);
json run_uv_unwrap(const Params& params);

}  // namespace bridge
