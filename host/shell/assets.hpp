#pragma once
// The user interface, built into the program as Brotli-compressed files keyed by URL path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;    ///< URL path, e.g. "/index.html"
  std::uint32_t offset;    ///< into the blob
  std::uint32_t size;      ///< compressed length
  std::uint32_t raw_size;  ///< served length
};

struct AssetTable {
  std::span<const AssetEntry> entries;  ///< sorted by key
  const std::uint8_t* blob = nullptr;
  /// "'sha256-<base64>'" of every script's served bytes.
  std::span<const std::string_view> script_digests;

  const AssetEntry* find(std::string_view key) const;
  /// The served bytes of an entry (decompressed); none when the data is corrupt.
  std::optional<std::string> read(const AssetEntry& entry) const;
};

struct ResolvedAsset {
  std::string key;  ///< the key that was found
  std::string bytes;
  std::string content_type;
  std::vector<std::string> fallbacks;  ///< keys tried after a miss, in order
};

/// Looks a URL path up with the fallback order: the key, key + ".html", key + "/index.html", and
/// finally "/index.html". None only when even the entry document is missing.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path);

/// Content type by the key's extension.
std::string content_type_for(std::string_view key);

/// The table generated from the UI build (linked in from the generated sources).
const AssetTable& embedded_assets();

}  // namespace shell
