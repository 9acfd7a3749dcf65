// The page's file pickers: which files an input's `accept` admits.
#include "file_chooser.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace shell {

namespace {

// Lower-case extensions without the dot for each known MIME type; the keys are matched against
// items that are already trimmed and lower-cased.
const std::map<std::string, std::vector<std::string>> kExtensionsOf = {
    {"image/*", {"png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"}},
    {"image/png", {"png"}},
    {"image/jpeg", {"jpg", "jpeg"}},
    {"image/webp", {"webp"}},
    {"image/bmp", {"bmp"}},
    {"image/gif", {"gif"}},
    {"image/tiff", {"tif", "tiff"}},
    {"model/stl", {"stl"}},
    {"model/obj", {"obj"}},
    {"model/gltf-binary", {"glb"}},
    {"model/gltf+json", {"gltf"}},
    {"model/3mf", {"3mf"}},
};

std::string trimmed_lower(std::string s) {
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), [](unsigned char c) { return !std::isspace(c); }));
  // base() of the reverse iterator points just past the last non-space character, so this erase
  // strips the trailing whitespace.
  s.erase(std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return !std::isspace(c); }).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::vector<FileFilter> filters_for_accept(const std::vector<std::string>& accept) {
  std::vector<std::string> extensions;
  bool only_images = true;
  for (const auto& raw : accept) {
    std::string item = trimmed_lower(raw);
    std::vector<std::string> found;
    // size() > 1 keeps a lone "." out; it falls through to the unknown case.
    if (item.size() > 1 && item[0] == '.') {
      found.push_back(item.substr(1));
    } else if (auto known = kExtensionsOf.find(item); known != kExtensionsOf.end()) {
      found = known->second;
    } else {
      // Unknown items add nothing and leave only_images as it was.
      continue;
    }
    if (!item.starts_with("image/")) only_images = false;
    for (auto& ext : found)
      if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) extensions.push_back(ext);
  }
  if (extensions.empty()) return {};
  // E.g. {" .STL", "image/png"} gives ["stl", "png"] with only_images false, so the general label;
  // the second filter, "*", lets the user show every file.
  return {{only_images ? "图片文件" : "支持的文件", extensions}, {"所有文件", {"*"}}};
}

}  // namespace shell
