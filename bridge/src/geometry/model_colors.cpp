// Colours per face through assimp's materials, vertex colours and textures (decoded by OpenCV).
#include "geometry/model_colors.hpp"

#include "geometry/mesh_io.hpp"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <map>
#include <set>

namespace bridge {
namespace {

// glTF stores colour factors and vertex colours as linear light; pickers show sRGB.
float linear_to_srgb(float c) {
  // Clamping first keeps pow away from negative or over-range input; then the sRGB curve applies,
  // linear below 0.0031308 and a 1/2.4 power above, so 0.5 becomes about 0.735.
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

Rgb clamp01(Rgb c) {
  // A NaN or infinite channel becomes 0; the others are clamped into 0 to 1.
  for (float& x : c) x = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
  return c;
}

// A texture as an 8-bit BGR(A) picture: embedded (compressed or raw texels) or a file beside the model.
cv::Mat texture_image(const aiScene* scene, const aiString& name, const fs::path& folder) {
  if (const aiTexture* t = scene->GetEmbeddedTexture(name.C_Str())) {
    // A height of zero means pcData holds a whole compressed image file of mWidth bytes, which
    // OpenCV decodes from memory.
    if (t->mHeight == 0) {
      cv::Mat bytes(1, static_cast<int>(t->mWidth), CV_8U, const_cast<aiTexel*>(t->pcData));
      return cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    cv::Mat texels(static_cast<int>(t->mHeight), static_cast<int>(t->mWidth), CV_8UC4, const_cast<aiTexel*>(t->pcData));
    // The Mat only wraps assimp's buffer; the clone gives the returned picture its own copy.
    return texels.clone();  // aiTexel is b, g, r, a: OpenCV's own order
  }
  // Otherwise the name is a path beside the model; a missing file gives an empty Mat, which the
  // caller skips.
  fs::path file = folder / fs::path(name.C_Str());
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  return cv::imread(file.string(), cv::IMREAD_COLOR);
}

Rgb sample(const cv::Mat& image, double u, double v) {
  // Texture coordinates repeat; assimp's v runs up from the picture's bottom row.
  u -= std::floor(u);
  v -= std::floor(v);
  // Nearest texel: u 1.25 wraps to 0.25, so x is 16 on a 64-wide image; v 0 maps to rows, which
  // the clamp turns into the last row.
  int x = std::clamp(static_cast<int>(u * image.cols), 0, image.cols - 1);
  int y = std::clamp(static_cast<int>((1 - v) * image.rows), 0, image.rows - 1);
  const unsigned char* p = image.ptr<unsigned char>(y) + x * image.channels();
  // Both loading paths give at least three 8-bit channels in B, G, R order, so they are read back
  // to front here.
  return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
}

// Tints a texture or vertex colour by the material's base colour, channel by channel.
Rgb multiply(Rgb a, const Rgb& b) {
  for (int k = 0; k < 3; ++k) a[k] *= b[k];
  return a;
}

}  // namespace

ColouredModel load_coloured_model(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // Any error from file_size, a missing file included, is reported as not found.
  if (ec) throw ActionError("FILE_NOT_FOUND", "找不到输入文件：" + path_text(path));
  if (size == 0) throw ActionError("EMPTY_MODEL", "模型文件为空：" + path.filename().string());
  const std::string ext = lower_extension(path);
  if (ext == "3mf") {
    // 3MF goes through its own reader, which keeps no colours: one default material throughout.
    ColouredModel out;
    out.mesh = load_model(path).mesh;
    out.face_colour.assign(out.mesh.face_count(), Rgb{0.8f, 0.8f, 0.8f});
    out.face_material.assign(out.mesh.face_count(), 0);
    out.material_names = {""};
    return out;
  }
  const aiScene* scene = nullptr;
  // The importer owns the scene and its embedded textures, so it is held until the end.
  const auto importer = import_scene(path, &scene);
  const bool linear = ext == "glb" || ext == "gltf";
  // Only glTF colours are converted from linear light; other formats are taken as display values
  // already.
  auto to_display = [linear](Rgb c) {
    if (linear)
      for (float& x : c) x = linear_to_srgb(x);
    return clamp01(c);
  };

  ColouredModel out;
  std::set<std::string> sources;
  std::map<unsigned, cv::Mat> textures;
  // A material without a base or diffuse colour keeps light grey.
  std::vector<Rgb> base(scene->mNumMaterials, Rgb{0.8f, 0.8f, 0.8f});
  for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
    const aiMaterial* material = scene->mMaterials[m];
    aiString name;
    material->Get(AI_MATKEY_NAME, name);
    out.material_names.emplace_back(name.C_Str());
    aiColor4D colour;
    bool has = material->Get(AI_MATKEY_BASE_COLOR, colour) == AI_SUCCESS ||
               material->Get(AI_MATKEY_COLOR_DIFFUSE, colour) == AI_SUCCESS;
    if (has) base[m] = to_display({colour.r, colour.g, colour.b});
    // An unnamed or default-named material is what importers add to uncoloured files, so its
    // colour does not count as the file stating one.
    if (has && out.material_names.back() != AI_DEFAULT_MATERIAL_NAME && !out.material_names.back().empty()) {
      out.has_colour = true;
      sources.insert("材质");
    }
    aiString texture;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS ||
        material->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS) {
      cv::Mat image = texture_image(scene, texture, path.parent_path());
      if (!image.empty()) textures[m] = image;
    }
  }

  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* part = scene->mMeshes[i];
    if (!part || !part->mVertices) continue;
    // A bad index falls back to 0; if the scene has no materials, base is empty and the next line
    // gives grey.
    const unsigned material = part->mMaterialIndex < base.size() ? part->mMaterialIndex : 0;
    const Rgb factor = material < base.size() ? base[material] : Rgb{0.8f, 0.8f, 0.8f};
    auto texture = textures.find(material);
    // A texture is used only when this part has a first set of texture coordinates.
    const bool textured = texture != textures.end() && part->mTextureCoords[0];
    const bool painted = part->mColors[0] != nullptr;
    if (textured) sources.insert("纹理"), out.has_colour = true;
    if (painted) sources.insert("顶点颜色"), out.has_colour = true;
    // Vertices are appended unwelded, so this part's indices are shifted by the count already
    // present.
    auto base_index = static_cast<std::uint32_t>(out.mesh.vertex_count());
    for (unsigned v = 0; v < part->mNumVertices; ++v) {
      const aiVector3D& p = part->mVertices[v];
      out.mesh.positions.insert(out.mesh.positions.end(), {p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < part->mNumFaces; ++f) {
      const aiFace& face = part->mFaces[f];
      // Points and lines are dropped.
      if (face.mNumIndices != 3) continue;
      Rgb sum{0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        unsigned v = face.mIndices[k];
        out.mesh.indices.push_back(base_index + v);
        Rgb c = factor;
        // A texture takes precedence over vertex colours; either is tinted by the material colour.
        if (textured) {
          const aiVector3D& uv = part->mTextureCoords[0][v];
          c = multiply(sample(texture->second, uv.x, uv.y), factor);
        } else if (painted) {
          const aiColor4D& vc = part->mColors[0][v];
          c = multiply(to_display({vc.r, vc.g, vc.b}), factor);
        }
        for (int j = 0; j < 3; ++j) sum[j] += c[j] / 3;
      }
      if (textured) {  // the face's middle too, so that a face spanning several texels is fairly sampled
        aiVector3D mid = (part->mTextureCoords[0][face.mIndices[0]] + part->mTextureCoords[0][face.mIndices[1]] +
                          part->mTextureCoords[0][face.mIndices[2]]) /
                         3.0f;
        Rgb c = multiply(sample(texture->second, mid.x, mid.y), factor);
        // The corners' mean keeps weight 3/4 and the middle 1/4: a mean of 0.6 and a middle of 0.2
        // give 0.5.
        for (int j = 0; j < 3; ++j) sum[j] = (3 * sum[j] + c[j]) / 4;
      }
      out.face_colour.push_back(clamp01(sum));
      out.face_material.push_back(static_cast<int>(material));
    }
  }
  if (out.mesh.face_count() == 0) throw ActionError("EMPTY_MODEL", "模型不包含任何三角面：" + path.filename().string());
  for (float x : out.mesh.positions)
    if (!std::isfinite(x))
      throw ActionError("MODEL_READ_FAILED", "模型包含无效的顶点坐标：" + path.filename().string());
  // The set lists each source once, joined in sorted order.
  for (const std::string& s : sources) out.sources += (out.sources.empty() ? "" : "、") + s;
  return out;
}

}  // namespace bridge
