// Secrets that must not travel on the command line (where every local user can read them from
// /proc) reach the bridge on its standard input instead, as one JSON object.
#pragma once

#include <nlohmann/json.hpp>

namespace bridge {

// Reads standard input to its end and merges the object found there into `params`, objects
// merged key by key. INVALID_PARAMS when the text is not one JSON object.
void merge_secrets_from_stdin(nlohmann::json& params);

}  // namespace bridge
