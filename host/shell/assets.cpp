// Reading the embedded user interface: lookup, Brotli decoding, fallbacks and content types.
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

// lower_bound needs entries sorted ascending by key; only an exact key match is returned, never a
// neighbour.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::read(const AssetEntry& entry) const {
  // The buffer is sized to the recorded raw size, so output that would be longer makes the decoder
  // fail, and the check below also rejects output that comes out shorter.
  std::string out(entry.raw_size, '\0');
  size_t decoded = out.size();
  auto result =
      BrotliDecoderDecompress(entry.size, blob + entry.offset, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.raw_size) return std::nullopt;
  return out;
}

// Suffixes are matched case-sensitively, so ".HTML" falls through to application/octet-stream.
std::string content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".json")) return "application/json";
  if (ends(".md")) return "text/markdown; charset=utf-8";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".glb")) return "model/gltf-binary";
  if (ends(".stl")) return "model/stl";
  if (ends(".obj")) return "model/obj";
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  // An empty path is treated as "/", and a missing leading slash is added, since table keys start
  // with '/'.
  std::string key(path.empty() ? "/" : path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  ResolvedAsset out;
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html"; a path
  // ending in '/' gets no extra slash before "index.html".
  std::vector<std::string> candidates = {key, key + ".html", (key.back() == '/' ? key : key + "/") + "index.html",
                                         "/index.html"};
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Every candidate after the first is recorded as it is tried, including the one that matches,
    // so the caller can see which fallbacks were used.
    if (i > 0) out.fallbacks.push_back(candidates[i]);
    if (const AssetEntry* entry = table.find(candidates[i])) {
      auto bytes = table.read(*entry);
      // An entry that is found but fails to decode ends the lookup with nothing, rather than
      // moving on to later candidates.
      if (!bytes) return std::nullopt;
      out.key = candidates[i];
      out.bytes = std::move(*bytes);
      out.content_type = content_type_for(out.key);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace shell
