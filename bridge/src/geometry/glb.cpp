// The GLB container: a JSON chunk describing the accessors and a binary chunk holding the
// positions followed by the indices.
#include "geometry/glb.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace bridge {
namespace {

// The GLB header's magic word and the two chunk types, each held as a 32-bit word; u32_at reads
// them and put_u32 writes them in the host's byte order.
constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
// glTF's enumerated codes: the component types for float data and 32-bit unsigned indices, the
// buffer-view targets for vertex and index data, and the triangle-list primitive mode.
constexpr int kFloat = 5126, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr int kTriangles = 4;

// Builds the JSON for one buffer that holds all positions and then all indices. Buffer view 0
// covers the positions from offset 0 and view 1 starts right after them. Accessor 0 reads
// positions.size() / 3 VEC3 floats and carries the per-axis min and max that glTF requires for
// POSITION. Accessor 1 reads index_count scalar indices. The asset is marked "m", matching the
// metre frame that write_glb expects.
nlohmann::json describe(const std::vector<float>& positions, std::size_t index_count) {
  using nlohmann::json;
  std::array<float, 3> lo, hi;
  lo.fill(std::numeric_limits<float>::max());
  hi.fill(std::numeric_limits<float>::lowest());
  // Element i belongs to axis i % 3, so one pass over the flat array gives each axis's bounds: for
  // positions {1,5,2, 3,0,4}, lo ends at {1,0,2} and hi at {3,5,4}.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], positions[i]);
    hi[i % 3] = std::max(hi[i % 3], positions[i]);
  }
  const std::size_t positions_bytes = positions.size() * sizeof(float);
  const std::size_t indices_bytes = index_count * sizeof(std::uint32_t);
  json accessors = json::array();
  accessors.push_back({{"bufferView", 0},
                       {"componentType", kFloat},
                       {"count", positions.size() / 3},
                       {"type", "VEC3"},
                       {"min", lo},
                       {"max", hi}});
  accessors.push_back({{"bufferView", 1}, {"componentType", kUnsignedInt}, {"count", index_count}, {"type", "SCALAR"}});
  return {
      {"asset", {{"version", "2.0"}, {"generator", "glb_optimizer_bridge"}, {"extras", {{"unit", "m"}}}}},
      {"scene", 0},
      {"scenes", json::array({{{"nodes", {0}}}})},
      {"nodes", json::array({{{"name", "model"}, {"mesh", 0}}})},
      {"meshes",
       json::array(
           {{{"name", "model"},
             {"primitives",
              json::array(
                  {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"material", 0}, {"mode", kTriangles}}})}}})},
      {"materials",
       json::array({{{"name", "default"},
                     {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.8, 0.8, 1.0}}, {"metallicFactor", 0.0}}}}})},
      {"accessors", accessors},
      {"bufferViews",
       json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions_bytes}, {"target", kArrayBuffer}},
                    {{"buffer", 0},
                     {"byteOffset", positions_bytes},
                     {"byteLength", indices_bytes},
                     {"target", kElementArrayBuffer}}})},
      {"buffers", json::array({{{"byteLength", positions_bytes + indices_bytes}}})},
  };
}

// Millimetres per unit for each name the mark may hold; both gltf_unit_name and
// gltf_marked_unit_mm look names up in this one table.
constexpr std::pair<const char*, double> kUnits[] = {{"mm", 1}, {"cm", 10}, {"m", 1000}, {"inch", 25.4}};

// Reads the four bytes at `at` as one word; the caller makes sure that at + 4 fits inside `bytes`.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A missing or unreadable file gives an empty string, which the callers then treat as a file that
// holds no JSON.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 20 bytes is the 12-byte header plus the first chunk's 8-byte header, so every field that
// json_span reads lies inside the string.
bool is_glb(const std::string& bytes) { return bytes.size() >= 20 && u32_at(bytes, 0) == kMagic; }

// The JSON text of a glTF file: the whole of a .gltf, the first chunk of a GLB. Its offset and
// length in `bytes`.
std::pair<std::size_t, std::size_t> json_span(const std::string& bytes) {
  // The header holds the magic, the version and the total length; the first chunk's length sits at
  // 12, its type at 16 and its data from 20. A first chunk that is not JSON, or that runs past the
  // end, gives an empty span, which parses to nothing.
  if (!is_glb(bytes)) return {0, bytes.size()};
  const std::size_t length = u32_at(bytes, 12);
  if (u32_at(bytes, 16) != kJsonChunk || 20 + length > bytes.size()) return {0, 0};
  return {20, length};
}

}  // namespace

// The match is relative, within one part in a billion of the table's value, so 25.4 gives "inch"
// while 2.54 or 0 gives the empty string.
std::string gltf_unit_name(double unit_to_mm) {
  for (const auto& [name, mm] : kUnits)
    if (std::abs(unit_to_mm - mm) < 1e-9 * mm) return name;
  return {};
}

