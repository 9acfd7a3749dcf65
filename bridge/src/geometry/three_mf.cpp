// A 3MF package is a ZIP archive: its relationships name the model part, an XML document of mesh
// objects, objects made of components, and the build items that place them. Slicers that keep
// each object in a part of its own (the production extension) refer to it by path from a component.
#include "geometry/three_mf.hpp"

#include <expat.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bridge {
namespace {

// Row-vector affine transform as 3MF writes it: "m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32";
// a point becomes (x y z 1) times the 4 x 3 matrix.
using Transform = std::array<double, 12>;
// The first nine numbers are the rows of the linear part, the last three the translation, so the
// identity is the unit rows followed by a zero translation.
constexpr Transform kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
// Components inside components: deeper than this is a cycle.
constexpr int kMaxDepth = 32;

// `first` applied, then `then`.
Transform compose(const Transform& first, const Transform& then) {
  // Each output row is that row of `first` times the linear part of `then`, with `then`'s
  // translation added only to the translation row (r == 3). For example, `first` translating by
  // (5, 0, 0) and `then` scaling by 2 give a translation row of (10, 0, 0): the point moves by 5
  // and is then doubled.
  Transform out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = r == 3 ? then[9 + c] : 0;
      for (int k = 0; k < 3; ++k) v += first[3 * r + k] * then[3 * k + c];
      out[3 * r + c] = v;
    }
  return out;
}

// Only the 3 x 3 linear part counts; the translation does not change orientation. A negative value
// means the transform mirrors.
double determinant(const Transform& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// A component of an object or an item of the build: which object it places and with what
// transform.
struct Reference {
  std::string part;  // the model part holding the object; empty: the one that refers to it
  std::uint32_t object = 0;
  Transform transform = kIdentity;
};

// Vertices hold x, y, z per vertex in the part's own unit; triangles hold three vertex indices
// each.
struct Object {
  bool placeable = true;  // type "other" and "support" are not part of the print
  std::vector<double> vertices;
  std::vector<std::uint32_t> triangles;
  std::vector<Reference> components;
};

// One parsed model document. Objects are keyed by their id, and `build` lists the items that place
// them.
struct ModelPart {
  double unit_to_mm = 1;
  std::map<std::uint32_t, Object> objects;
  std::vector<Reference> build;
};

// Never returns. `why` goes to fail_with_reason as the detail beside the user-facing message.
[[noreturn]] void broken(const fs::path& file, const std::string& why) {
  fail_with_reason("MODEL_READ_FAILED", "3MF 文件已损坏或不完整，无法读取：" + file.filename().string(), why);
}

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto bar = n.rfind('|');
  return bar == std::string_view::npos ? n : n.substr(bar + 1);
}

// ZIP entry names carry no leading slash, but 3MF targets and paths such as "/3D/3dmodel.model"
// do.
std::string entry_name(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  return std::string(target);
}

struct Archive {
  // zip_discard closes the archive without writing anything to it.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip{nullptr, zip_discard};
  fs::path file;
};

