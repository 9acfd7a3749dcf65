// The geometry actions: each turns its parameters into the "complete" object's keys or throws
// ActionError.
#pragma once

#include "action.hpp"

namespace bridge {

json run_hollow(const Params& params);
json run_boolean(const Params& params);
json run_relief(const Params& params);
json run_uv_unwrap(const Params& params);
json run_component_split(const Params& params);
json run_multicolor_detect(const Params& params);
json run_support_generate(const Params& params);
json run_platform_nesting(const Params& params);

}  // namespace bridge