std::optional<double> gltf_marked_unit_mm(const fs::path& gltf) {
  const std::string bytes = read_file(gltf);
  const auto [at, length] = json_span(bytes);
  // With exceptions off, the parse yields a discarded value on bad text, which is not an object;
  // so every malformed, empty or missing file ends in nullopt below.
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin() + at, bytes.begin() + at + length, nullptr, false);
  if (!doc.is_object() || !doc.contains("asset") || !doc["asset"].is_object()) return std::nullopt;
  const nlohmann::json& asset = doc["asset"];
  if (!asset.contains("extras") || !asset["extras"].is_object()) return std::nullopt;
  const auto unit = asset["extras"].find("unit");
  if (unit == asset["extras"].end() || !unit->is_string()) return std::nullopt;
  // Only a name listed in kUnits counts; a name such as "ft" or "MM" gives nullopt.
  for (const auto& [name, mm] : kUnits)
    if (*unit == name) return mm;
  return std::nullopt;
}

void mark_gltf_unit(const fs::path& gltf, const std::string& unit) {
  const std::string bytes = read_file(gltf);
  const auto [at, length] = json_span(bytes);
  nlohmann::json doc = nlohmann::json::parse(bytes.begin() + at, bytes.begin() + at + length, nullptr, false);
  if (!doc.is_object()) fail_write(gltf, 0, "写出模型文件失败", "the glTF written has no JSON document");
  // On a JSON object, operator[] creates "asset" and "extras" when they are absent, and it
  // replaces any earlier unit.
  doc["asset"]["extras"]["unit"] = unit;
  std::string text = doc.dump();
  std::string out;
  if (is_glb(bytes)) {
    // Pads the JSON to a multiple of 4 with spaces, because chunks are 4-byte aligned: 41 bytes
    // become 44.
    text.resize((text.size() + 3) / 4 * 4, ' ');
    const std::size_t rest = 20 + length;  // the chunks after the JSON, as they were
    // The header and the JSON chunk header take 20 bytes. After them come the padded JSON and
    // every byte that followed the old JSON chunk, copied unchanged, so the binary chunk keeps its
    // contents.
    const std::size_t total = 20 + text.size() + (bytes.size() - rest);
    if (total > std::numeric_limits<std::uint32_t>::max())
      throw ActionError("OUTPUT_NOT_WRITABLE", "模型过大，无法写出 GLB：" + path_text(output_of(gltf)));
    auto put_u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put_u32(kMagic);
    put_u32(2);
    put_u32(static_cast<std::uint32_t>(total));
    put_u32(static_cast<std::uint32_t>(text.size()));
    put_u32(kJsonChunk);
    out += text;
    out.append(bytes, rest, std::string::npos);
  } else {
    // A plain .gltf file is its JSON text alone, written back whole and without padding.
    out = std::move(text);
  }
  OutputFile file(gltf);
  file.write(out.data(), out.size());
  file.close();
}

// Writes, in order, the 12-byte header (magic, version 2, total length), the JSON chunk and then
// the binary chunk. The binary chunk holds all positions first and then all indices, matching the
// byte offsets that describe() declares.
void write_glb(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices, const fs::path& path) {
  const std::size_t positions_bytes = positions.size() * sizeof(float);
  const std::size_t indices_bytes = indices.size() * sizeof(std::uint32_t);
  std::string json = describe(positions, indices.size()).dump();
  json.resize((json.size() + 3) / 4 * 4, ' ');  // chunks are 4-byte aligned; JSON pads with spaces
  // Positions are 12 bytes per vertex and indices 4 bytes each: the binary chunk needs no padding.
  const std::size_t bin_bytes = positions_bytes + indices_bytes;
  // For example, 4 vertices and 2 faces give 48 bytes of positions and 24 of indices, so bin_bytes
  // is 72. With 1000 bytes of padded JSON the total is 12 + 8 + 1000 + 8 + 72 = 1100.
  const std::size_t total = 12 + 8 + json.size() + 8 + bin_bytes;
  if (total > std::numeric_limits<std::uint32_t>::max())
    throw ActionError("OUTPUT_NOT_WRITABLE", "模型过大，无法写出 GLB：" + path_text(output_of(path)));

  OutputFile out(path);
  auto put_u32 = [&](std::uint32_t v) { return out.write(&v, 4); };
  bool ok = put_u32(kMagic) && put_u32(2) && put_u32(static_cast<std::uint32_t>(total));
  ok = ok && put_u32(static_cast<std::uint32_t>(json.size())) && put_u32(kJsonChunk) &&
       out.write(json.data(), json.size());
  ok = ok && put_u32(static_cast<std::uint32_t>(bin_bytes)) && put_u32(kBinChunk) &&
       out.write(positions.data(), positions_bytes) && out.write(indices.data(), indices_bytes);
  out.close();
}

}  // namespace bridge
