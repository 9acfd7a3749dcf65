// The GLB container: a JSON chunk describing the accessors and a binary chunk holding the
// positions followed by the indices.
#include "geometry/glb.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace bridge {
namespace {

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr int kFloat = 5126, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr int kTriangles = 4;

nlohmann::json describe(const std::vector<float>& positions, std::size_t index_count) {
  using nlohmann::json;
  std::array<float, 3> lo, hi;
  lo.fill(std::numeric_limits<float>::max());
  hi.fill(std::numeric_limits<float>::lowest());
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
      {"asset", {{"version", "2.0"}, {"generator", "glb_optimizer_bridge"}}},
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

}  // namespace

void write_glb(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices, const fs::path& path) {
  const std::size_t positions_bytes = positions.size() * sizeof(float);
  const std::size_t indices_bytes = indices.size() * sizeof(std::uint32_t);
  std::string json = describe(positions, indices.size()).dump();
  json.resize((json.size() + 3) / 4 * 4, ' ');  // chunks are 4-byte aligned; JSON pads with spaces
  // Positions are 12 bytes per vertex and indices 4 bytes each: the binary chunk needs no padding.
  const std::size_t bin_bytes = positions_bytes + indices_bytes;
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
