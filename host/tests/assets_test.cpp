// The embedded asset table, its fallbacks and content types, and the content-security policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app_context.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace {

// Builds a table in memory the way the build step does.
struct MemoryTable {
  // Owns the key strings that each entry's key view points into.
  std::vector<std::string> keys;
  std::vector<shell::AssetEntry> entries;
  // All compressed files back to back; each entry records its offset and length within it.
  std::string blob;
  std::vector<std::string> digest_text;
  // Left empty, so these tables carry no script digests.
  std::vector<std::string_view> digests;
  shell::AssetTable table;

  using Files = std::vector<std::pair<std::string, std::string>>;
  explicit MemoryTable(Files files) {
    // Entries end up in key order, as the build step writes them.
    std::sort(files.begin(), files.end());
    keys.reserve(files.size());
    for (auto& [key, raw] : files) {
      // The output buffer is Brotli's worst-case size plus slack. `size` goes in as the buffer
      // length and comes back as the compressed length.
      std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
      size_t size = packed.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      keys.push_back(key);
      // The key is filled in later; then come the offset into the blob, the compressed size and
      // the original size.
      entries.push_back({std::string_view(), static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(size),
                         static_cast<uint32_t>(raw.size())});
      blob.append(packed.data(), size);
    }
    // The views are taken only after every key is stored, so no later growth of `keys` can move
    // the strings they point at.
    for (size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i];
    table = {entries, reinterpret_cast<const uint8_t*>(blob.data()), digests};
  }
};

TEST(AssetTable, RoundTripsEveryFile) {
  std::string big(200000, 'x');
  // Every seventh byte becomes a letter, so the 200000-byte file is large and not uniform.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  MemoryTable m(MemoryTable::Files{{"/index.html", "<!doctype html><title>t</title>"},
                                   {"/assets/index-abc.js", "console.log(1)"},
                                   {"/assets/big.bin", big},
                                   {"/legal/01_user_agreement.md", "# 用户协议\n"}});
  for (const auto& [key, expected] :
       std::vector<std::pair<std::string, std::string>>{{"/index.html", "<!doctype html><title>t</title>"},
                                                        {"/assets/big.bin", big},
                                                        {"/legal/01_user_agreement.md", "# 用户协议\n"}}) {
    auto resolved = shell::resolve_asset(m.table, key);
    ASSERT_TRUE(resolved) << key;
    EXPECT_EQ(resolved->bytes, expected) << key;
    // An exact key is served without any fallback.
    EXPECT_TRUE(resolved->fallbacks.empty()) << key;
  }
}

struct FallbackCase {
  const char* path;
  const char* served_key;
};

class AssetFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(AssetFallback, TriesHtmlThenIndexThenTheEntryDocument) {
  MemoryTable m(MemoryTable::Files{
      {"/index.html", "root"}, {"/about.html", "about"}, {"/docs/index.html", "docs"}, {"/assets/a.js", "js"}});
  auto resolved = shell::resolve_asset(m.table, GetParam().path);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->key, GetParam().served_key);
}

// The lookup tries the exact key, then key + ".html", then key + "/index.html", and finally
// "/index.html". Matching is case-sensitive, so "/ASSETS/A.JS" falls through to the entry
// document. Any unknown path, "" included, gets "/index.html".
INSTANTIATE_TEST_SUITE_P(Lookup, AssetFallback,
                         ::testing::Values(FallbackCase{"/assets/a.js", "/assets/a.js"},
                                           FallbackCase{"/about", "/about.html"},
                                           FallbackCase{"/docs", "/docs/index.html"},
                                           FallbackCase{"/docs/", "/docs/index.html"}, FallbackCase{"/", "/index.html"},
                                           FallbackCase{"", "/index.html"}, FallbackCase{"/favicon.svg", "/index.html"},
                                           FallbackCase{"/ASSETS/A.JS", "/index.html"},
                                           FallbackCase{"/missing/deep/path.js", "/index.html"}));

TEST(AssetTable, CorruptDataIsNotServed) {
  MemoryTable m(MemoryTable::Files{{"/index.html", "root document"}});
  // Damaging the first compressed bytes must make the lookup return nothing rather than wrong
  // bytes.
  m.blob[0] ^= 0x5a;
  m.blob[1] ^= 0x5a;
  EXPECT_FALSE(shell::resolve_asset(m.table, "/index.html"));
}

