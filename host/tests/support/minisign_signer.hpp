#pragma once
// A throwaway minisign key pair for tests: its public key text and ".minisig" texts in both forms.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::vector<unsigned char> id = {1, 2, 3, 4, 5, 6, 7, 8};
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  /// The pair of an unencrypted minisign secret key file (as `minisign -G -W` writes it), such as
  /// the one a test build makes for its update key.
  static Signer from_key_file(const std::filesystem::path& file) {
    Signer s;
    std::ifstream in(file);
    std::string comment, line;
    std::getline(in, comment);
    std::getline(in, line);
    std::vector<unsigned char> raw(line.size());
    size_t len = 0;
    EXPECT_EQ(sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0)
        << file;
    raw.resize(len);
    // signature algorithm, kdf algorithm, checksum algorithm, kdf salt, kdf limits; then key id and secret key
    constexpr size_t kKeynum = 2 + 2 + 2 + 32 + 16;
    EXPECT_GE(raw.size(), kKeynum + 8 + 32) << file;
    if (raw.size() < kKeynum + 8 + 32) return s;
    s.id.assign(raw.begin() + kKeynum, raw.begin() + kKeynum + 8);
    crypto_sign_seed_keypair(s.pk, s.sk, raw.data() + kKeynum + 8);
    return s;
  }
  std::string public_text() const {
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk, pk + 32);
    return "untrusted comment: minisign public key 0807060504030201\n" + base64(raw) + "\n";
  }
  /// The key as the build settings hold it: base64 of its whole text.
  std::string public_setting() const {
    const std::string text = public_text();
    return base64(std::vector<unsigned char>(text.begin(), text.end()));
  }
  std::string sign(const std::string& data, bool prehash, const std::string& comment = "timestamp:1 file:pkg") const {
    std::vector<unsigned char> message(data.begin(), data.end());
    if (prehash) {
      message.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
    }
    std::vector<unsigned char> sig = {'E', prehash ? static_cast<unsigned char>('D') : static_cast<unsigned char>('d')};
    sig.insert(sig.end(), id.begin(), id.end());
    unsigned char s[64];
    crypto_sign_detached(s, nullptr, message.data(), message.size(), sk);
    sig.insert(sig.end(), s, s + 64);
    std::vector<unsigned char> covered(s, s + 64);
    covered.insert(covered.end(), comment.begin(), comment.end());
    std::vector<unsigned char> global(64);
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), sk);
    return "untrusted comment: signature\n" + base64(sig) + "\ntrusted comment: " + comment + "\n" + base64(global) +
           "\n";
  }
};

}  // namespace testsupport
