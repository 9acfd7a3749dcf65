// Faults that other readers tolerate and assimp refuses, mended in memory so that assimp can read
// the file after all: a GLB whose JSON chunk length is not a multiple of 4, and OBJ faces naming
// texture coordinates or normals the file does not hold.
#pragma once

#include "core/files.hpp"

#include <optional>
#include <string>
#include <vector>

namespace bridge {

struct MendedFile {
  std::string bytes;                // the whole file as readers expect it
  std::vector<std::string> mended;  // what was changed, in the user's words
};

// The file mended, or none when it holds no fault of these kinds (or is neither GLB nor OBJ).
std::optional<MendedFile> mend_model_file(const fs::path& path);

}  // namespace bridge
