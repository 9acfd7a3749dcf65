// The action table: every action of the protocol and the function that performs it.
#include "actions/actions.hpp"

#include <array>

namespace bridge {
namespace {

// The actions come in families by the engines they load: each family is an executable of its own
// beside the bridge (glb_optimizer_bridge-<family>), so that a run loads only its family's
// libraries. The program built for a family defines BRIDGE_FAMILY_<FAMILY> and holds the
// functions of that family's rows; in every other program the row gives only the family's name.
#ifdef BRIDGE_FAMILY_CAD
#define CAD(run) run
#else
#define CAD(run) nullptr
#endif
#ifdef BRIDGE_FAMILY_IMAGE
#define IMAGE(run) run
#else
#define IMAGE(run) nullptr
#endif
#ifdef BRIDGE_FAMILY_MESH
#define MESH(run) run
#else
#define MESH(run) nullptr
#endif
#ifdef BRIDGE_FAMILY_PRINTER
#define PRINTER(run) run
#else
#define PRINTER(run) nullptr
#endif
#ifdef BRIDGE_FAMILY_VOLUME
#define VOLUME(run) run
#else
#define VOLUME(run) nullptr
#endif

struct ActionRow {
  std::string_view name;
  std::string_view family;  // cad (OpenCASCADE), image (OpenCV), mesh (CGAL), printer, volume (OpenVDB)
  Action run;               // nullptr outside the family's own program
  // The keys of the input files the action checks before anything else: the launcher checks them
  // itself, so that a missing file is answered without starting the family's engines.
  std::array<std::string_view, 2> inputs = {};
};

// One row per action, in alphabetical order, each under the line naming the file that defines it
// (named after the action, or after its family). Performing a new action changes its row alone, and
// the file lines between the rows stay as they are, so two branches that each add an action never
// change neighbouring lines.
constexpr ActionRow kActions[] = {
    // actions/convert.cpp: the conversion queue's run, which names no action
    {"", "cad", CAD(run_model_convert), {"input"}},
    // actions/bambu_send.cpp
    {"bambu_send", "printer", PRINTER(run_bambu_send)},
    // actions/boolean.cpp
    {"boolean", "volume", VOLUME(run_boolean), {"input_a", "input_b"}},
    // actions/cad_generate.cpp
    {"cad_generate", "cad", CAD(run_cad_generate)},
    // actions/component_split.cpp
    {"component_split", "mesh", MESH(run_component_split), {"input"}},
    // actions/convert.cpp
    {"convert", "cad", CAD(run_convert), {"input"}},
    // actions/slice.cpp
    {"gcode_slice", "mesh", MESH(run_gcode_slice), {"input"}},
    // actions/hollow.cpp
    {"hollow", "volume", VOLUME(run_hollow), {"input"}},
    // actions/image_process.cpp
    {"image_process", "image", IMAGE(run_image_process), {"input"}},
    // actions/multicolor_detect.cpp
    {"multicolor_detect", "image", IMAGE(run_multicolor_detect), {"input"}},
    // actions/orientation_optimize.cpp
    {"orientation_optimize", "mesh", MESH(run_orientation_optimize), {"input"}},
    // actions/platform_nesting.cpp
    {"platform_nesting", "mesh", MESH(run_platform_nesting)},
    // actions/relief.cpp
    {"relief", "image", IMAGE(run_relief), {"input"}},
    // actions/repair.cpp
    {"repair", "mesh", MESH(run_repair), {"input"}},
    // actions/size_tool.cpp
    {"size_tool", "mesh", MESH(run_size_tool), {"input"}},
    // actions/slice.cpp
    {"slice_estimate", "mesh", MESH(run_slice_estimate)},
    // actions/step_convert.cpp
    {"step_convert", "cad", CAD(run_step_convert), {"input"}},
    // actions/support_generate.cpp
    {"support_generate", "mesh", MESH(run_support_generate), {"input"}},
    // actions/toolpath.cpp
    {"toolpath", "cad", CAD(run_toolpath), {"input"}},
    // actions/uv_unwrap.cpp
    {"uv_unwrap", "image", IMAGE(run_uv_unwrap), {"input"}},
};

const ActionRow* row_of(std::string_view name) {
  for (const ActionRow& row : kActions)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

std::string_view action_family(std::string_view name) {
  const ActionRow* row = row_of(name);
  return row ? row->family : std::string_view();
}

void check_action_inputs(std::string_view name, const Params& params) {
  const ActionRow* row = row_of(name);
  if (!row) return;
  for (std::string_view key : row->inputs)
    if (!key.empty()) params.input_file(std::string(key));
}

Action find_action(std::string_view name) {
  const ActionRow* row = row_of(name);
  return row ? row->run : nullptr;
}

}  // namespace bridge
