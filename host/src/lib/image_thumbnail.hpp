#pragma once
// Thumbnails of the image library's local photos, made by the host so that the page never holds a
// photo's bytes or its full-size pixels.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace halvard {

struct ImageThumbnail {
  shell::Bytes data;  ///< the encoded thumbnail
  std::string type;   ///< "image/png" when a pixel is see-through, else "image/jpeg"
  int width = 0;      ///< the picture's natural size, upright (as a web view shows it)
  int height = 0;
  std::uint64_t file_size = 0;  ///< bytes of the file on disk
};

/// Decodes the image file at `path` straight to at most `max_side` pixels on its longer side (never
/// larger than the picture) and encodes that. Fails with a message when the file cannot be read or
/// is no picture this host decodes.
shell::Result<ImageThumbnail> read_image_thumbnail(const std::string& path, int max_side);

/// The command's answer: {data (base64), file_size, height, type, width}.
nlohmann::json to_json_value(const ImageThumbnail& thumbnail);

}  // namespace halvard
