#pragma once
// Update packages for tests: a gzip tar of the entries given, as the update server would deliver it.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct PackageEntry {
  std::string path;
  std::string data;  // file contents; ignored for other kinds
  mode_t type = AE_IFREG;
  int perm = 0644;
  std::string link;      // symlink target
  std::string hardlink;  // hard link target
};

inline void write_package(const std::filesystem::path& out, const std::vector<PackageEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

/// One version folder as the layout holds it: the program, the bridge and VERSION.
inline std::vector<PackageEntry> version_folder(const std::string& folder, const std::string& version) {
  return {{folder + "/", "", AE_IFDIR, 0755},
          {folder + "/corvela", "#!/bin/sh\necho started\n", AE_IFREG, 0755},
          {folder + "/binaries/", "", AE_IFDIR, 0755},
          {folder + "/binaries/glb_optimizer_bridge", "bridge", AE_IFREG, 0755},
          {folder + "/VERSION", version + "\n"}};
}

}  // namespace testsupport
