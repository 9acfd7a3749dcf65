#include "painting.hpp"

#include <stdlib.h>
#include <string_view>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;

namespace {
// Read by WebKit's web processes when they start.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}  // namespace

bool has_render_node(const fs::path& dri) {
  std::error_code ec;
  for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  return false;
}

bool paint_on_cpu_without_gpu(const fs::path& dri) {
  if (has_render_node(dri)) return false;
  // Not overwritten: a value already there is the user's.
  setenv(kCpuPainting, "1", 0);
  return true;
}

std::string cpu_painting_script() {
  // Fixed for the page's life: the page reads it once, as it starts.
  return "Object.defineProperty(window, '__CORVELA_CPU_PAINTING__', "
         "{ value: true, writable: false, configurable: false });";
}

}  // namespace shell
