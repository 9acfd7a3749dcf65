// Binary STL read straight into a welded mesh and written straight from one: the format that most
// models arrive in, without a general scene structure in between.
#pragma once

#include "core/files.hpp"
#include "geometry/mesh.hpp"

#include <optional>

namespace bridge {

// The triangles of a binary STL file with corners at the same position welded into one vertex;
// nothing when the file is not binary STL with triangles (a text STL, no triangles, or a size that
// does not match the count).
std::optional<Mesh> read_binary_stl(const fs::path& path);

// Binary STL with each facet's normal computed from its corners. Throws OUTPUT_NOT_WRITABLE.
void write_binary_stl(const Mesh& mesh, const fs::path& path);

}  // namespace bridge
