// Readers of the CAD and STEP outputs that share no code with the bridge.
#include "cad_files.hpp"

#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>

namespace bridge_test {

// Runs the STEP reader with the path in single quotes and its stderr discarded, and reads all of
// its stdout. A failed start, a non-zero exit or output that is not a JSON object comes back as an
// empty object.
json step_facts(const fs::path& step) {
  std::string command = std::string(STEP_FACTS_EXECUTABLE) + " '" + step.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return json::object();
  std::string text;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
  if (::pclose(pipe) != 0) return json::object();
  json facts = json::parse(text, nullptr, false);
  return facts.is_object() ? facts : json::object();
}

// Counts triangles and sorts edges by how often each direction is used. In a closed, consistently
// wound mesh each edge appears once each way. Two triangles 0-1-2 and 0-2-3 pair 2→0 with 0→2 and
// leave 4 open edges.
MeshTopology mesh_topology(const fs::path& model) {
  Assimp::Importer importer;
  // PreTransformVertices puts every vertex in world space, so positions from different meshes or
  // nodes compare. Faces that are still not triangles after Triangulate, such as points and lines,
  // are skipped below.
  const aiScene* scene = importer.ReadFile(
      model.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices);
  MeshTopology topology;
  // A file that does not load gives all counts zero.
  if (!scene) return topology;
  // Corners are matched by position, so meshes split per face or per node still join up.
  std::map<std::array<float, 3>, std::size_t> ids;
  // ids.size() is evaluated before the insert, so ids run 0, 1, 2 in order of first sight.
  // Positions must match exactly as floats.
  auto id_of = [&](const aiVector3D& v) { return ids.try_emplace({v.x, v.y, v.z}, ids.size()).first->second; };
  std::map<std::pair<std::size_t, std::size_t>, int> directed;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      ++topology.faces;
      for (int k = 0; k < 3; ++k) {
        std::size_t a = id_of(mesh->mVertices[face.mIndices[k]]);
        std::size_t b = id_of(mesh->mVertices[face.mIndices[(k + 1) % 3]]);
        ++directed[{a, b}];
      }
    }
  }
  // Each directed edge is judged against its reverse: used more than once either way is overused,
  // and no reverse is open. A doubled edge is met from both sides, so a→b twice and b→a once adds
  // 2 overused.
  for (const auto& [edge, uses] : directed) {
    auto back = directed.find({edge.second, edge.first});
    const int reverse = back == directed.end() ? 0 : back->second;
    if (uses > 1 || reverse > 1)
      ++topology.overused_edges;
    else if (reverse == 0)
      ++topology.open_edges;
  }
  return topology;
}

// Bounding-box extents of every vertex after node transforms, as three numbers. The result is null
// when the file does not load or has no vertices, since lo then stays at +infinity, above hi.
json assimp_size(const fs::path& model) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(model.string(), aiProcess_PreTransformVertices);
  if (!scene) return nullptr;
  std::array<double, 3> lo, hi;
  lo.fill(INFINITY);
  hi.fill(-INFINITY);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    for (unsigned v = 0; v < scene->mMeshes[m]->mNumVertices; ++v) {
      const aiVector3D& p = scene->mMeshes[m]->mVertices[v];
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], double(p[k])), hi[k] = std::max(hi[k], double(p[k]));
    }
  if (lo[0] > hi[0]) return nullptr;
  return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

