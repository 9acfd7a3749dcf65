// Model files in and out, and the frames and units of their formats.
#include "geometry/mesh_io.hpp"

#include "core/events.hpp"
#include "geometry/glb.hpp"
#include "geometry/model_mends.hpp"
#include "geometry/stl.hpp"
#include "geometry/three_mf.hpp"

#include <assimp/DefaultIOSystem.h>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bridge {
namespace {

// Applied once the points and lines are marked: sorting by primitive type then drops them.
constexpr unsigned kImportFlags =
    aiProcess_SortByPType | aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ValidateDataStructure;

const char* export_format_id(const std::string& ext) {
  if (ext == "stl") return "stlb";
  if (ext == "obj") return "obj";
  if (ext == "glb") return "glb2";
  if (ext == "gltf") return "gltf2";
  if (ext == "ply") return "plyb";
  if (ext == "3mf") return "3mf";
  if (ext == "fbx") return "fbx";
  return nullptr;
}

// Formats that write companion files (.mtl, .bin) named after the target cannot go through a
// temporary name.
bool single_file_format(const std::string& ext) { return ext != "obj" && ext != "gltf"; }

[[noreturn]] void unreadable(const fs::path& path, const Assimp::Importer& importer) {
  fail_with_reason("MODEL_READ_FAILED", "无法解析模型文件，文件可能已损坏或格式不受支持：" + path.filename().string(),
                   importer.GetErrorString());
}

// Serves the mended copy of one file in its place; every other file it names (an OBJ's materials,
// a glTF's textures) is read from the disk as usual.
class MendedFileSystem : public Assimp::DefaultIOSystem {
 public:
  MendedFileSystem(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  Assimp::IOStream* Open(const char* file, const char* mode = "rb") override {
    if (path_ != file) return DefaultIOSystem::Open(file, mode);
    return new Assimp::MemoryIOStream(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
  }

 private:
  std::string path_, bytes_;
};

struct SceneRead {
  std::unique_ptr<Assimp::Importer> importer;
  const aiScene* scene = nullptr;  // null when assimp refused the file
  std::size_t points = 0, lines = 0;
};

// The file's scene with its points and lines dropped. Importers such as OBJ's keep a record of one
// or two corners as a face without saying so in the mesh's primitive types, which the validation
// then refuses: each mesh's types are taken from its faces first. `mended`: bytes read in the file's
// place.
SceneRead read_scene(const fs::path& path, std::optional<std::string> mended = std::nullopt) {
  SceneRead read;
  read.importer = std::make_unique<Assimp::Importer>();
  read.importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  if (mended) read.importer->SetIOHandler(new MendedFileSystem(path.string(), std::move(*mended)));
  const aiScene* raw = read.importer->ReadFile(path.string(), 0);
  if (!raw || !raw->mRootNode) return read;
  for (unsigned m = 0; m < raw->mNumMeshes; ++m) {
    aiMesh* part = raw->mMeshes[m];
    if (!part || !part->mFaces) continue;
    unsigned types = 0;
    for (unsigned f = 0; f < part->mNumFaces; ++f) {
      const unsigned n = part->mFaces[f].mNumIndices;
      types |= n == 1   ? aiPrimitiveType_POINT
               : n == 2 ? aiPrimitiveType_LINE
               : n == 3 ? aiPrimitiveType_TRIANGLE
                        : aiPrimitiveType_POLYGON;
      read.points += n == 1, read.lines += n == 2;
    }
    part->mPrimitiveTypes = types;
  }
  read.scene = read.importer->ApplyPostProcessing(kImportFlags);
  if (read.scene && !read.scene->mRootNode) read.scene = nullptr;
  return read;
}

// A file may be read several times in one run (its mesh, then its materials): it says once how it
// was read.
void log_mends(const fs::path& path, const std::vector<std::string>& mended) {
  static std::set<std::string> logged;
  std::string text;
  for (const std::string& what : mended) text += (text.empty() ? "" : "；") + what;
  text = "已按容错方式读取：" + text + "（" + path.filename().string() + "）";
  if (logged.insert(path.string() + '\n' + text).second) events::log(text);
}

}  // namespace

std::unique_ptr<Assimp::Importer> import_scene(const fs::path& path, const aiScene** scene) {
  SceneRead read = read_scene(path);
  // An OBJ face whose corners assimp misreads comes out as a point: the same mends then apply.
  const bool stray_points = read.scene && (read.points || read.lines) && lower_extension(path) == "obj";
  if (!read.scene || stray_points) {
    if (std::optional<MendedFile> mended = mend_model_file(path)) {
      SceneRead again = read_scene(path, std::move(mended->bytes));
      if (again.scene) {
        log_mends(path, mended->mended);
        read = std::move(again);
      }
    }
  }
  if (!read.scene) unreadable(path, *read.importer);
  if (read.points || read.lines)
    events::log("已忽略模型中的 " + std::to_string(read.points) + " 个孤立点和 " + std::to_string(read.lines) +
                " 条线段（不是三角面，不参与处理）");
  *scene = read.scene;
  return std::move(read.importer);
}

namespace {

// `gltf_unit`: the mark a glTF output gets (glb.hpp).
void export_scene(const aiScene* scene, const fs::path& path, const std::string& gltf_unit) {
  std::string ext = lower_extension(path);
  const char* format = export_format_id(ext);
  if (!format) throw ActionError("UNSUPPORTED_FORMAT", "不支持写出该格式：." + ext);
  auto write = [&](const fs::path& target) {
    Assimp::Exporter exporter;
    if (exporter.Export(scene, format, target.string(), 0u) != aiReturn_SUCCESS)
      fail_write(target, storage_error(target, errno), "写出模型文件失败", exporter.GetErrorString());
    if (ext == "glb" || ext == "gltf") mark_gltf_unit(target, gltf_unit);
  };
  prepare_output(path);
  if (single_file_format(ext))
    write_atomically(path, write);
  else
    write(path);
}

// Every triangle of the scene through assimp, node transforms applied; not yet welded.
Mesh import_mesh(const fs::path& path) {
  const aiScene* scene = nullptr;
  auto importer = import_scene(path, &scene);
  Mesh mesh;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* part = scene->mMeshes[m];
    if (!part || !part->mVertices) continue;
    auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    for (unsigned v = 0; v < part->mNumVertices; ++v) {
      const aiVector3D& p = part->mVertices[v];
      mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < part->mNumFaces; ++f) {
      const aiFace& face = part->mFaces[f];
      if (face.mNumIndices != 3) continue;
      for (int k = 0; k < 3; ++k) mesh.indices.push_back(base + face.mIndices[k]);
    }
  }
  return mesh;
}

}  // namespace

bool is_exportable_extension(const std::string& extension) { return export_format_id(extension) != nullptr; }

LoadedModel load_model(const fs::path& path) {
  LoadedModel model;
  std::error_code ec;
  model.file_size = fs::file_size(path, ec);
  if (ec) throw ActionError("FILE_NOT_FOUND", "找不到输入文件：" + path_text(path));
  if (model.file_size == 0) throw ActionError("EMPTY_MODEL", "模型文件为空：" + path.filename().string());
  model.extension = lower_extension(path);
  model.gltf = model.extension == "glb" || model.extension == "gltf";

  Mesh& mesh = model.mesh;
  std::optional<Mesh> stl = model.extension == "stl" ? read_binary_stl(path) : std::nullopt;
  if (stl) {
    mesh = std::move(*stl);  // welded as it was read
  } else if (model.extension == "3mf") {
    ThreeMfModel read = read_3mf(path);
    mesh = std::move(read.mesh);
    model.declared_unit_mm = read.unit_to_mm;
    if (read.objects > read.items)
      events::log("3MF：" + std::to_string(read.items) + " 个构建项共放置 " + std::to_string(read.objects) +
                  " 个网格对象（组件与变换已展开）");
  } else {
    mesh = import_mesh(path);
    if (model.gltf) model.declared_unit_mm = gltf_marked_unit_mm(path);
  }
  if (mesh.face_count() == 0) throw ActionError("EMPTY_MODEL", "模型不包含任何三角面：" + path.filename().string());
  for (float x : mesh.positions)
    if (!std::isfinite(x))
      throw ActionError("MODEL_READ_FAILED", "模型包含无效的顶点坐标：" + path.filename().string());
  if (!stl) weld(mesh);
  return model;
}

double unit_to_mm(const std::string& unit, const LoadedModel& model) {
  if (unit == "mm") return 1;
  if (unit == "cm") return 10;
  if (unit == "m") return 1000;
  if (unit == "inch") return 25.4;
  if (unit != "auto") throw ActionError("INVALID_PARAMS", "参数 input_unit 无效：" + unit);
  if (model.declared_unit_mm) return *model.declared_unit_mm;
  // glTF is metres by convention, but many tools write millimetres into it: only a model whose
  // largest side is under one unit is taken as metres (a part under 1 mm is not meant).
  if (model.gltf) return bounds_of(model.mesh).largest_side() < 1 ? 1000 : 1;
  return 1;
}

Normalization to_print_frame(LoadedModel& model, const std::string& unit) {
  Normalization n;
  n.unit_to_mm = unit_to_mm(unit, model);
  if (model.gltf) {
    gltf_to_print_frame(model.mesh, n.unit_to_mm);
    n.axes_turned = true;
  } else if (n.unit_to_mm != 1) {
    scale(model.mesh, n.unit_to_mm, n.unit_to_mm, n.unit_to_mm);
  }
  // The coordinates follow no file's convention any more: they are Z-up millimetres.
  model.gltf = false;
  model.declared_unit_mm = 1;
  return n;
}

LoadedModel load_print_model(const fs::path& path) {
  LoadedModel model = load_model(path);
  to_print_frame(model);
  return model;
}

void place_on_bed(Mesh& mesh) {
  Bounds b = bounds_of(mesh);
  translate(mesh, {-(b.min[0] + b.max[0]) / 2, -(b.min[1] + b.max[1]) / 2, -b.min[2]});
}

void save_mesh(const Mesh& source, const fs::path& path) {
  std::string ext = lower_extension(path);
  if (!export_format_id(ext)) throw ActionError("UNSUPPORTED_FORMAT", "不支持写出该格式：." + ext);
  if (source.face_count() == 0)
    throw ActionError("EMPTY_MODEL", "处理后的模型没有任何三角面，未写出文件：" + path.filename().string());
  const bool gltf = ext == "glb" || ext == "gltf";
  Mesh converted;
  if (gltf) {
    converted.positions = source.positions;  // the faces keep their winding: the turn is a rotation
    print_to_gltf_frame(converted);
  }
  const std::vector<float>& positions = gltf ? converted.positions : source.positions;

  // The formats of every conversion, and 3MF, are written directly from the mesh's own arrays.
  if (ext == "stl" || ext == "glb" || ext == "3mf") {
    prepare_output(path);
    write_atomically(path, [&](const fs::path& target) {
      if (ext == "stl")
        write_binary_stl(source, target);
      else if (ext == "3mf")
        write_3mf(source, target);
      else
        write_glb(positions, source.indices, target);
    });
    return;
  }

  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode("model");
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1];
  scene->mMaterials[0] = new aiMaterial();
  aiString name("default");
  scene->mMaterials[0]->AddProperty(&name, AI_MATKEY_NAME);
  aiColor4D grey(0.8f, 0.8f, 0.8f, 1.0f);
  scene->mMaterials[0]->AddProperty(&grey, 1, AI_MATKEY_COLOR_DIFFUSE);

