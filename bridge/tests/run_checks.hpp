// The two outcomes every action test checks: a run that completed (its "complete" event), or one
// that failed with a given error code; and an independent measure of the model a run wrote.
#pragma once

#include "bridge_process.hpp"

namespace bridge_test {

// The "complete" event, after checking the run ended with exactly it and status 0; an empty
// object otherwise.
json complete_of(const BridgeRun& run);
// The run ended with one "error" event of `code`, a message, and a non-zero status that is not the
// crash handler's.
void expect_error(const BridgeRun& run, const std::string& code);
// What an independent reader makes of a written model file (the size tool's analysis of it): its
// volume in cm³ and whether it is closed.
json measured(const std::string& path);

}  // namespace bridge_test
