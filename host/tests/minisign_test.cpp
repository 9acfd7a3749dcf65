// Minisign verification against signatures made here with libsodium, in both forms and with faults.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/minisign_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace ms = halvard::minisign;

using testsupport::Signer;
// This is a reference to the support library's base64 encoder, used to build a key in its setting
// form.
const auto& b64 = testsupport::base64;

// These files are not removed automatically. The test that writes them removes them at its end.
fs::path write_temp(const std::string& name, const std::string& data) {
  auto p = fs::temp_directory_path() / ("corvela-minisign-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

// Only lines that end in a newline are collected, and text after the last newline is dropped. For
// "a\nb\nc\n" with index 2, change is applied to "c", and every line is written back with a
// trailing newline.
std::string replace_line(std::string text, int index, const std::function<std::string(std::string)>& change) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // Index is not checked, so it must be less than the number of complete lines.
  lines[index] = change(lines[index]);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, VerifiesAndRefuses) {
  const Signer vendor, stranger;
  const std::string data = "corvela 0.2.0 package bytes";
  const auto file = write_temp("pkg", data);
  auto key = ms::parse_public_key(vendor.public_text());
  ASSERT_TRUE(key) << key.error();

  // This is the stranger's key under an id of all nines, so the id check fails before any
  // signature check.
  Signer other_id = stranger;
  other_id.id = {9, 9, 9, 9, 9, 9, 9, 9};

  struct Case {
    const char* what;
    std::string signature;
    std::string refusal;  // empty: accepted
  };
  // This signs different bytes with the right key and id, so only the signature check can refuse
  // it.
  const std::string flipped_file_sig = [&] {
    auto s = vendor.sign(data + "!", false);
    return s;
  }();
  // An empty refusal means the signature must verify. The false and true arguments to sign select
  // the legacy and prehashed forms, per the case names. The altered-comment case appends to the
  // third line, index 2.
  std::vector<Case> cases = {
      {"legacy Ed", vendor.sign(data, false), ""},
      {"prehashed ED", vendor.sign(data, true), ""},
      {"signature of other bytes", flipped_file_sig, "签名校验失败：文件已被篡改或签名无效"},
      {"another key with the vendor's id",
       [&] {
         // The vendor's id with the stranger's key passes the id check, so the refusal must come
         // from the signature itself.
         Signer s = stranger;
         s.id = vendor.id;
         return s.sign(data, true);
       }(),
       "签名校验失败：文件已被篡改或签名无效"},
      {"another key id", other_id.sign(data, true), "签名不是由受信任的密钥生成"},
      {"altered trusted comment", replace_line(vendor.sign(data, true), 2, [](std::string l) { return l + "x"; }),
       "签名校验失败：可信注释已被修改"},
      {"garbage", "not a signature", "签名格式错误"},
      {"none", "", "签名格式错误"},
  };
  for (const auto& c : cases) {
    auto result = ms::verify_file(*key, c.signature, file);
    // Success maps to the empty string, so it compares directly with an empty refusal.
    const std::string outcome = result ? std::string() : result.error();
    EXPECT_EQ(outcome, c.refusal) << c.what;
  }

  // A flipped byte in the file itself.
  const auto tampered = write_temp("tampered", "corvela 0.2.0 package bytez");
  // The signature is valid for the original bytes but is checked against a file whose last byte
  // differs.
  EXPECT_FALSE(ms::verify_file(*key, vendor.sign(data, true), tampered));
  fs::remove(file);
  fs::remove(tampered);
}

TEST(Minisign, ReadsTheKeyInItsSettingForm) {
  const Signer vendor;
  const std::string text = vendor.public_text();
  std::vector<unsigned char> bytes(text.begin(), text.end());
  // The setting form is the base64 of the whole public key text.
  auto key = ms::parse_public_key_setting(b64(bytes));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(std::vector<unsigned char>(key->key.begin(), key->key.end()),
            std::vector<unsigned char>(vendor.pk, vendor.pk + 32));
  // The first input is not valid base64. The second has a key line far too short to hold a key.
  EXPECT_FALSE(ms::parse_public_key_setting("####"));
  EXPECT_FALSE(ms::parse_public_key("untrusted comment: x\nAAAA\n"));
}

}  // namespace

namespace {

// The cloud double signs its update packages in JavaScript; the host must accept exactly those.
TEST(Minisign, AcceptsTheDoublesSignaturesAndItsKeyFile) {
  const fs::path dir = fs::temp_directory_path() / ("corvela-double-key-" + std::to_string(::getpid()));
  // This clears files left by an earlier run with the same pid before the script writes the key
  // and package.
  fs::remove_all(dir);
  // The script imports the double's update route and minisign library. It writes the package bytes
  // to pkg and their signature, with the trusted comment "timestamp:1", to pkg.minisig.
  const std::string script = std::string("import('") + CORVELA_SOURCE_DIR +
                             "/testing/cloud/routes/update.mjs').then(async (m) => {"
                             "const { loadOrMakeKey, signText } = await import('" +
                             CORVELA_SOURCE_DIR +
                             "/testing/cloud/lib/minisign.mjs');"
                             "const fs = await import('node:fs');"
                             "const key = loadOrMakeKey('" +
                             dir.string() +
                             "'); const bytes = m.standInPackage('0.2.0');"
                             "fs.writeFileSync('" +
                             (dir / "pkg").string() +
                             "', bytes);"
                             "fs.writeFileSync('" +
                             (dir / "pkg.minisig").string() + "', signText(key, bytes, 'timestamp:1'));})";
  // This needs node on the PATH. Any nonzero exit from the script fails the test before the files
  // are read.
  ASSERT_EQ(std::system(("node -e \"" + script + "\"").c_str()), 0);
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto key = ms::parse_public_key(read(dir / "minisign.pub"));
  ASSERT_TRUE(key) << key.error();
  auto ok = ms::verify_file(*key, read(dir / "pkg.minisig"), dir / "pkg");
  EXPECT_TRUE(ok) << ok.error();
  fs::remove_all(dir);
}

}  // namespace
