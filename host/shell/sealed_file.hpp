#pragma once
// A read-only snapshot of bytes in an anonymous memory file, whose descriptor can be handed to
// another process: sealed, so neither side can change or shrink it once it is made.
#include "invocation.hpp"
#include "result.hpp"
#include "unique_fd.hpp"

namespace shell {

/// The bytes in a sealed memory file (no writes, no growing, no shrinking, no new seals).
Result<UniqueFd> sealed_memory_file(const Bytes& bytes);

}  // namespace shell
