// Library thumbnails decoded at reduced size. The file streams through GdkPixbuf's loader in small
// pieces, and the loader is told the thumbnail's size before any pixel is decoded: JPEG then decodes
// only a half, a quarter or an eighth of the pixels (DCT scaling), other formats are scaled as soon
// as they are decoded. Neither the file's bytes nor a photo's full-size pixels stay behind.
#include "image_thumbnail.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "shell/gobject_ptr.hpp"
#include "shell/unique_fd.hpp"

namespace halvard {

using shell::Bytes;
using shell::error;
using shell::GErrorPtr;
using shell::Result;

namespace {

// The picture's stored size, as its header gives it, and the size to decode it at.
struct Sizing {
  int max_side;
  int width = 0;
  int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& sizing = *static_cast<Sizing*>(data);
  sizing.width = width;
  sizing.height = height;
  const int longer = std::max(width, height);
  if (longer <= sizing.max_side) return;
  const double scale = static_cast<double>(sizing.max_side) / longer;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                             std::max(1, static_cast<int>(std::lround(height * scale))));
}

// JPEG has no alpha: a picture with any see-through pixel (a removed background) stays PNG.
bool has_see_through_pixel(GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) return false;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      if (row[x * channels + 3] < 255) return true;
  }
  return false;
}

// EXIF orientations 5 to 8 turn the picture a quarter: its upright width is the stored height.
bool turned_a_quarter(GdkPixbuf* pixbuf) {
  const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  const int value = orientation ? std::atoi(orientation) : 1;
  return value >= 5 && value <= 8;
}

std::string not_a_picture(const std::string& path, const GErrorPtr& err) {
  return "not a picture this host decodes: " + path + (err ? std::string(": ") + err->message : std::string());
}

}  // namespace

Result<ImageThumbnail> read_image_thumbnail(const std::string& path, int max_side) {
  shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return error("failed to open file at path " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return error("failed to read file at path " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return error("failed to read file at path " + path + ": " + std::strerror(EISDIR));

  auto loader = shell::adopt(gdk_pixbuf_loader_new());
  Sizing sizing{std::max(1, max_side)};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
  GErrorPtr err;
  bool fed = true;
  guchar piece[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int read_error = errno;
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      return error("failed to read file at path " + path + ": " + std::strerror(read_error));
    }
    if (n == 0) break;
    if (!gdk_pixbuf_loader_write(loader.get(), piece, static_cast<gsize>(n), shell::out_ptr(err))) {
      fed = false;
      break;
    }
  }
  // The loader must be closed even after a failed write; its own complaint then adds nothing.
  GErrorPtr close_err;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), shell::out_ptr(close_err));
  if (fed && !closed) err = std::move(close_err);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!fed || !closed || !decoded) return error(not_a_picture(path, err));

  auto upright = shell::adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!upright) return error(not_a_picture(path, err));
  ImageThumbnail thumbnail;
  thumbnail.width = sizing.width;
  thumbnail.height = sizing.height;
  if (turned_a_quarter(decoded)) std::swap(thumbnail.width, thumbnail.height);
  thumbnail.file_size = static_cast<std::uint64_t>(st.st_size);

  const bool see_through = has_see_through_pixel(upright.get());
  thumbnail.type = see_through ? "image/png" : "image/jpeg";
  gchar* encoded = nullptr;
  gsize size = 0;
  const bool saved =
      see_through ? gdk_pixbuf_save_to_buffer(upright.get(), &encoded, &size, "png", shell::out_ptr(err), nullptr)
                  : gdk_pixbuf_save_to_buffer(upright.get(), &encoded, &size, "jpeg", shell::out_ptr(err), "quality",
                                              "85", nullptr);
  shell::GCharPtr owned(encoded);
  if (!saved) return error("failed to encode the thumbnail of " + path + (err ? std::string(": ") + err->message : ""));
  thumbnail.data.assign(reinterpret_cast<const std::uint8_t*>(encoded),
                        reinterpret_cast<const std::uint8_t*>(encoded) + size);
  return thumbnail;
}

nlohmann::json to_json_value(const ImageThumbnail& thumbnail) {
  shell::GCharPtr text(g_base64_encode(thumbnail.data.data(), thumbnail.data.size()));
  return {{"data", text.get()},
          {"file_size", thumbnail.file_size},
          {"height", thumbnail.height},
          {"type", thumbnail.type},
          {"width", thumbnail.width}};
}

}  // namespace halvard
