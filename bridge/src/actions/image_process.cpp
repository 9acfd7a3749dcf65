// "image_process": the image operations in the order given, with OpenCV. Operations that would
// need a trained network (background removal, AI upscaling) use the best classical method instead
// and say so in `engine`.
#include "actions/actions.hpp"
#include "core/events.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace bridge {
namespace {

// OpenCV refuses images beyond this many pixels by default; an upscale must stay below it too.
constexpr double kMaxOutputPixels = 8192.0 * 8192.0;

// Reads one image, runs the requested edits on it in order, and writes the result in PNG, JPG or
// WebP, reporting progress as it goes. `run_image_process` validates the parameters, loads the
// file as 8-bit BGR or BGRA, and looks up each operation's `type` in `kOperations`. Every
// operation changes the shared `Picture` in place and may record a classical method in its
// `methods` set. After the last operation the image is written through a temporary file. The
// returned JSON holds both sizes, a quality score of the final image and an `engine` string built
// from the recorded methods.
double field(const json& op, const char* key, double fallback) {
  auto it = op.find(key);
  if (it == op.end() || it->is_null()) return fallback;
  if (!it->is_number()) invalid_param(std::string("operations.") + key, "数字");
  return it->get<double>();
}

// Same contract as `field`: an absent or null key gives the fallback, and a value of the wrong
// JSON type is reported through `invalid_param` under the name "operations.<key>".
bool field_bool(const json& op, const char* key, bool fallback) {
  auto it = op.find(key);
  if (it == op.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) invalid_param(std::string("operations.") + key, "布尔值");
  return it->get<bool>();
}

// A picture counts as transparent only with exactly four channels; loading turns grayscale into
// BGR, so single-channel images never reach the operations.
bool has_alpha(const cv::Mat& m) { return m.channels() == 4; }

// Applies `fn` to the colour channels only, keeping an alpha channel as it is.
template <typename Fn>
cv::Mat on_colour(const cv::Mat& image, Fn&& fn) {
  // `fn` must return a three-channel image of the same size, because its result is split and
  // merged back with the saved alpha plane.
  if (!has_alpha(image)) return fn(image);
  std::vector<cv::Mat> channels;
  cv::split(image, channels);
  cv::Mat alpha = channels[3];
  channels.pop_back();
  cv::Mat bgr;
  cv::merge(channels, bgr);
  cv::Mat out = fn(bgr);
  cv::split(out, channels);
  channels.push_back(alpha);
  cv::merge(channels, out);
  return out;
}

// Classic unsharp mask: (1 + amount)·pixel − amount·blurred. With amount 1, a pixel of 100 whose
// blurred value is 90 becomes 110. The sigma is floored at 0.1 because an empty kernel size makes
// OpenCV derive the kernel from sigma alone.
cv::Mat unsharp(const cv::Mat& image, double sigma, double amount, double threshold) {
  return on_colour(image, [&](const cv::Mat& bgr) {
    cv::Mat blurred, sharpened;
    cv::GaussianBlur(bgr, blurred, cv::Size(), std::max(sigma, 0.1));
    cv::addWeighted(bgr, 1 + amount, blurred, -amount, 0, sharpened);
    if (threshold > 0) {
      // Leave low-contrast areas (noise, skin) as they were.
      cv::Mat diff, gray_diff, mask;
      cv::absdiff(bgr, blurred, diff);
      cv::cvtColor(diff, gray_diff, cv::COLOR_BGR2GRAY);
      // The mask marks pixels whose colour difference from the blur, reduced to gray, is under the
      // threshold; those pixels get their original values copied back.
      mask = gray_diff < threshold;
      bgr.copyTo(sharpened, mask);
    }
    return sharpened;
  });
}

// convertTo on 8-bit data saturates, so alpha·v + beta is clipped to 0..255 rather than wrapping
// around.
cv::Mat linear(const cv::Mat& image, double alpha, double beta) {
  return on_colour(image, [&](const cv::Mat& bgr) {
    cv::Mat out;
    bgr.convertTo(out, -1, alpha, beta);
    return out;
  });
}

// CLAHE runs only on the Lab lightness plane, with clip limit 2 on an 8×8 tile grid, so hues stay
// as they were. The light unsharp pass after it gets three channels, so its own `on_colour` passes
// the image straight through.
cv::Mat equalize_and_sharpen(const cv::Mat& image) {
  return on_colour(image, [](const cv::Mat& bgr) {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> ch;
    cv::split(lab, ch);
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(ch[0], ch[0]);
    cv::merge(ch, lab);
    cv::Mat out;
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return unsharp(out, 1.0, 0.5, 0);
  });
}

// Colours of the picture's border: the background that runs off the edges (wall, table, sky), as
// a coarse occupancy grid of Lab colours. Light falls unevenly on a background, so lightness is
// binned far more coarsely than hue.
class BorderColours {
 public:
  // Every pixel in the four edge strips marks its grid cell; the corners are visited twice, which
  // only sets the same flags again. `strip` must not exceed the image's rows or columns.
  BorderColours(const cv::Mat& lab, int strip) {
    auto add = [&](const cv::Mat& area) {
      for (int y = 0; y < area.rows; ++y)
        for (int x = 0; x < area.cols; ++x) {
          const cv::Vec3b& c = area.at<cv::Vec3b>(y, x);
          seen_[index(c[0] / kStepL, c[1] / kStepAB, c[2] / kStepAB)] = true;
        }
    };
    add(lab.rowRange(0, strip));
    add(lab.rowRange(lab.rows - strip, lab.rows));
    add(lab.colRange(0, strip));
    add(lab.colRange(lab.cols - strip, lab.cols));
  }
  // A colour within one grid step of a border colour: probably background.
  bool near(const cv::Vec3b& c) const {
    // Checks the 3×3×3 block of cells around the colour's cell, clipped at the grid's edges.
    const int l = c[0] / kStepL, a = c[1] / kStepAB, b = c[2] / kStepAB;
    for (int i = std::max(0, l - 1); i <= std::min(kBinsL - 1, l + 1); ++i)
      for (int j = std::max(0, a - 1); j <= std::min(kBinsAB - 1, a + 1); ++j)
        for (int k = std::max(0, b - 1); k <= std::min(kBinsAB - 1, b + 1); ++k)
          if (seen_[index(i, j, k)]) return true;
    return false;
  }

