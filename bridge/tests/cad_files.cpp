// Readers of the CAD and STEP outputs that share no code with the bridge.
#include "cad_files.hpp"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <array>
#include <cstdio>
#include <map>

namespace bridge_test {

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

MeshTopology mesh_topology(const fs::path& model) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(
      model.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices);
  MeshTopology topology;
  if (!scene) return topology;
  // Corners are matched by position, so meshes split per face or per node still join up.
  std::map<std::array<float, 3>, std::size_t> ids;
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

}  // namespace bridge_test
