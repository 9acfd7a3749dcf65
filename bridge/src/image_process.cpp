/*
 * Answers the image-processing action with UNSUPPORTED_ACTION, whatever the parameters.
 */
#include "action.hpp"
namespace bridge {
json run_image_process(const Params&) { throw ActionError("UNSUPPORTED_ACTION", "暂不支持"); }
}
