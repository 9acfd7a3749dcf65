#pragma once
// Minisign (Ed25519) signatures: the vendor's public key and the verification of a signed file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace halvard::minisign {

using shell::Result;

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

/// Reads a public key from its text (the comment line and the key line, or the key line alone).
Result<PublicKey> parse_public_key(std::string_view text);

/// Reads a public key stored as the base64 form of its whole text, as the build settings hold it.
Result<PublicKey> parse_public_key_setting(std::string_view base64_text);

/// Checks `signature_text` (a ".minisig" text: untrusted comment, signature, trusted comment, global
/// signature) over the file's bytes against `key`. Accepts the legacy "Ed" form and the prehashed
/// "ED" form. The error text says why it was refused.
Result<void> verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file);

}  // namespace halvard::minisign