// Streams one entry of the archive through an expat parser; `on_start` sees each element's local
// name and its attributes (local names, values).
template <typename OnStart>
void parse_entry(const Archive& archive, const std::string& name, OnStart&& on_start) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen(archive.zip.get(), name.c_str(), 0), zip_fclose);
  if (!entry) broken(archive.file, "missing part " + name);
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, '|'),
                                                                                       XML_ParserFree);
  // XML_ParserCreateNS gives null only when it cannot allocate.
  if (!parser) throw std::bad_alloc();
  struct Context {
    OnStart* on_start;
    std::string error;
  } context{&on_start, {}};
  XML_SetUserData(parser.get(), &context);
  // Exceptions must not unwind through expat's C frames. A handler's exception is therefore kept
  // as text, and once it is set, later elements are ignored.
  XML_SetStartElementHandler(parser.get(), [](void* user, const XML_Char* element, const XML_Char** attributes) {
    auto* c = static_cast<Context*>(user);
    if (!c->error.empty()) return;
    std::vector<std::pair<std::string_view, const char*>> attrs;
    // Expat passes a null-terminated array of alternating names and values.
    for (const XML_Char** a = attributes; *a; a += 2) attrs.emplace_back(local_name(a[0]), a[1]);
    try {
      (*c->on_start)(local_name(element), attrs);
    } catch (const std::exception& e) {
      c->error = e.what();
    }
  });
  char buffer[1 << 16];
  zip_int64_t n = 0;
  do {
    n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) broken(archive.file, "unreadable part " + name);
    // The final flag is set on the read that returns 0 bytes, so expat reports a document that
    // ends with open elements.
    if (XML_Parse(parser.get(), buffer, static_cast<int>(n), n == 0) == XML_STATUS_ERROR)
      broken(archive.file, name + ": " + XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser.get())));
    // Checked after each chunk, so the failure is raised here, outside the callback.
    if (!context.error.empty()) broken(archive.file, name + ": " + context.error);
  } while (n > 0);
}

using Attributes = std::vector<std::pair<std::string_view, const char*>>;

// The first attribute with this local name wins; null when there is none.
const char* attribute(const Attributes& attrs, std::string_view key) {
  for (const auto& [name, value] : attrs)
    if (name == key) return value;
  return nullptr;
}

// Only a leading number is required: strtod skips leading spaces and stops at trailing text, so
// "12mm" reads as 12. Missing, empty, infinite and NaN values are rejected.
double number(const char* text, const char* what) {
  if (!text) throw std::runtime_error(std::string("missing ") + what);
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) throw std::runtime_error(std::string("bad number in ") + what);
  return v;
}

// Must be a whole number that fits 32 bits: "3.5", "-1" and "4294967296" are rejected.
std::uint32_t index(const char* text, const char* what) {
  const double v = number(text, what);
  if (v < 0 || v > 4294967295.0 || v != std::floor(v)) throw std::runtime_error(std::string("bad index in ") + what);
  return static_cast<std::uint32_t>(v);
}

// Twelve numbers are read in turn, each from where the last stopped. Fewer than twelve make strtod
// fail and throw; text after the twelfth is ignored.
Transform transform_of(const char* text) {
  if (!text) return kIdentity;
  Transform t{};
  const char* p = text;
  for (double& v : t) {
    char* end = nullptr;
    v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) throw std::runtime_error("bad transform");
    p = end;
  }
  return t;
}

// The factor from the model's unit to millimetres. A model without a unit is in millimetres; any
// other name throws.
double unit_of(const char* text) {
  if (!text) return 1;
  const std::string_view unit(text);
  if (unit == "micron") return 0.001;
  if (unit == "millimeter") return 1;
  if (unit == "centimeter") return 10;
  if (unit == "inch") return 25.4;
  if (unit == "foot") return 304.8;
  if (unit == "meter") return 1000;
  throw std::runtime_error("unknown unit " + std::string(unit));
}

// Vertex, triangle and component elements go to the most recent object, and before any object they
// are ignored. `current` points into a std::map, whose elements stay put as later objects are
// inserted.
ModelPart read_part(const Archive& archive, const std::string& name) {
  ModelPart part;
  Object* current = nullptr;
  bool in_build = false;
  parse_entry(archive, name, [&](std::string_view element, const Attributes& attrs) {
    if (element == "model") {
      part.unit_to_mm = unit_of(attribute(attrs, "unit"));
    } else if (element == "object") {
      // operator[] creates the entry, so a repeated id adds to the same object.
      current = &part.objects[index(attribute(attrs, "id"), "object id")];
      const char* type = attribute(attrs, "type");
      // An object without a type is placeable.
      current->placeable = !type || (std::strcmp(type, "other") != 0 && std::strcmp(type, "support") != 0);
    } else if (element == "vertex" && current) {
      for (const char* axis : {"x", "y", "z"}) current->vertices.push_back(number(attribute(attrs, axis), "vertex"));
    } else if (element == "triangle" && current) {
      for (const char* corner : {"v1", "v2", "v3"})
        current->triangles.push_back(index(attribute(attrs, corner), "triangle"));
    } else if (element == "build") {
      in_build = true;
    } else if ((element == "component" && current) || (element == "item" && in_build)) {
      // `path` comes from the production extension. Without it the object is looked up in the
      // referring part.
      const char* path = attribute(attrs, "path");
      Reference ref{path ? entry_name(path) : std::string(), index(attribute(attrs, "objectid"), "objectid"),
                    transform_of(attribute(attrs, "transform"))};
      (element == "item" ? part.build : current->components).push_back(std::move(ref));
    }
  });
  return part;
}

