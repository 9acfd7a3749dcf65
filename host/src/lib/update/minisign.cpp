// Minisign verification with libsodium: the key id must match, the signature must cover the file
// (directly or through its BLAKE2b-512 hash) and the global signature must cover the trusted comment.
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace halvard::minisign {

using shell::error;

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on LF, drops a CR before it, and removes trailing empty lines. Blank lines in the middle
// are kept and so change the line count the callers check.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Sizing the buffer to the base64 length is always enough, since decoding shrinks the data; it is
// then cut to the decoded length. No ignore set is passed, so whitespace fails.
bool decode(std::string_view b64, std::vector<unsigned char>& out) {
  out.assign(b64.size(), 0);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

// libsodium is initialised once, on first use. A failed init is remembered, and every later verify
// fails with it.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // With exactly two lines, the untrusted comment line is dropped, leaving only the base64 line.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  std::vector<unsigned char> raw;
  // The 42 bytes are 'E','d', an 8-byte key id and a 32-byte public key.
  if (lines.size() != 1 || !decode(lines[0], raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    return error("更新公钥格式错误");
  PublicKey key;
  std::memcpy(key.id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

// The setting holds the whole key file text base64-encoded once more.
Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
  std::vector<unsigned char> text;
  if (!decode(base64_text, text)) return error("更新公钥格式错误");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<void> verify_file(const PublicKey& key, std::string_view signature_text, const std::filesystem::path& file) {
  if (!ready()) return error("签名校验组件初始化失败");
  auto lines = lines_of(signature_text);
  std::vector<unsigned char> sig, global;
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted) ||
      !decode(lines[1], sig) || sig.size() != 74 || !decode(lines[3], global) || global.size() != 64)
    return error("签名格式错误");
  // 'ED' means the BLAKE2b-512 hash of the file was signed, and 'Ed' means the raw bytes were.
  // Bytes 2..9 are the key id and bytes 10..73 the 64-byte signature.
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) return error("不支持的签名算法");
  if (std::memcmp(sig.data() + 2, key.id.data(), 8) != 0) return error("签名不是由受信任的密钥生成");

  std::ifstream in(file, std::ios::binary);
  if (!in) return error("无法读取待校验的文件");
  std::vector<unsigned char> message;
  if (prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()), static_cast<size_t>(in.gcount()));
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // Without prehashing, the whole file is read into memory.
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (crypto_sign_verify_detached(sig.data() + 10, message.data(), message.size(), key.key.data()) != 0)
    return error("签名校验失败：文件已被篡改或签名无效");

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text, without its
  // prefix.
  std::vector<unsigned char> covered(sig.begin() + 10, sig.end());
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), covered.data(), covered.size(), key.key.data()) != 0)
    return error("签名校验失败：可信注释已被修改");
  return {};
}

}  // namespace halvard::minisign
