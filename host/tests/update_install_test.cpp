// Installing update packages into a temporary install root: the swap, and every refusal leaving it unchanged.
#include "update/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/update_package.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = halvard::update;

using Entry = testsupport::PackageEntry;
using testsupport::version_folder;
using testsupport::write_package;

// Each test gets an install root named after the process id in the temp directory, with a package
// file and an "outside" folder beside it. SetUp builds version 0.1.0 with a relative `current`
// link to it, so every test starts from one installed version.
class UpdateInstall : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("corvela-install-" + std::to_string(::getpid()));
  fs::path package = root.string() + ".tar.gz";
  // Beside the root: where a package that escaped it would write.
  fs::path outside = root.string() + "-outside";
  void SetUp() override {
    // Leftovers from an earlier run that stopped before TearDown are removed first, so each test
    // starts from the same layout.
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::create_directories(outside);
    // The file "secret" is what an escaping package would overwrite or hard-link. The refusal test
    // checks its link count after every case.
    std::ofstream(outside / "secret") << "kept";
    fs::create_directories(root / "versions" / "0.1.0");
    std::ofstream(root / "versions" / "0.1.0" / "corvela") << "old";
    // The link target is relative text, so later checks compare read_symlink against "versions/…"
    // exactly rather than against an absolute path.
    fs::create_directory_symlink("versions/0.1.0", root / "current");
  }
  void TearDown() override {
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::remove(package);
  }
  // Lists every path under `folder` relative to it, descending into subfolders. The names are
  // sorted so that before/after comparisons do not depend on the order in which the directory is
  // read.
  static std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> listing() const { return listing(root); }
};

// Components compare as numbers: "0.10.0" is greater than "0.9.0", although it sorts lower as a
// string. Missing trailing components count as zero, so "1.0" equals "1.0.0" and "1.0.1" exceeds
// "1.0".
TEST(UpdateVersions, OrderNumerically) {
  EXPECT_GT(up::compare_versions("0.10.0", "0.9.0"), 0);
  EXPECT_LT(up::compare_versions("0.1.0", "0.2.0"), 0);
  EXPECT_EQ(up::compare_versions("1.0", "1.0.0"), 0);
  EXPECT_GT(up::compare_versions("1.0.1", "1.0"), 0);
}

TEST_F(UpdateInstall, SwapsCurrentAndKeepsThePreviousVersion) {
  // The top folder is named "corvela-0.2.0", not after the version, yet it installs as
  // versions/0.2.0.
  write_package(package, version_folder("corvela-0.2.0", "0.2.0"));
  auto result = up::install_package(root, package, "0.2.0");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.2.0"));
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.0" / "corvela"));
  EXPECT_TRUE(fs::exists(root / "current" / "binaries" / "glb_optimizer_bridge"));
  EXPECT_FALSE(fs::exists(root / "versions" / ".staging-0.2.0"));
  EXPECT_EQ(*up::current_version(root), "0.2.0");
  // A path reached through `current` leads back to the canonical install root.
  EXPECT_EQ(*up::install_root_of(root / "current" / "corvela"), fs::weakly_canonical(root));
}

