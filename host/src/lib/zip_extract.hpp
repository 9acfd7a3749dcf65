#pragma once
// Unpacking a ZIP archive into a folder, refusing any entry or symbolic link that would lead out
// of that folder.
#include <filesystem>
#include <optional>
#include <string>

namespace halvard::zip {

struct ExtractFailure {
  enum class Stage {
    Open,     // the archive file cannot be opened
    Parse,    // it is not a readable ZIP archive
    Extract,  // an entry is refused or cannot be written
  };
  Stage stage;
  std::string message;
};

/// Extracts every entry below `dest` (which must exist), keeping the archive's folders and
/// replacing files of the same name. Symbolic links are made only when their target is a
/// relative path that never climbs ("..") and so stays inside the folder. Entries written before a
/// failure stay.
std::optional<ExtractFailure> extract_all(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace halvard::zip