// The model part the package's relationships name, or the usual one.
std::string root_part(const Archive& archive) {
  // Stays empty until the first relationship whose Type ends in "/3dmodel".
  std::string target;
  if (zip_name_locate(archive.zip.get(), "_rels/.rels", 0) >= 0)
    parse_entry(archive, "_rels/.rels", [&](std::string_view element, const Attributes& attrs) {
      const char* type = attribute(attrs, "Type");
      const char* to = attribute(attrs, "Target");
      if (element == "Relationship" && type && to && target.empty() && std::string_view(type).ends_with("/3dmodel"))
        target = entry_name(to);
    });
  return target.empty() ? "3D/3dmodel.model" : target;
}

// Reads the root part on construction and other parts the first time a reference names them,
// keeping each parsed part by its entry name.
class Flattener {
 public:
  Flattener(const Archive& archive, const std::string& root) : archive_(archive) {
    parts_.emplace(root, read_part(archive, root));
  }

  const ModelPart& part(const std::string& name) {
    auto it = parts_.find(name);
    // std::map keeps references valid across later insertions, so `place` can hold a part while
    // recursion reads more parts.
    if (it == parts_.end()) it = parts_.emplace(name, read_part(archive_, name)).first;
    return it->second;
  }

  void place(const std::string& part_name, const Reference& ref, const Transform& outer, int depth, ThreeMfModel& out) {
    // Depth grows by one per component level. Beyond kMaxDepth, a chain of references is taken as
    // a cycle.
    if (depth > kMaxDepth) broken(archive_.file, "components nested too deep (a cycle?)");
    const std::string name = ref.part.empty() ? part_name : ref.part;
    const ModelPart& holder = part(name);
    auto it = holder.objects.find(ref.object);
    if (it == holder.objects.end()) broken(archive_.file, "object " + std::to_string(ref.object) + " not in " + name);
    const Object& object = it->second;
    // A skipped object's components are skipped with it.
    if (!object.placeable) return;
    // The reference's own transform applies first, then the enclosing one. A component shifted by
    // (1, 0, 0) inside an item scaled by 10 puts its origin at (10, 0, 0).
    const Transform t = compose(ref.transform, outer);
    for (const Reference& component : object.components) place(name, component, t, depth + 1, out);
    // An object without triangles adds only what its components add, and it is not counted in
    // `objects`.
    if (object.triangles.empty()) return;
    Mesh& mesh = out.mesh;
    const std::size_t base = mesh.vertex_count(), count = object.vertices.size() / 3;
    // Mesh indices are 32-bit, so the combined vertex count must fit.
    if (base + count > UINT32_MAX) throw ActionError("MODEL_TOO_LARGE", "模型过大：顶点数超出可处理范围");
    mesh.positions.reserve(mesh.positions.size() + 3 * count);
    for (std::size_t v = 0; v < count; ++v) {
      const double* p = &object.vertices[3 * v];
      for (int c = 0; c < 3; ++c)
        mesh.positions.push_back(static_cast<float>(p[0] * t[c] + p[1] * t[3 + c] + p[2] * t[6 + c] + t[9 + c]));
    }
    // A mirroring transform reverses winding; swapping two corners keeps the faces oriented as
    // before.
    const bool mirrored = determinant(t) < 0;
    for (std::size_t f = 0; f + 2 < object.triangles.size(); f += 3) {
      std::uint32_t a = object.triangles[f], b = object.triangles[f + 1], c = object.triangles[f + 2];
      // Indices are checked against this object's own vertices before being offset by `base`.
      if (a >= count || b >= count || c >= count)
        broken(archive_.file, "triangle refers to a missing vertex in object " + std::to_string(ref.object));
      if (mirrored) std::swap(b, c);
      for (std::uint32_t v : {a, b, c}) mesh.indices.push_back(static_cast<std::uint32_t>(base + v));
    }
    ++out.objects;
  }

