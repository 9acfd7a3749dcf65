// Library thumbnails made by the host: scaled to fit, never enlarged, upright, see-through pictures
// kept as PNG with their alpha, and clear failures for what is no picture.
#include "image_thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands.hpp"
#include "convert_queue.hpp"
#include "shell/gobject_ptr.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;

// A picture of the given size: opaque orange, or with its top-left quarter fully see-through.
shell::GObjectPtr<GdkPixbuf> picture(int width, int height, bool cut_out) {
  // gdk_pixbuf_new with alpha TRUE and 8 bits gives four bytes per pixel, which the alpha checks
  // in the scaling test rely on when they index pixels.
  auto pixbuf = shell::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), 0xff8000ff);
  if (cut_out) {
    // A sub-pixbuf shares its parent's pixel memory, so clearing it clears the parent's top-left
    // quarter; for 800 by 800 that is the 400 by 400 region starting at pixel (0, 0).
    auto corner = shell::adopt(gdk_pixbuf_new_subpixbuf(pixbuf.get(), 0, 0, width / 2, height / 2));
    gdk_pixbuf_fill(corner.get(), 0x00000000);
  }
  return pixbuf;
}

std::string encoded(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  // The buffer is allocated by gdk-pixbuf, and a failed save only records a failure, so the copy
  // below still runs with whatever size was returned.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  // Held only so the buffer is released when the function returns, after the std::string has
  // copied it.
  shell::GCharPtr owned(buffer);
  return std::string(buffer, size);
}

// A JPEG whose EXIF block says "turn a quarter clockwise to show" (orientation 6): an APP1
// segment with a one-entry big-endian TIFF directory, right after the start-of-image marker.
std::string with_orientation_six(const std::string& jpeg) {
  static const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'M',  'M',
                                       0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                       0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The first two bytes are the JPEG start-of-image marker, so the segment goes right after them
  // and before everything the encoder wrote.
  return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(app1), sizeof app1) + jpeg.substr(2);
}

shell::GObjectPtr<GdkPixbuf> decode(const shell::Bytes& bytes) {
  auto loader = shell::adopt(gdk_pixbuf_loader_new());
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
  // The loader owns the pixbuf it returns and is released at the end of this scope, so the result
  // takes its own reference.
  return shell::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

class ImageThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and separate tests from writing into the same
    // folder.
    dir_ = fs::temp_directory_path() / ("corvela-thumbs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
};

struct ThumbnailCase {
  const char* name;
  std::string bytes;
  int natural_width, natural_height;
  const char* type;
  int thumb_width, thumb_height;
};

// Each case names the size and type the host should report and the thumbnail size it should
// produce. For example, 1600 by 1200 fitted into 512 gives 512 by 1200·512/1600 = 384. The 100 by
// 50 picture is smaller than 512 and keeps its size. An opaque PNG is expected back as JPEG, and
// only the cut-out one as PNG. The orientation-6 JPEG reports 1200 by 1600 and a 384 by 512
// thumbnail.
TEST_F(ImageThumbnailTest, ScalesToFitKeepsAlphaAndTurnsUpright) {
  auto landscape = picture(1600, 1200, false);
  auto portrait = picture(1200, 1600, false);
  auto small = picture(100, 50, false);
  auto cutout = picture(800, 800, true);
  const ThumbnailCase cases[] = {
      {"landscape.jpg", encoded(landscape.get(), "jpeg"), 1600, 1200, "image/jpeg", 512, 384},
      {"portrait.jpg", encoded(portrait.get(), "jpeg"), 1200, 1600, "image/jpeg", 384, 512},
      {"small.png", encoded(small.get(), "png"), 100, 50, "image/jpeg", 100, 50},
      {"cutout.png", encoded(cutout.get(), "png"), 800, 800, "image/png", 512, 512},
      {"turned.jpg", with_orientation_six(encoded(landscape.get(), "jpeg")), 1200, 1600, "image/jpeg", 384, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 512 is the largest edge the thumbnail may have.
    auto thumbnail = halvard::read_image_thumbnail(file(c.name, c.bytes), 512);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    EXPECT_EQ(thumbnail->width, c.natural_width);
    EXPECT_EQ(thumbnail->height, c.natural_height);
    // file_size is the byte count of the source file, not of the thumbnail.
    EXPECT_EQ(thumbnail->file_size, c.bytes.size());
    EXPECT_EQ(thumbnail->type, c.type);
    auto shown = decode(thumbnail->data);
    ASSERT_TRUE(shown);
    EXPECT_EQ(gdk_pixbuf_get_width(shown.get()), c.thumb_width);
    EXPECT_EQ(gdk_pixbuf_get_height(shown.get()), c.thumb_height);
    if (std::string(c.type) == "image/png") {
      ASSERT_TRUE(gdk_pixbuf_get_has_alpha(shown.get()));
      const guint8* pixels = gdk_pixbuf_read_pixels(shown.get());
      const int stride = gdk_pixbuf_get_rowstride(shown.get());
      // Byte 3 is the alpha of the top-left pixel, which lies inside the cleared quarter.
      EXPECT_EQ(pixels[3], 0) << "the see-through corner stays see-through";
      // Row stride times the last row, plus four bytes times the last column, plus 3 gives the
      // alpha of the bottom-right pixel, which lies outside the cleared quarter.
      EXPECT_EQ(pixels[stride * (c.thumb_height - 1) + 4 * (c.thumb_width - 1) + 3], 255);
    }
  }
}

TEST_F(ImageThumbnailTest, FailsClearlyForWhatIsNoPicture) {
  // The three cases are a path that does not exist, a file holding plain text, and a directory.
  // Each error text must contain the path.
  const std::string cases[] = {(dir_ / "missing.jpg").string(), file("notes.jpg", "not a picture at all"),
                               dir_.string()};
  for (const auto& path : cases) {
    auto thumbnail = halvard::read_image_thumbnail(path, 512);
    ASSERT_FALSE(thumbnail) << path;
    EXPECT_NE(thumbnail.error().find(path), std::string::npos) << thumbnail.error();
  }
}

TEST_F(ImageThumbnailTest, TheCommandAnswersBase64AndSizes) {
  testsupport::TestApp app;
  // The command is run with a ConvertManager managed under this name in the app's state registry.
  app.handle.state_registry().manage(std::make_shared<halvard::ConvertManager>(), "halvard_lib::ConvertManager");
  auto landscape = picture(1600, 1200, false);
  const std::string path = file("photo.jpg", encoded(landscape.get(), "jpeg"));
  testsupport::CapturedReply captured;
  ASSERT_TRUE(halvard::invoke_handler(app.handle, {"read_image_thumbnail", {{"path", path}}, captured.reply}));
  auto answer = std::get<nlohmann::json>(captured.wait());
  EXPECT_EQ(answer["width"], 1600);
  EXPECT_EQ(answer["height"], 1200);
  EXPECT_EQ(answer["type"], "image/jpeg");
  gsize size = 0;
  shell::GUCharPtr data(g_base64_decode(answer["data"].get<std::string>().c_str(), &size));
  auto shown = decode(shell::Bytes(data.get(), data.get() + size));
  // The call passes only a path, so the width shows the size used when no size is asked for.
  EXPECT_EQ(gdk_pixbuf_get_width(shown.get()), 512) << "512 pixels unless the page asks otherwise";
}

}  // namespace
