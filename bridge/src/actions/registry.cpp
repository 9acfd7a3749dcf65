// The action table: every action of the protocol and the function that performs it.
#include "actions/actions.hpp"

namespace bridge {
namespace {

struct ActionRow {
  std::string_view name;
  Action run;  // nullptr: not performed by this bridge, the run ends in UNSUPPORTED_ACTION
};

// One row per action, in alphabetical order, each under the line naming the file that defines it
// (named after the action, or after its family). Performing a new action changes its row alone, and
// the file lines between the rows stay as they are, so two branches that each add an action never
// change neighbouring lines.
constexpr ActionRow kActions[] = {
    // actions/bambu_send.cpp
    {"bambu_send", run_bambu_send},
    // actions/boolean.cpp
    {"boolean", run_boolean},
    // actions/cad_generate.cpp
    {"cad_generate", run_cad_generate},
    // actions/component_split.cpp
    {"component_split", run_component_split},
    // actions/convert.cpp
    {"convert", run_convert},
    // actions/slice.cpp
    {"gcode_slice", run_gcode_slice},
    // actions/hollow.cpp
    {"hollow", run_hollow},
    // actions/image_process.cpp
    {"image_process", run_image_process},
    // actions/multicolor_detect.cpp
    {"multicolor_detect", run_multicolor_detect},
    // actions/orientation_optimize.cpp
    {"orientation_optimize", run_orientation_optimize},
    // actions/platform_nesting.cpp
    {"platform_nesting", run_platform_nesting},
    // actions/relief.cpp
    {"relief", run_relief},
    // actions/repair.cpp
    {"repair", run_repair},
    // actions/size_tool.cpp
    {"size_tool", run_size_tool},
    // actions/slice.cpp
    {"slice_estimate", run_slice_estimate},
    // actions/step_convert.cpp
    {"step_convert", run_step_convert},
    // actions/support_generate.cpp
    {"support_generate", run_support_generate},
    // actions/toolpath.cpp
    {"toolpath", run_toolpath},
    // actions/uv_unwrap.cpp
    {"uv_unwrap", run_uv_unwrap},
};

}  // namespace

Action find_action(std::string_view name) {
  for (const ActionRow& row : kActions)
    if (row.name == name) return row.run;
  return nullptr;
}

}  // namespace bridge