 private:
  const Archive& archive_;
  std::map<std::string, ModelPart> parts_;
};

// Nine significant digits are enough to bring any float back exactly.
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace

// Only the root part's build items are placed. Each of them counts as an item, even when its
// object is not placeable.
ThreeMfModel read_3mf(const fs::path& path) {
  Archive archive;
  archive.file = path;
  int error = 0;
  archive.zip.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
  // libzip's numeric error code is the only detail available here.
  if (!archive.zip) broken(path, "not a ZIP archive (libzip error " + std::to_string(error) + ")");
  const std::string root = root_part(archive);
  Flattener flattener(archive, root);
  const ModelPart& model = flattener.part(root);
  ThreeMfModel out;
  out.unit_to_mm = model.unit_to_mm;
  for (const Reference& item : model.build) {
    flattener.place(root, item, kIdentity, 0, out);
    ++out.items;
  }
  return out;
}

// The whole mesh becomes a single object in millimetres, placed once by the build without a
// transform.
void write_3mf(const Mesh& mesh, const fs::path& path) {
  std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      "<resources>\n<object id=\"1\" type=\"model\">\n<mesh>\n<vertices>\n";
  // A rough size estimate per coordinate and per index, to avoid regrowing the text.
  model.reserve(model.size() + mesh.positions.size() * 14 + mesh.indices.size() * 10);
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
    const Vec3 p = mesh.vertex(v);
    model +=
        "<vertex x=\"" + number_text(p[0]) + "\" y=\"" + number_text(p[1]) + "\" z=\"" + number_text(p[2]) + "\"/>\n";
  }
  model += "</vertices>\n<triangles>\n";
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    model += "<triangle v1=\"" + std::to_string(mesh.indices[3 * f]) + "\" v2=\"" +
             std::to_string(mesh.indices[3 * f + 1]) + "\" v3=\"" + std::to_string(mesh.indices[3 * f + 2]) + "\"/>\n";
  model += "</triangles>\n</mesh>\n</object>\n</resources>\n<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n";
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
      "</Types>\n";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
      "</Relationships>\n";

  // errno is taken before zip_strerror or zip_discard can change it.
  auto fail = [&](zip_t* zip) {
    const int observed = errno;
    std::string why = zip ? zip_strerror(zip) : "cannot create the archive";
    if (zip) zip_discard(zip);
    fail_write(path, storage_error(path, observed), "写出模型文件失败", why);
  };
  int error = 0;
  // ZIP_TRUNCATE replaces the contents of any file already at the path.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) fail(nullptr);
  for (const auto& [name, data] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                   {"_rels/.rels", &rels},
                                   {"3D/3dmodel.model", &model}}) {
    // With freep 0 libzip neither copies nor frees the strings. It reads them at zip_close, while
    // these locals still exist.
    zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
    if (!source) fail(zip);
    // When adding fails, the source still belongs to the caller and is freed here.
    if (zip_file_add(zip, name, source, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      fail(zip);
    }
  }
  // The entries are written only now. On failure the handle stays open, and `fail` discards it.
  if (zip_close(zip) != 0) fail(zip);
}

}  // namespace bridge