// Reads binary FBX by hand: the 27-byte header holds the magic text, with the version at byte 23.
// From 7500 on, records use the 64-bit, 25-byte header walked here; older files give null.
json fbx_size(const fs::path& model) {
  std::ifstream in(model, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
  };
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, d.data() + at, 8);
    return v;
  };
  if (d.size() < 27 || d.compare(0, 18, "Kaydara FBX Binary") != 0 || u32(23) < 7500) return nullptr;
  std::array<double, 3> lo, hi;
  lo.fill(INFINITY);
  hi.fill(-INFINITY);
  // Node records: end offset, property count, property bytes (8 bytes each), the name's length and
  // the name, the properties, then the nested records up to the end offset.
  std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t at, std::size_t end) {
    while (at + 25 <= end) {
      const std::uint64_t next = u64(at), properties = u64(at + 16);
      // A zero end offset is the empty record that closes a list. An offset past the enclosing end
      // stops the walk rather than read beyond it.
      if (next == 0 || next > end) return;
      const std::size_t name_length = static_cast<unsigned char>(d[at + 24]);
      const std::size_t first = at + 25 + name_length;
      // Only a Vertices record whose first property is a double array ('d') with encoding 0 at
      // first + 5 is read. The count is at first + 1, and the values start at first + 13, after
      // count, encoding and byte length; compressed arrays are skipped.
      if (d.compare(at + 25, name_length, "Vertices") == 0 && d[first] == 'd' && u32(first + 5) == 0) {
        const std::uint32_t count = u32(first + 1);
        // Stops at the count or at the record's end, whichever comes first; coordinates run x, y,
        // z in turn, so i % 3 picks the axis.
        for (std::uint32_t i = 0; i < count && first + 13 + 8 * (i + 1) <= end; ++i) {
          double v = 0;
          std::memcpy(&v, d.data() + first + 13 + 8 * i, 8);
          lo[i % 3] = std::min(lo[i % 3], v), hi[i % 3] = std::max(hi[i % 3], v);
        }
      }
      // Nested records start after the property bytes and end at this record's end offset.
      walk(first + properties, next);
      at = next;
    }
  };
  walk(27, d.size());
  if (lo[0] > hi[0]) return nullptr;
  return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

// Runs PrusaSlicer's --info, killed after 120 s by timeout, and picks numbers from its "key =
// value" lines. Without size_x, the slicer did not run or could not read the model, and the result
// is an empty object.
json slicer_info(const fs::path& model) {
  const std::string command = "timeout 120 prusa-slicer --info '" + model.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    ::pclose(pipe);
  }
  auto number = [&](const std::string& key) -> json {
    std::smatch m;
    // The pattern takes digits, sign, point and exponent, so "1.5e+03" reads as 1500. An absent
    // key gives null.
    if (!std::regex_search(text, m, std::regex(key + R"( = ([-0-9.e+]+))"))) return nullptr;
    return std::stod(m[1]);
  };
  if (number("size_x").is_null()) return json::object();
  return {{"size", {number("size_x"), number("size_y"), number("size_z")}},
          {"volume", number("volume")},
          {"facets", number("number_of_facets")},
          {"parts", number("number_of_parts")},
          {"manifold", text.find("manifold = yes") != std::string::npos}};
}

json gltf_validation(const fs::path& gltf) {
  // stderr is merged into the captured text, so a failure message shows the validator's own
  // output.
  const std::string command = "node '" + std::string(GLTF_VALIDATOR_SCRIPT) + "' '" + gltf.string() + "' 2>&1";
  std::string text;
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    status = ::pclose(pipe);
  }
  json report = json::parse(text, nullptr, false);
  // A validator that did not start, exited non-zero or printed no JSON object is recorded as a
  // failure without stopping the test, and the caller gets null.
  if (status != 0 || !report.is_object()) {
    ADD_FAILURE() << "the glTF validator did not run (tools/npm-deps.sh ui installs it): " << text;
    return nullptr;
  }
  return report;
}

// A .glb starts with "glTF" and a 12-byte header; the first chunk's length is at byte 12, its type
// at 16 and its JSON at 20. Anything else is parsed as a text glTF, giving null when that fails.
json gltf_document(const fs::path& gltf) {
  std::ifstream in(gltf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 20 && bytes.compare(0, 4, "glTF") == 0) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    // A first chunk that is not JSON, or one that claims more bytes than the file holds, gives
    // null.
    if (bytes.compare(16, 4, "JSON") != 0 || 20 + std::size_t(length) > bytes.size()) return nullptr;
    return json::parse(bytes.substr(20, length), nullptr, false);
  }
  json doc = json::parse(bytes, nullptr, false);
  return doc.is_discarded() ? json(nullptr) : doc;
}

// Returns one entry by exact name, or an empty string when the archive or entry cannot be opened,
// which callers cannot tell from an empty entry.
std::string zip_entry(const fs::path& archive, const std::string& name) {
  int error = 0;
  // zip_discard closes the read-only archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip) return {};
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen(zip.get(), name.c_str(), 0), zip_fclose);
  if (!entry) return {};
  std::string text;
  char buffer[1 << 16];
  zip_int64_t n;
  while ((n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

}  // namespace bridge_test
