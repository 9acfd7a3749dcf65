// OpenCV's image codecs, opened on first use. libopencv_imgcodecs brings well over a hundred
// libraries of its own (GDAL and every image format), so linking it would slow every start of the
// image programs, runs that end before any image is read included. The programs therefore get
// cv::imread, cv::imdecode and cv::imencode from here (the linker takes these definitions before
// the library's, which is then not loaded at start), and the first call opens the library.
#include "core/error.hpp"

#include <dlfcn.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

namespace {

void* imgcodecs_library() {
  static void* library = [] {
    char soname[64];
    std::snprintf(soname, sizeof soname, "libopencv_imgcodecs.so.%d%02d", CV_VERSION_MAJOR, CV_VERSION_MINOR);
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  }();
  return library;
}

// The library's own function of that (mangled) name; the error names what is missing.
template <typename Fn>
Fn codec_function(const char* mangled_name) {
  void* library = imgcodecs_library();
  void* address = library ? ::dlsym(library, mangled_name) : nullptr;
  if (!address) {
    const char* reason = ::dlerror();
    throw bridge::ActionError("ENGINE_MISSING",
                              std::string("无法加载图像编解码组件（OpenCV imgcodecs）：") + (reason ? reason : ""));
  }
  return reinterpret_cast<Fn>(address);
}

}  // namespace

namespace cv {

Mat imread(const String& filename, int flags) {
  static const auto real = codec_function<Mat (*)(const String&, int)>(
      "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
  return real(filename, flags);
}

Mat imdecode(InputArray buf, int flags) {
  static const auto real = codec_function<Mat (*)(InputArray, int)>("_ZN2cv8imdecodeERKNS_11_InputArrayEi");
  return real(buf, flags);
}

bool imencode(const String& ext, InputArray img, std::vector<uchar>& buf, const std::vector<int>& params) {
  static const auto real = codec_function<bool (*)(const String&, InputArray, std::vector<uchar>&,
                                                   const std::vector<int>&)>(
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
      "IiSaIiEE");
  return real(ext, img, buf, params);
}

}  // namespace cv