// Every case must leave the same root listing, outside listing, `current` target and a single link
// to "secret". A case is judged by its exact refusal text, not only by its failure.
TEST_F(UpdateInstall, EachRefusalLeavesTheRootAndTheDiskUnchanged) {
  auto with = [](std::vector<Entry> base, Entry extra) {
    base.push_back(std::move(extra));
    return base;
  };
  auto good = version_folder("v", "0.2.0");
  std::vector<Entry> not_executable = good;
  // Clearing the execute bits of this entry must be refused with the missing-executable refusal.
  not_executable[1].perm = 0644;
  const std::string out = outside.string();  // absolute: "v/" + out holds "//"
  const std::string up_to_outside = "v/../../../" + outside.filename().string();
  // Dropping the leading slash and writing "v//" gives the same doubled-slash form. For example,
  // out "/t/o" becomes "v//t/o/first".
  std::vector<Entry> bad_first = {{"v//" + out.substr(1) + "/first", "x"}};
  // Here the bad entry comes before every good one, mirroring the "after good ones" case.
  for (const auto& e : good) bad_first.push_back(e);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string version;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"VERSION is not the offered version", version_folder("v", "0.3.0"), "0.2.0",
       "更新包版本与提供的版本不符，已拒绝安装"},
      {"a lower version", version_folder("v", "0.0.9"), "0.0.9", "更新包版本不高于当前版本，已拒绝安装"},
      {"the same version", version_folder("v", "0.1.0"), "0.1.0", "更新包版本不高于当前版本，已拒绝安装"},
      {"an absolute remainder after the top folder", with(good, {"v/" + out + "/file", "x"}), "0.2.0",
       "更新包含有不安全的路径，已拒绝安装"},
      {"a link at an absolute remainder", with(good, {"v/" + out + "/link", "", AE_IFLNK, 0777, "corvela"}), "0.2.0",
       "更新包含有不安全的路径，已拒绝安装"},
      {"an absolute remainder behind ./", with(good, {"./v/" + out + "/dotted", "x"}), "0.2.0",
       "更新包含有不安全的路径，已拒绝安装"},
      {"an absolute entry", with(good, {out + "/absolute", "x"}), "0.2.0", "更新包含有不安全的路径，已拒绝安装"},
      {"an entry with ..", with(good, {up_to_outside + "/dotdot", "x"}), "0.2.0", "更新包含有不安全的路径，已拒绝安装"},
      {"a top folder of ..", with(good, {"../" + outside.filename().string() + "/top", "x"}), "0.2.0",
       "更新包含有不安全的路径，已拒绝安装"},
      {"a second top folder", with(good, {"w/evil", "x"}), "0.2.0", "更新包含有不安全的路径，已拒绝安装"},
      {"a file in place of the top folder", {{"v", "x"}}, "0.2.0", "更新包含有不安全的路径，已拒绝安装"},
      {"a link outside", with(good, {"v/out", "", AE_IFLNK, 0777, "../../../" + outside.filename().string()}), "0.2.0",
       "更新包含有指向外部的链接，已拒绝安装"},
      {"an absolute link", with(good, {"v/abs", "", AE_IFLNK, 0777, out}), "0.2.0",
       "更新包含有指向外部的链接，已拒绝安装"},
      // Each link stays inside on paper, yet through the first the second resolves to the root's parent.
      {"a chain of links",
       with(with(good, {"v/a/b/up", "", AE_IFLNK, 0777, ".."}), {"v/a/b/up/out", "", AE_IFLNK, 0777, "../../.."}),
       "0.2.0", "更新包含有指向外部的链接，已拒绝安装"},
      {"a link through ..", with(good, {"v/binaries/self", "", AE_IFLNK, 0777, "../corvela"}), "0.2.0",
       "更新包含有指向外部的链接，已拒绝安装"},
      {"a hard link out", with(good, {"v/hard", "", AE_IFREG, 0644, "", out + "/secret"}), "0.2.0",
       "更新包含有不允许的文件类型，已拒绝安装"},
      {"a device", with(good, {"v/dev", "", AE_IFCHR, 0666}), "0.2.0", "更新包含有不允许的文件类型，已拒绝安装"},
      {"a bad entry after good ones", with(good, {"v//" + out.substr(1) + "/late", "x"}), "0.2.0",
       "更新包含有不安全的路径，已拒绝安装"},
      {"a bad entry before good ones", bad_first, "0.2.0", "更新包含有不安全的路径，已拒绝安装"},
      {"no executable corvela", not_executable, "0.2.0", "更新包中缺少可执行的 corvela，已拒绝安装"},
  };
  // Snapshots are taken once, so each case is also checked against damage left by earlier cases.
  const auto before = listing();
  const auto outside_before = listing(outside);
  for (const auto& c : cases) {
    write_package(package, c.entries);
    auto result = up::install_package(root, package, c.version);
    // A wrongful success shows up as "installed" in the mismatch message instead of as an error()
    // call on a success.
    EXPECT_EQ(result ? std::string("installed") : result.error(), c.refusal) << c.what;
    EXPECT_EQ(listing(), before) << c.what;
    EXPECT_EQ(listing(outside), outside_before) << c.what;
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.1.0")) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat((outside / "secret").c_str(), &st), 0) << c.what;
    // A link count of 1 means no hard link to "secret" was made, which the hard-link case tests.
    EXPECT_EQ(st.st_nlink, 1u) << c.what;
    // A refused install that had gone on would have reached the old version: undo it for the next case.
    if (result) {
      fs::remove_all(root / "versions" / "0.2.0");
      fs::remove(root / "current");
      fs::create_directory_symlink("versions/0.1.0", root / "current");
    }
    // Clears anything a case wrote outside while keeping "secret", so the next case starts from
    // the same state.
    for (const auto& e : fs::directory_iterator(outside))
      if (e.path().filename() != "secret") fs::remove_all(e.path());
  }
}

// The top folder is "./v", and the entries carry "//", "/./" and a trailing slash. They must land
// at the collapsed paths, with "docs" as a directory.
TEST_F(UpdateInstall, CollapsesDoubledSlashesAndDotsBelowTheTopFolder) {
  auto entries = version_folder("./v", "0.2.0");
  entries.push_back({"v/binaries//./notes.txt", "n"});
  entries.push_back({"v/./docs/", "", AE_IFDIR, 0755});
  write_package(package, entries);
  auto result = up::install_package(root, package, "0.2.0");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_regular_file(root / "versions" / "0.2.0" / "binaries" / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(root / "versions" / "0.2.0" / "docs"));
}

// After 0.2.0, 0.3.0 and 0.4.0 are installed in turn, only 0.3.0 and 0.4.0 are left. Each install
// keeps the new version and the one `current` pointed to before, and removes older ones.
TEST_F(UpdateInstall, KeepsTheNewVersionAndTheOneItReplaced) {
  for (const char* version : {"0.2.0", "0.3.0", "0.4.0"}) {
    write_package(package, version_folder("v", version));
    auto result = up::install_package(root, package, version);
    ASSERT_TRUE(result) << version << ": " << result.error();
  }
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(root / "versions")) versions.push_back(e.path().filename().string());
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"0.3.0", "0.4.0"}));
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.4.0"));
}

TEST_F(UpdateInstall, RefusesAProgramOutsideTheLayout) {
  // versions/ is not reached through `current`, so it is not in the layout and install_root_of
  // refuses it.
  auto elsewhere = up::install_root_of(root / "versions");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "此安装方式不支持自动更新");
}

}  // namespace
