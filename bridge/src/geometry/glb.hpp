// glTF binary written straight from an indexed mesh: one node, one mesh of positions and 32-bit
// indices, one grey material.
#pragma once

#include <cstdint>
#include <vector>
#include "core/files.hpp"

namespace bridge {

// `positions` (x, y, z per vertex) already in glTF's frame: Y up, metres. Throws
// OUTPUT_NOT_WRITABLE.
void write_glb(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices, const fs::path& path);

}  // namespace bridge
