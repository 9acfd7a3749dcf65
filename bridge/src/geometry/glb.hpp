// glTF binary written straight from an indexed mesh: one node, one mesh of positions and 32-bit
// indices, one grey material.
#pragma once

#include "core/files.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

// `positions` (x, y, z per vertex) already in glTF's frame: Y up, metres (and marked so). Throws
// OUTPUT_NOT_WRITABLE.
void write_glb(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices, const fs::path& path);

// The unit of a glTF's coordinates as "asset.extras.unit" names it: "mm", "cm", "m" or "inch".
// glTF means metres, but many tools write millimetres into it, and a reader can only guess from
// the size; every glTF this program writes says which it holds, so that it is read back at its
// size whatever that is.
void mark_gltf_unit(const fs::path& gltf, const std::string& unit);
// The mark's unit in millimetres; none for an unmarked file, an unknown unit or an unreadable one.
std::optional<double> gltf_marked_unit_mm(const fs::path& gltf);
// The mark for a file unit of `unit_to_mm` millimetres; empty for one that has no name.
std::string gltf_unit_name(double unit_to_mm);

}  // namespace bridge