  auto* out = new aiMesh();
  out->mName = aiString("model");
  out->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  out->mMaterialIndex = 0;
  out->mNumVertices = static_cast<unsigned>(positions.size() / 3);
  out->mVertices = new aiVector3D[out->mNumVertices];
  for (unsigned v = 0; v < out->mNumVertices; ++v)
    out->mVertices[v] = aiVector3D(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
  out->mNumFaces = static_cast<unsigned>(source.face_count());
  out->mFaces = new aiFace[out->mNumFaces];
  for (unsigned f = 0; f < out->mNumFaces; ++f) {
    aiFace& face = out->mFaces[f];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3]{source.indices[3 * f], source.indices[3 * f + 1], source.indices[3 * f + 2]};
  }
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { out };
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  export_scene(scene.get(), path, "m");
}

void write_scaled_copy(const fs::path& input, const fs::path& output, const Vec3& factors, double unit_to_mm) {
  if (lower_extension(input) == "3mf" || lower_extension(output) == "3mf") {
    // 3MF goes through its own reader and writer: in millimetres, components placed.
    LoadedModel model = load_model(input);
    scale(model.mesh, factors[0] * unit_to_mm, factors[1] * unit_to_mm, factors[2] * unit_to_mm);
    save_mesh(model.mesh, output);
    return;
  }
  const aiScene* imported = nullptr;
  auto importer = import_scene(input, &imported);
  std::unique_ptr<aiScene> scene(importer->GetOrphanedScene());
  const auto [sx, sy, sz] = factors;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    aiMesh* part = scene->mMeshes[m];
    for (unsigned v = 0; v < part->mNumVertices; ++v) {
      aiVector3D& p = part->mVertices[v];
      p = aiVector3D(static_cast<float>(p.x * sx), static_cast<float>(p.y * sy), static_cast<float>(p.z * sz));
      if (part->mNormals) {
        // Normals transform with the inverse scale.
        aiVector3D& n = part->mNormals[v];
        n = aiVector3D(static_cast<float>(n.x / sx), static_cast<float>(n.y / sy), static_cast<float>(n.z / sz));
        n.NormalizeSafe();
      }
    }
  }
  const std::string unit = gltf_unit_name(unit_to_mm);
  export_scene(scene.get(), output, unit.empty() ? "mm" : unit);
}

}  // namespace bridge