TEST(AssetTable, ContentTypes) {
  // The type follows the extension; text types carry "charset=utf-8".
  EXPECT_EQ(shell::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/assets/index-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/assets/index-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/assets/logo.png"), "image/png");
  EXPECT_EQ(shell::content_type_for("/legal/03_disclaimer.md"), "text/markdown; charset=utf-8");
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheApiOrigin) {
  auto csp = halvard::content_security_policy("https://api.example.test", false);
  std::vector<std::string> names;
  std::stringstream s(csp);
  // Splits the policy at ';' and keeps each directive's first word, to check their order.
  for (std::string d; std::getline(s, d, ';');) {
    // Skips the space that follows each ';'.
    auto start = d.find_first_not_of(' ');
    names.push_back(d.substr(start, d.find(' ', start) - start));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "style-src", "script-src", "connect-src",
                                             "worker-src"}));
  EXPECT_NE(csp.find("default-src 'self'; img-src 'self' asset: "), std::string::npos);
  EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' "
                     "blob: data: http://localhost:* "),
            std::string::npos);
  // The API origin comes after the local development origins in connect-src.
  EXPECT_NE(csp.find("connect-src 'self' blob: data: http://localhost:* http://192.168.1.100:* "
                     "https://api.example.test "),
            std::string::npos);
  // With the second argument true, script-src allows 'unsafe-eval'.
  EXPECT_NE(halvard::content_security_policy("https://api.example.test", true).find("script-src 'self' 'unsafe-eval'"),
            std::string::npos);
  EXPECT_TRUE(csp.ends_with("; worker-src 'self' blob:"));
}

TEST(ContentSecurityPolicy, TheFileHostMayBeShownAndReadButNothingElseChanges) {
  auto with_files = halvard::content_security_policy("https://api.example.test", false, "http://127.0.0.1:8788");
  // Cuts out one directive, from its "; name " up to the next ';'. This works for every directive
  // but the first.
  auto directive = [&](const std::string& name) {
    auto at = with_files.find("; " + name + " ");
    return with_files.substr(at, with_files.find(';', at + 2) - at);
  };
  EXPECT_NE(directive("img-src").find(" http://127.0.0.1:8788"), std::string::npos);
  EXPECT_NE(directive("connect-src").find(" http://127.0.0.1:8788"), std::string::npos);
  // The file host is added only to img-src and connect-src, never to script-src.
  EXPECT_EQ(directive("script-src").find("8788"), std::string::npos);
  EXPECT_EQ(halvard::content_security_policy("https://api.example.test", false).find("8788"), std::string::npos);
}

TEST(ContentSecurityPolicy, ScriptDigestsJoinScriptSrc) {
  std::vector<std::string_view> digests = {"'sha256-AAA='", "'sha256-BBB='"};
  shell::AssetTable table{{}, nullptr, digests};
  auto csp = shell::csp_with_digests("default-src 'self'; script-src 'self'; connect-src 'self'", table);
  // The table's digests are appended to script-src in table order, and the other directives are
  // unchanged.
  EXPECT_EQ(csp, "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self'");
}

// Standard base64 of the SHA-256 digest, the form a CSP 'sha256-…' source takes.
std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  // A 32-byte digest encodes to 44 characters, within the 64 reserved. EVP_EncodeBlock returns
  // that length without the terminating NUL, so resize trims exactly.
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len)));
  return out;
}

// The build's own table: every script's served bytes hash to a digest of the policy.
TEST(EmbeddedAssets, EveryScriptMatchesItsDigest) {
  const auto& table = shell::embedded_assets();
  ASSERT_TRUE(table.find("/index.html")) << "the entry document is embedded";
  std::set<std::string> digests(table.script_digests.begin(), table.script_digests.end());
  int scripts = 0;
  for (const auto& entry : table.entries) {
    if (!entry.key.ends_with(".js")) continue;
    ++scripts;
    auto bytes = table.read(entry);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_TRUE(digests.count("'sha256-" + sha256_base64(*bytes) + "'")) << entry.key;
    std::string changed = *bytes + " ";
    // One added byte changes the hash, so a digest matches only the exact served bytes.
    EXPECT_FALSE(digests.count("'sha256-" + sha256_base64(changed) + "'")) << entry.key;
  }
  EXPECT_GT(scripts, 0);
  auto policy = shell::csp_with_digests(halvard::content_security_policy("https://api.example.test", false), table);
  for (const auto& d : digests) {
    // Empty digests are skipped, since find("") would always succeed.
    if (!d.empty()) {
      EXPECT_NE(policy.find(d), std::string::npos) << d;
    }
  }
}

}  // namespace