 private:
  // Lightness uses 256/32 = 8 bins. The a and b axes use (255+6)/6 = 43 bins, so a value of 255
  // lands in bin 42; the grid holds 8·43·43 = 14792 flags.
  static constexpr int kStepL = 32, kStepAB = 6, kBinsL = 256 / kStepL, kBinsAB = (255 + kStepAB) / kStepAB;
  static int index(int l, int a, int b) { return (l * kBinsAB + a) * kBinsAB + b; }
  std::vector<bool> seen_ = std::vector<bool>(kBinsL * kBinsAB * kBinsAB);
};

// The largest connected part of a 0/255 mask; the specks elsewhere are dropped.
cv::Mat largest_part(const cv::Mat& mask) {
  cv::Mat labels, stats, centroids;
  int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  int largest = 0;
  for (int i = 1; i < count; ++i)
    if (largest == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = i;
  if (largest == 0) return mask;
  return labels == largest;
}

// The subject's mask by GrabCut, at half size for speed. The seeds come from the border: a thin
// strip along the edges is background, pixels of a colour found there probably background, the rest
// probably subject.
cv::Mat subject_mask(const cv::Mat& bgr) {
  // `small` shares the input's pixels unless the shorter side is at least 128, in which case it is
  // halved.
  cv::Mat small = bgr;
  if (std::min(bgr.cols, bgr.rows) >= 128) cv::resize(bgr, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::Mat lab;
  cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
  // The strip is a fiftieth of the shorter side, at least 2: a 400×300 working image gets a
  // 6-pixel strip.
  const int strip = std::max(2, std::min(small.cols, small.rows) / 50);
  const BorderColours border(lab, strip);

  // Everything starts as definite background, and only the inner rectangle is relabelled, so
  // GrabCut can never move the edge strip into the subject.
  cv::Mat mask(small.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
  const cv::Rect inner(strip, strip, small.cols - 2 * strip, small.rows - 2 * strip);
  int subject_seeds = 0;
  for (int y = inner.y; y < inner.y + inner.height; ++y)
    for (int x = inner.x; x < inner.x + inner.width; ++x) {
      bool background = border.near(lab.at<cv::Vec3b>(y, x));
      mask.at<uchar>(y, x) = background ? cv::GC_PR_BGD : cv::GC_PR_FGD;
      subject_seeds += background ? 0 : 1;
    }
  // A subject in the colours of its background: fall back to the middle of the picture.
  if (subject_seeds < inner.area() / 100) mask(inner).setTo(cv::GC_PR_FGD);

  cv::Mat bg_model, fg_model;
  // Four iterations, initialised from the mask alone; the empty rectangle is ignored in this mode.
  cv::grabCut(small, mask, cv::Rect(), bg_model, fg_model, 4, cv::GC_INIT_WITH_MASK);
  cv::Mat foreground = largest_part((mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD));
  if (small.size() != bgr.size()) {
    // Linear upscaling gives soft values, and thresholding at 127 turns the mask back into pure
    // 0/255.
    cv::resize(foreground, foreground, bgr.size(), 0, 0, cv::INTER_LINEAR);
    cv::threshold(foreground, foreground, 127, 255, cv::THRESH_BINARY);
  }
  return foreground;
}

// Any existing alpha is discarded and the subject mask becomes the new fourth channel, so the
// output is always BGRA.
cv::Mat grabcut_foreground(const cv::Mat& image) {
  cv::Mat bgr = image;
  if (has_alpha(image)) cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
  cv::Mat alpha = subject_mask(bgr);
  cv::GaussianBlur(alpha, alpha, cv::Size(3, 3), 0);  // soften the cut edge
  std::vector<cv::Mat> ch;
  cv::split(bgr, ch);
  ch.push_back(alpha);
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

// Sharpness maps the Laplacian's standard deviation σ to 100·(1 − e^(−σ²/500)), so σ ≈ 22.4 scores
// about 63. Brightness is the mean gray as a percentage. Contrast is the gray standard deviation
// over 64, capped at 100. The overall score weights these 0.4/0.3/0.3, and its brightness term
// peaks at a mean of 50. Every value is rounded to one decimal.
json quality_score(const cv::Mat& image) {
  cv::Mat gray, lap;
  if (image.channels() == 1)
    gray = image;
  else
    cv::cvtColor(image, gray, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::Laplacian(gray, lap, CV_64F);
  cv::Scalar lap_mean, lap_dev, mean, dev;
  cv::meanStdDev(lap, lap_mean, lap_dev);
  cv::meanStdDev(gray, mean, dev);
  auto r1 = [](double v) { return std::round(v * 10) / 10; };
  double sharpness = 100 * (1 - std::exp(-lap_dev[0] * lap_dev[0] / 500));
  double brightness = mean[0] / 255 * 100;
  double contrast = std::min(100.0, dev[0] / 64 * 100);
  double overall = 0.4 * sharpness + 0.3 * (100 - std::abs(brightness - 50) * 2) + 0.3 * contrast;
  return {{"sharpness", r1(sharpness)},
          {"brightness", r1(brightness)},
          {"contrast", r1(contrast)},
          {"overall", r1(std::clamp(overall, 0.0, 100.0))}};
}

json size_of(const cv::Mat& m) { return {{"width", m.cols}, {"height", m.rows}}; }

// What the operations work on: the picture, and the classical methods that stood in for a trained
// network (named in `engine`).
struct Picture {
  cv::Mat image;
  std::set<std::string> methods;
};

// One operation: changes the picture as its object in "operations" asks.
using Operation = void (*)(Picture& picture, const json& op);

// Missing fields give the whole picture. A rectangle partly outside the image is clipped: x = −10
// with width 100 on a 50-wide image keeps columns 0..49. The clone keeps the crop from holding on
// to the larger buffer.
void crop(Picture& p, const json& op) {
  cv::Mat& image = p.image;
  cv::Rect wanted(static_cast<int>(field(op, "x", 0)), static_cast<int>(field(op, "y", 0)),
                  static_cast<int>(field(op, "width", image.cols)), static_cast<int>(field(op, "height", image.rows)));
  cv::Rect area = wanted & cv::Rect(0, 0, image.cols, image.rows);
  if (area.width < 1 || area.height < 1) throw ActionError("INVALID_PARAMS", "裁剪区域在图片范围之外");
  if (area != wanted) events::log("裁剪区域超出图片范围，已按图片边界截取");
  image = image(area).clone();
}

void resize(Picture& p, const json& op) {
  cv::Mat& image = p.image;
  double w = field(op, "width", image.cols), h = field(op, "height", image.rows);
  // The negated test also rejects NaN. The pixel limit is checked on the requested box, and
  // fitting to the aspect ratio only shrinks within that box.
  if (!(w >= 1 && h >= 1) || w * h > kMaxOutputPixels) throw ActionError("INVALID_PARAMS", "缩放尺寸无效");
  if (field_bool(op, "keepAspect", true)) {
    // The picture is fitted inside w×h: 400×200 asked for 100×100 gives k = 0.25 and a result of
    // 100×50.
    double k = std::min(w / image.cols, h / image.rows);
    w = std::max(1.0, std::round(image.cols * k));
    h = std::max(1.0, std::round(image.rows * k));
  }
  // INTER_AREA averages when the pixel count drops; Lanczos is used for everything else, including
  // an equal count.
  bool shrinking = w * h < double(image.cols) * image.rows;
  cv::resize(image, image, cv::Size(static_cast<int>(w), static_cast<int>(h)), 0, 0,
             shrinking ? cv::INTER_AREA : cv::INTER_LANCZOS4);
}

void rotate(Picture& p, const json& op) {
  cv::Mat& image = p.image;
  // fmod keeps the sign, so −90 becomes 270 and is turned as an exact counterclockwise quarter
  // turn, with no resampling.
  double angle = std::fmod(field(op, "angle", 0), 360.0);
  if (angle < 0) angle += 360;
  if (std::abs(angle - 90) < 1e-9)
    cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);
  else if (std::abs(angle - 180) < 1e-9)
    cv::rotate(image, image, cv::ROTATE_180);
  else if (std::abs(angle - 270) < 1e-9)
    cv::rotate(image, image, cv::ROTATE_90_COUNTERCLOCKWISE);
  else if (angle > 1e-9) {
    // Clockwise like the quarter turns, on a canvas large enough for the turned picture.
    cv::Point2f centre(image.cols / 2.0f, image.rows / 2.0f);
    // OpenCV's positive angles turn counterclockwise, hence the negation. The translation added
    // next moves the picture's centre to the middle of the enlarged canvas.
    cv::Mat m = cv::getRotationMatrix2D(centre, -angle, 1.0);
    cv::Rect2f box = cv::RotatedRect(cv::Point2f(), image.size(), static_cast<float>(angle)).boundingRect2f();
    m.at<double>(0, 2) += box.width / 2.0 - centre.x;
    m.at<double>(1, 2) += box.height / 2.0 - centre.y;
    // The uncovered corners are filled white; the alpha value 0 takes effect only for four-channel
    // images.
    cv::warpAffine(image, image, m, box.size(), cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255, 0));
  }
}

void brightness(Picture& p, const json& op) {
  // A value from −100 to 100 becomes an offset of −255 to 255.
  p.image = linear(p.image, 1.0, std::clamp(field(op, "value", 0), -100.0, 100.0) * 2.55);
}

void contrast(Picture& p, const json& op) {
  // Gray 128 is kept fixed: value 50 gives alpha 1.5 and beta −64, so 200 becomes 236 while 128
  // stays 128.
  double alpha = (100 + std::clamp(field(op, "value", 0), -100.0, 100.0)) / 100;
  p.image = linear(p.image, alpha, 128 * (1 - alpha));
}

void sharpen(Picture& p, const json& op) {
  // The radius acts as the blur sigma, the amount is a percentage (100 means 1.0), and a negative
  // threshold is treated as 0.
  p.image = unsharp(p.image, std::clamp(field(op, "radius", 1), 0.1, 10.0),
                    std::clamp(field(op, "amount", 100), 0.0, 500.0) / 100, std::max(0.0, field(op, "threshold", 0)));
}

void denoise(Picture& p, const json& op) {
  // The strength, clamped to 1..9, is doubled for both the luminance and colour filter strengths;
  // the template window is 7 pixels and the search window 21.
  double strength = std::clamp(field(op, "strength", 3), 1.0, 9.0);
  p.image = on_colour(p.image, [&](const cv::Mat& bgr) {
    cv::Mat out;
    cv::fastNlMeansDenoisingColored(bgr, out, static_cast<float>(strength * 2), static_cast<float>(strength * 2), 7,
                                    21);
    return out;
  });
}

void auto_enhance(Picture& p, const json&) { p.image = equalize_and_sharpen(p.image); }

void remove_bg(Picture& p, const json&) {
  // The cut is skipped if any pixel is already less than opaque; a fully opaque alpha plane is
  // replaced by the subject mask.
  if (has_alpha(p.image)) {
    cv::Mat alpha;
    cv::extractChannel(p.image, alpha, 3);
    double min_alpha = 255;
    cv::minMaxLoc(alpha, &min_alpha);
    if (min_alpha < 255) {
      events::log("跳过去背景：图片已含透明背景");
      return;
    }
  }
  if (p.image.cols < 16 || p.image.rows < 16) {
    events::log("跳过去背景：图片过小，无法区分主体与背景");
    return;
  }
  p.image = grabcut_foreground(p.image);
  p.methods.insert("grabcut");
  events::log("去背景：使用 OpenCV GrabCut 分割主体");
}

void upscale(Picture& p, const json& op) {
  // Only exact factors of 2 and 4 pass. The output size is checked before resampling, so a picture
  // too large is never allocated.
  double factor = field(op, "scale", 2);
  if (factor != 2 && factor != 4) throw ActionError("INVALID_PARAMS", "放大倍数只能是 2 或 4");
  if (double(p.image.cols) * p.image.rows * factor * factor > kMaxOutputPixels)
    throw ActionError("INVALID_PARAMS", "放大后的图片过大，请先缩小或裁剪图片");
  cv::resize(p.image, p.image, cv::Size(), factor, factor, cv::INTER_LANCZOS4);
  p.image = unsharp(p.image, 1.0, 0.6, 2);
  p.methods.insert("lanczos");
  events::log("超分放大：未配置 AI 超分模型，使用 Lanczos 插值加锐化放大");
}

// The operations by their "type", with the names the pages give them; any other type is skipped
// with a log line.
struct OperationEntry {
  Operation run;
  const char* label;
};
// The label is what the progress messages show. An unknown type still takes a progress step, but
// it is only logged.
const std::map<std::string, OperationEntry> kOperations = {
    {"crop", {crop, "裁剪"}},
    {"resize", {resize, "缩放"}},
    {"rotate", {rotate, "旋转"}},
    {"brightness", {brightness, "亮度"}},
    {"contrast", {contrast, "对比度"}},
    {"sharpen", {sharpen, "锐化"}},
    {"denoise", {denoise, "降噪"}},
    {"auto_enhance", {auto_enhance, "智能增强"}},
    {"remove_bg", {remove_bg, "去背景"}},
    {"upscale", {upscale, "超分放大"}},
};

// JPEG has no transparency: the picture is composited onto white.
cv::Mat onto_white(const cv::Mat& image) {
  // Expects 8-bit BGRA input, which the caller ensures. Each pixel is blended with white by its
  // alpha: at alpha 128, a black channel becomes about 127.
  cv::Mat bgr(image.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const auto& p = image.at<cv::Vec4b>(y, x);
      double a = p[3] / 255.0;
      for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(p[c] * a + 255 * (1 - a));
    }
  return bgr;
}

// Only JPG and WebP get a quality flag; PNG is encoded with OpenCV's defaults.
void write_image(const cv::Mat& image, const std::string& format, int quality, const fs::path& output) {
  std::vector<int> flags;
  if (format == "jpg")
    flags = {cv::IMWRITE_JPEG_QUALITY, quality};
  else if (format == "webp")
    flags = {cv::IMWRITE_WEBP_QUALITY, quality};
  write_atomically(output, [&](const fs::path& part) {
    // The codec follows the extension, which the temporary name hides.
    std::vector<uchar> bytes;
    // The image is encoded in memory, then written through `OutputFile` to the temporary path that
    // `write_atomically` supplies.
    if (!cv::imencode("." + format, image, bytes, flags))
      throw ActionError("OUTPUT_NOT_WRITABLE", "图片编码失败：" + format);
    OutputFile file(part, "无法写入图片");
    file.write(bytes.data(), bytes.size());
    file.close();
  });
}

// The picture is encoded in the chosen format whatever the output's name says, so the name must
// say the same.
bool is_png_extension(const std::string& extension) { return extension == "png"; }
bool is_jpg_extension(const std::string& extension) { return extension == "jpg" || extension == "jpeg"; }
bool is_webp_extension(const std::string& extension) { return extension == "webp"; }

// Returns the extension check for the output's name; any format other than jpg or webp gets the
// PNG check, and `run_image_process` has already rejected other formats.
bool (*names_format(const std::string& format))(const std::string& extension) {
  if (format == "jpg") return is_jpg_extension;
  if (format == "webp") return is_webp_extension;
  return is_png_extension;
}

}  // namespace

json run_image_process(const Params& params) {
  const auto start = std::chrono::steady_clock::now();
  events::progress(2, "读取图片");
  fs::path input = params.input_file();
  const json* operations = params.array("operations");
  // The whole operation list is checked before the image is read, so a malformed entry fails
  // before any work starts.
  if (!operations || operations->empty()) throw ActionError("INVALID_PARAMS", "请至少选择一个处理操作");
  for (const json& op : *operations)
    if (!op.is_object() || !op.contains("type") || !op["type"].is_string())
      throw ActionError("INVALID_PARAMS", "处理操作格式无效：每个操作须为带 type 的对象");
  // The quality is clamped to 1..100 and then truncated to an integer.
  int quality = static_cast<int>(std::clamp(params.number_or("quality", 90), 1.0, 100.0));
  std::string format = params.string_or("output_format", "png");
  if (format == "jpeg") format = "jpg";
  if (format != "png" && format != "jpg" && format != "webp")
    throw ActionError("INVALID_PARAMS", "参数 output_format 无效：" + format);
  // Without an explicit output, the name comes from the input with "_processed.<format>" appended,
  // and it must pass the extension check for the format.
  fs::path output = params.output_file(input, {.suffix = "_processed." + format, .writable = names_format(format)});

  cv::Mat image = cv::imread(input.string(), cv::IMREAD_UNCHANGED);
  if (image.empty())
    throw ActionError("IMAGE_READ_FAILED",
                      "无法读取图片文件，文件可能已损坏或格式不受支持：" + input.filename().string());
  // 16-bit data is divided by 257, so 65535 maps to 255; other depths are converted with scale 1,
  // and convertTo saturates them into 0..255.
  if (image.depth() != CV_8U) {
    double scale = image.depth() == CV_16U ? 1.0 / 257 : 1.0;
    image.convertTo(image, CV_8U, scale);
  }
  if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  const json original_size = size_of(image);

  Picture picture{std::move(image)};
  // Writing the file counts as one extra step. With 3 operations, total is 4, and the steps report
  // 5, 26.25 and 47.5 percent.
  const int total = static_cast<int>(operations->size()) + 1;
  int step = 0;
  for (const json& op : *operations) {
    // Conversion to a string is guaranteed by the earlier check on every entry's `type`.
    const std::string type = op["type"];
    ++step;
    auto operation = kOperations.find(type);
    const bool known = operation != kOperations.end();
    events::progress(5 + 85.0 * (step - 1) / total, "处理：" + (known ? operation->second.label : type), step, total);
    if (known)
      operation->second.run(picture, op);
    else
      events::log("跳过不支持的本地操作：" + type);
  }

  events::progress(92, "写出图片", total, total);
  // Only a four-channel result needs flattening; PNG and WebP keep their alpha.
  if (format == "jpg" && has_alpha(picture.image)) {
    picture.image = onto_white(picture.image);
    events::log("JPG 不支持透明通道，透明区域已填充为白色");
  }
  write_image(picture.image, format, quality, output);

  // The result can be "opencv", "opencv-grabcut", "opencv-lanczos" or "opencv-grabcut-lanczos"; a
  // method recorded more than once still appears only once, because `methods` is a set.
  std::string engine = "opencv";
  if (picture.methods.count("grabcut")) engine += "-grabcut";
  if (picture.methods.count("lanczos")) engine += "-lanczos";
  events::progress(100, "处理完成", total, total);
  return {{"output_path", path_text(output)},
          {"elapsed", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()},
          {"original_size", original_size},
          {"output_size", size_of(picture.image)},
          {"quality_score", quality_score(picture.image)},
          {"engine", engine}};
}

}  // namespace bridge
