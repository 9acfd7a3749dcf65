// The GLB writer for unwrapped meshes, through assimp's glTF 2 exporter.
#include "geometry/uv_glb.hpp"

#include "geometry/glb.hpp"

#include <assimp/scene.h>
#include <assimp/Exporter.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace bridge {

// `uv` is indexed by face corner (3·face + k), and `island` by face.
void write_uv_glb(const Mesh& source, const std::vector<Uv>& uv, const std::vector<std::uint32_t>& island,
                  const fs::path& path) {
  // The copy is converted to the glTF frame, leaving the caller's mesh untouched.
  Mesh mesh = source;
  print_to_gltf_frame(mesh);

  // Each output vertex is keyed by source vertex, island and UV rounded to float, the precision
  // that is exported. Corners that match on all four share one output vertex. For example, vertex
  // 7 in island 2 with equal UVs becomes one vertex, while vertex 7 in island 3 becomes a second
  // one.
  std::map<std::tuple<std::uint32_t, std::uint32_t, float, float>, unsigned> split;
  std::vector<unsigned> corner_vertex(mesh.indices.size());
  std::vector<std::uint32_t> from;
  std::vector<Uv> vertex_uv;
  for (std::size_t c = 0; c < mesh.indices.size(); ++c) {
    auto key =
        std::make_tuple(mesh.indices[c], island[c / 3], static_cast<float>(uv[c][0]), static_cast<float>(uv[c][1]));
    // A new key takes the next output number, and a key already seen returns its earlier number.
    auto [it, added] = split.emplace(key, static_cast<unsigned>(from.size()));
    if (added) {
      from.push_back(mesh.indices[c]);
      vertex_uv.push_back(uv[c]);
    }
    corner_vertex[c] = it->second;
  }

  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode("model");
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
  aiString name("unwrapped");
  scene->mMaterials[0]->AddProperty(&name, AI_MATKEY_NAME);
  auto* out = new aiMesh();
  out->mName = aiString("model");
  out->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  out->mNumVertices = static_cast<unsigned>(from.size());
  out->mVertices = new aiVector3D[out->mNumVertices];
  // The normals start at zero because they are summed face by face below.
  out->mNormals = new aiVector3D[out->mNumVertices]();
  out->mTextureCoords[0] = new aiVector3D[out->mNumVertices];
  out->mNumUVComponents[0] = 2;
  for (unsigned v = 0; v < out->mNumVertices; ++v) {
    Vec3 p = mesh.vertex(from[v]);
    out->mVertices[v] = aiVector3D(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    out->mTextureCoords[0][v] = aiVector3D(static_cast<float>(vertex_uv[v][0]), static_cast<float>(vertex_uv[v][1]), 0);
  }
  out->mNumFaces = static_cast<unsigned>(mesh.face_count());
  out->mFaces = new aiFace[out->mNumFaces];
  for (unsigned f = 0; f < out->mNumFaces; ++f) {
    unsigned a = corner_vertex[3 * f], b = corner_vertex[3 * f + 1], c = corner_vertex[3 * f + 2];
    out->mFaces[f].mNumIndices = 3;
    out->mFaces[f].mIndices = new unsigned[3]{a, b, c};
    // Area-weighted face normals, summed per vertex: smooth within islands, split at seams.
    aiVector3D n = (out->mVertices[b] - out->mVertices[a]) ^ (out->mVertices[c] - out->mVertices[a]);
    for (unsigned v : {a, b, c}) out->mNormals[v] += n;
  }
  // A vertex whose faces all have zero area keeps a zero normal instead of a division by zero.
  for (unsigned v = 0; v < out->mNumVertices; ++v) out->mNormals[v].NormalizeSafe();
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { out };
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};

  prepare_output(path);
  // The exporter writes to the target that write_atomically hands it, and mark_gltf_unit runs only
  // once the export has succeeded.
  write_atomically(path, [&](const fs::path& target) {
    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), "glb2", target.string(), 0u) != aiReturn_SUCCESS)
      fail_write(target, storage_error(target, errno), "写出模型文件失败", exporter.GetErrorString());
    mark_gltf_unit(target, "m");
  });
}

}  // namespace bridge
