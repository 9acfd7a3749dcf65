/*
 * Orientation optimization is not offered: the action always throws UNSUPPORTED_ACTION.
 */
#include "action.hpp"
namespace bridge {
json run_orientation_optimize(const Params&) { throw ActionError("UNSUPPORTED_ACTION", "暂不支持"); }
}
