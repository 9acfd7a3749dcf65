// "image_process": each operation changes the picture as asked; bad input ends in one error.
#include "bridge_process.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace bridge_test {
namespace {

// Runs image_process with quality 90 and PNG output unless extra overrides them (update replaces
// same keys), and expects success with exactly one terminal event. It returns that last event;
// with no events it returns an empty object, so the caller's field reads give null rather than
// indexing an empty list.
json process(const std::string& input, json operations, json extra = json::object()) {
  json params = {{"action", "image_process"},
                 {"input", input},
                 {"operations", operations},
                 {"quality", 90},
                 {"output_format", "png"}};
  params.update(extra);
  auto run = run_bridge(params);
  EXPECT_EQ(run.exit_status, 0) << (run.events.empty() ? run.stderr_text : run.last().dump());
  EXPECT_EQ(run.terminal_count(), 1u);
  return run.events.empty() ? json::object() : run.last();
}

TEST(ImageProcess, OperationsGiveTheExpectedSizes) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  const std::string photo = dir.file("photo.png");
  struct Case {
    std::string name;
    json operation;
    int width, height;
  };
  // The test picture is 64 × 48 (see original_size). A crop from (50, 40) is cut to 64 − 50 = 14
  // by 48 − 40 = 8, and keeping the aspect scales 64 × 48 by 0.5 to 32 × 24. A quarter turn swaps
  // to 48 × 64, and upscale 4 gives 256 × 192.
  const Case cases[] = {
      {"crop", {{"type", "crop"}, {"x", 10}, {"y", 5}, {"width", 20}, {"height", 30}}, 20, 30},
      {"crop beyond the edge is cut to the picture",
       {{"type", "crop"}, {"x", 50}, {"y", 40}, {"width", 100}, {"height", 100}},
       14,
       8},
      {"resize keeping the aspect", {{"type", "resize"}, {"width", 32}, {"height", 32}, {"keepAspect", true}}, 32, 24},
      {"resize to exact size", {{"type", "resize"}, {"width", 32}, {"height", 32}, {"keepAspect", false}}, 32, 32},
      {"quarter turn", {{"type", "rotate"}, {"angle", 90}}, 48, 64},
      {"half turn", {{"type", "rotate"}, {"angle", 180}}, 64, 48},
      {"brightness", {{"type", "brightness"}, {"value", 40}}, 64, 48},
      {"contrast", {{"type", "contrast"}, {"value", -30}}, 64, 48},
      {"sharpen", {{"type", "sharpen"}, {"radius", 1.5}, {"amount", 150}, {"threshold", 2}}, 64, 48},
      {"denoise", {{"type", "denoise"}, {"strength", 3}}, 64, 48},
      {"auto enhance", {{"type", "auto_enhance"}}, 64, 48},
      {"upscale", {{"type", "upscale"}, {"scale", 4}}, 256, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json done = process(photo, json::array({c.operation}));
    EXPECT_EQ(done["original_size"], (json{{"width", 64}, {"height", 48}}));
    EXPECT_EQ(done["output_size"], (json{{"width", c.width}, {"height", c.height}}));
    // Reads the file unchanged so its own width and height are checked, not only the reported
    // ones.
    cv::Mat written = cv::imread(done["output_path"].get<std::string>(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(written.cols, c.width);
    EXPECT_EQ(written.rows, c.height);
    for (const char* key : {"sharpness", "brightness", "contrast", "overall"}) {
      EXPECT_GE(done["quality_score"][key].get<double>(), 0) << key;
      EXPECT_LE(done["quality_score"][key].get<double>(), 100) << key;
    }
    EXPECT_TRUE(done["elapsed"].is_number());
    EXPECT_TRUE(done["engine"].is_string());
  }
}

TEST(ImageProcess, ProgressNamesEachOperationAsThePageDoes) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  auto run = run_bridge({{"action", "image_process"},
                         {"input", dir.file("photo.png")},
                         {"operations", {{{"type", "auto_enhance"}}, {{"type", "remove_bg"}}}},
                         {"output_format", "png"}});
  std::vector<std::string> phases;
  // Keeps only the progress phases that carry the per-operation prefix, expecting one label per
  // requested operation in request order.
  for (const json& e : run.of_type("progress"))
    if (e.value("phase", "").starts_with("处理：")) phases.push_back(e["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"处理：智能增强", "处理：去背景"}));
}

TEST(ImageProcess, RepeatedRunsKeepEarlierResults) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  // Both runs omit output, so each must pick its own file; the first, rotated to 48 wide, must
  // still be there after the second.
  json first = process(dir.file("photo.png"), {{{"type", "rotate"}, {"angle", 90}}});
  json second = process(dir.file("photo.png"), {{{"type", "brightness"}, {"value", 20}}});
  EXPECT_NE(first["output_path"], second["output_path"]);
  EXPECT_TRUE(fs::exists(first["output_path"].get<std::string>()));
  EXPECT_EQ(cv::imread(first["output_path"].get<std::string>()).cols, 48);  // still the rotated picture
}

TEST(ImageProcess, BrightnessMovesTheMean) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  // The same picture at +50 and −50 must differ by more than 30 on the brightness score.
  json brighter = process(dir.file("photo.png"), {{{"type", "brightness"}, {"value", 50}}});
  json darker = process(dir.file("photo.png"), {{{"type", "brightness"}, {"value", -50}}});
  EXPECT_GT(brighter["quality_score"]["brightness"].get<double>(),
            darker["quality_score"]["brightness"].get<double>() + 30);
}

TEST(ImageProcess, BackgroundRemovalIsClassicalAndSaysSo) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  auto run = run_bridge({{"action", "image_process"},
                         {"input", dir.file("photo.png")},
                         {"operations", {{{"type", "auto_enhance"}}, {{"type", "remove_bg"}}}},
                         {"output", dir.file("photo_processed.png")},
                         {"output_format", "png"},
                         {"quality", 95}});
  ASSERT_EQ(run.exit_status, 0);
  const json& done = run.last();
  EXPECT_EQ(done["output_path"], dir.file("photo_processed.png"));
  EXPECT_NE(done["engine"].get<std::string>().find("grabcut"), std::string::npos);
  cv::Mat out = cv::imread(dir.file("photo_processed.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(out.channels(), 4);
  // at<> takes (row, column): (1, 1) is the top-left corner and (24, 32) the centre of the 64 × 48
  // picture.
  EXPECT_EQ(out.at<cv::Vec4b>(1, 1)[3], 0);      // corner: background, transparent
  EXPECT_EQ(out.at<cv::Vec4b>(24, 32)[3], 255);  // centre of the disc: kept

  // Run again on the cut-out: nothing left to remove, and the log says it was skipped.
  auto again = run_bridge({{"action", "image_process"},
                           {"input", dir.file("photo_processed.png")},
                           {"operations", {{{"type", "remove_bg"}}}},
                           {"output_format", "png"}});
  ASSERT_EQ(again.exit_status, 0);
  bool skipped = false;
  // Looks through every log message for the skip marker rather than at a fixed position.
  for (const auto& log : again.of_type("log"))
    skipped |= log["message"].get<std::string>().find("跳过") != std::string::npos;
  EXPECT_TRUE(skipped);
  EXPECT_EQ(again.last()["engine"], "opencv");
}

// A photo-like picture of one mug on a wooden table before a wall, lit from the front left: a bright
// patch on the wall behind the mug, the wall darker towards the edges, the mug's shadow on the table,
// camera noise. `subject` receives the mug's true outline (its handle's opening is background).
cv::Mat mug_photo(cv::Mat* subject) {
  const int width = 640, height = 480, table_top = 300;
  cv::Mat photo(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A Gaussian of σ = 150 px centred at (300, 200) lifts the wall from near 0.8 of its colour
      // at the corners to 1.15 under the light.
      double spot = std::exp(-(std::pow(x - 300.0, 2) + std::pow(y - 200.0, 2)) / (2 * 150.0 * 150.0));
      cv::Vec3d wall = cv::Vec3d(185, 200, 215) * (0.8 + 0.35 * spot);
      // near runs from 0 at the table's top edge to 1 at the bottom row, lightening the table
      // towards the camera. Above the table it goes negative, but only the wall is used there.
      double near = double(y - table_top) / (height - table_top);
      double grain = 14 * std::sin(x / 7.0 + 3 * std::sin(y / 25.0));
      // An elliptical Gaussian at (360, 385) with scale 130 × 22 px darkens the table by up to 45
      // % to the mug's right.
      double shadow = 1 - 0.45 * std::exp(-(std::pow((x - 360.0) / 130, 2) + std::pow((y - 385.0) / 22, 2)));
      cv::Vec3d table = (cv::Vec3d(55, 95, 145) * (0.8 + 0.4 * near) + cv::Vec3d::all(grain)) * shadow;
      photo.at<cv::Vec3b>(y, x) = y < table_top ? wall : table;
    }
  *subject = cv::Mat::zeros(photo.size(), CV_8UC1);
  // The body spans x 250–390 and y 190–380. A rectangle runs to 364, a lower half-ellipse 16 high
  // rounds the bottom to 380, and an upper half-ellipse 14 high raises the rim to 176.
  const cv::Rect body(250, 190, 140, 190);
  cv::rectangle(*subject, cv::Rect(body.x, body.y, body.width, body.height - 16), 255, cv::FILLED);
  cv::ellipse(*subject, cv::Point(body.x + body.width / 2, body.y + body.height - 16), cv::Size(body.width / 2, 16), 0,
              0, 180, 255, cv::FILLED);
  cv::ellipse(*subject, cv::Point(body.x + body.width / 2, body.y), cv::Size(body.width / 2, 14), 0, 180, 360, 255,
              cv::FILLED);
  // The handle is a 20 px thick stroke of the right half of an ellipse, not filled, so its opening
  // stays background in the mask.
  cv::ellipse(*subject, cv::Point(body.x + body.width, body.y + 85), cv::Size(45, 55), 0, -90, 90, 255, 20);
  // The glaze: a blue, lit from the left, with a highlight; the inside of the rim in shade.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (subject->at<uchar>(y, x)) {
        // Brightness falls linearly from 1.05 at x = 290 to 0.55 at 140 px either side, plus a
        // narrow highlight (scale 6 px) of up to 0.3 at x = 285.
        double lit =
            0.55 + 0.5 * std::max(0.0, 1 - std::abs(x - 290.0) / 140) + 0.3 * std::exp(-std::pow((x - 285.0) / 6, 2));
        photo.at<cv::Vec3b>(y, x) = cv::Vec3d(170, 105, 50) * lit;
      }
  // The shaded inside of the rim is drawn on the photo only, so the mask still counts it as mug.
  cv::ellipse(photo, cv::Point(body.x + body.width / 2, body.y), cv::Size(body.width / 2 - 6, 10), 0, 0, 360,
              cv::Scalar(70, 45, 25), cv::FILLED);
  cv::Mat noise(photo.size(), CV_16SC3);
  cv::randn(noise, 0, 4);
  cv::Mat noisy;
  // Noise is added in signed 16-bit so negative values are not clipped at 0 before the sum;
  // converting back to 8-bit saturates to 0–255.
  photo.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(photo, CV_8UC3);
  cv::GaussianBlur(photo, photo, cv::Size(3, 3), 0.8);
  return photo;
}

TEST(ImageProcess, BackgroundRemovalKeepsTheSubjectOfAPhoto) {
  TempDir dir;
  cv::Mat subject;
  // Saved as JPEG at quality 90, so the action also meets compression artefacts.
  cv::imwrite(dir.file("mug.jpg"), mug_photo(&subject), {cv::IMWRITE_JPEG_QUALITY, 90});
  json done = process(dir.file("mug.jpg"), {{{"type", "remove_bg"}}});
  cv::Mat out = cv::imread(done["output_path"].get<std::string>(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(out.channels(), 4);
  cv::Mat alpha;
  cv::extractChannel(out, alpha, 3);
  // Pixels at least half opaque count as kept. The score is their overlap with the true outline
  // divided by the union (intersection over union), which must reach 0.9.
  cv::Mat kept = alpha >= 128;
  double both = cv::countNonZero(kept & subject), either = cv::countNonZero(kept | subject);
  EXPECT_GE(both / either, 0.9) << "kept " << cv::countNonZero(kept) << " of " << cv::countNonZero(subject);
}

TEST(ImageProcess, BadInputEndsInOneError) {
  TempDir dir;
  write_test_image(dir / "photo.png");
  write_bytes(dir / "broken.png", "not an image at all");
  const std::string photo = dir.file("photo.png");
  struct Case {
    std::string name;
    json params;
    std::string code;
  };
  // A crop starting past the picture is refused, unlike one that only runs over the edge; upscale
  // accepts 4 but not 3.
  const Case cases[] = {
      {"corrupt image",
       {{"input", dir.file("broken.png")}, {"operations", {{{"type", "auto_enhance"}}}}},
       "IMAGE_READ_FAILED"},
      {"missing image",
       {{"input", dir.file("gone.png")}, {"operations", {{{"type", "auto_enhance"}}}}},
       "FILE_NOT_FOUND"},
      {"no operations", {{"input", photo}, {"operations", json::array()}}, "INVALID_PARAMS"},
      {"operation without type", {{"input", photo}, {"operations", {{{"value", 3}}}}}, "INVALID_PARAMS"},
      {"crop outside the picture",
       {{"input", photo}, {"operations", {{{"type", "crop"}, {"x", 500}, {"y", 500}, {"width", 5}, {"height", 5}}}}},
       "INVALID_PARAMS"},
      {"upscale by three", {{"input", photo}, {"operations", {{{"type", "upscale"}, {"scale", 3}}}}}, "INVALID_PARAMS"},
      {"text where a number belongs",
       {{"input", photo}, {"operations", {{{"type", "brightness"}, {"value", "lots"}}}}},
       "INVALID_PARAMS"},
      {"unknown output format",
       {{"input", photo}, {"operations", {{{"type", "auto_enhance"}}}}, {"output_format", "tiff"}},
       "INVALID_PARAMS"},
  };
  // Iterates by copy so the action can be added to each case's parameters while cases stays const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.params["action"] = "image_process";
    auto run = run_bridge(c.params);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.terminal_count(), 1u);
    EXPECT_EQ(run.last().value("code", ""), c.code) << run.last().dump();
    EXPECT_GT(run.exit_status, 0);
  }
}

}  // namespace
}  // namespace bridge_test
