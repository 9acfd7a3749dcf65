/*
 * Both slicing actions refuse every call with error UNSUPPORTED_ACTION.
 */
#include "action.hpp"
namespace bridge {
json run_slice_estimate(const Params&) { throw ActionError("UNSUPPORTED_ACTION", "暂不支持"); }
json run_gcode_slice(const Params&) { throw ActionError("UNSUPPORTED_ACTION", "暂不支持"); }
}
