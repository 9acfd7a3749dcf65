// Scans G-code as a stream, so that files of hundreds of megabytes cost no memory; a project's
// G-code is read from the archive the same way (libzip).
#include "printer/print_file_check.hpp"

#include "geometry/mesh_io.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

namespace bridge {
namespace {

// Lines may span chunk boundaries, so partial lines carry over between feed calls. Call feed any
// number of times, then finish once.
class GcodeScanner {
 public:
  void feed(const char* data, std::size_t size) {
    // A NUL byte anywhere marks the stream as binary. Scanning goes on, but finish rejects the
    // file.
    if (std::memchr(data, '\0', size)) binary_ = true;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        line_done();
      } else if (line_.size() < 4096) {
        line_ += data[i];
      }
    }
  }
  // Flushes a final line that lacks a newline. Throws NOT_GCODE when a NUL was seen or no line
  // began with G, M or T followed by a digit.
  void finish(PrintFileCheck& check) {
    line_done();
    if (binary_ || commands_ == 0)
      throw ActionError("NOT_GCODE", "文件不是 G 代码（可能是改了扩展名的模型文件），请先切片");
    check.has_layer_marker = layers_;
    check.has_extrusion = extrusion_;
  }

 private:
  void line_done() {
    std::string_view l(line_);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.remove_suffix(1);
    while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    if (!l.empty() && l.front() == ';') {
      // PrusaSlicer/OrcaSlicer, Cura and Bambu Studio mark layers in comments.
      if (l.find("LAYER_CHANGE") != l.npos || l.rfind(";LAYER:", 0) == 0 || l.find("CHANGE_LAYER") != l.npos ||
          l.find("layer num/total_layer_count") != l.npos)
        layers_ = true;
    } else if (l.size() >= 2 && (l[0] == 'G' || l[0] == 'M' || l[0] == 'T') &&
               std::isdigit(static_cast<unsigned char>(l[1]))) {
      ++commands_;
      command(std::string(l.substr(0, l.find(';'))));
    }
    line_.clear();
  }

  // Finds the first `letter` preceded by a space and parses the number after it. It starts at
  // index 1, so the leading command letter is never matched. For "G1 X10 E2.5" with 'E' it gives
  // 2.5; "G1 E" has no digits and gives false.
  static bool value(const std::string& code, char letter, double& out) {
    for (std::size_t i = 1; i < code.size(); ++i) {
      if (code[i] != letter || code[i - 1] != ' ') continue;
      char* end = nullptr;
      out = std::strtod(code.c_str() + i + 1, &end);
      return end != code.c_str() + i + 1;
    }
    return false;
  }

  void command(const std::string& code) {
    if (code.rfind("M73 L", 0) == 0) layers_ = true;
    if (code == "M82" || code.rfind("M82 ", 0) == 0) relative_e_ = false;
    if (code == "M83" || code.rfind("M83 ", 0) == 0) relative_e_ = true;
    double e = 0;
    // G92 E resets the absolute extruder origin, so the next absolute E is measured from it.
    if (code.rfind("G92", 0) == 0 && value(code, 'E', e)) last_e_ = e;
    const bool move = code.rfind("G1 ", 0) == 0 || code.rfind("G0 ", 0) == 0 || code.rfind("G2 ", 0) == 0 ||
                      code.rfind("G3 ", 0) == 0;
    if (!move || !value(code, 'E', e)) return;
    // Extrusion that comes with motion; a retract-and-prime alone lays no material.
    const bool moves = code.find(" X") != std::string::npos || code.find(" Y") != std::string::npos;
    // Absolute mode is assumed until M83. From E0, "G1 X5 E1.2" gives 1.2 and counts as extrusion;
    // a following "G1 E0.8" gives -0.4, has no motion, and only moves last_e_.
    const double delta = relative_e_ ? e : e - last_e_;
    if (!relative_e_) last_e_ = e;
    if (delta > 0 && moves) extrusion_ = true;
  }

  std::string line_;
  bool binary_ = false, layers_ = false, extrusion_ = false, relative_e_ = false;
  double last_e_ = 0;
  std::size_t commands_ = 0;
};

// Takes the first entry whose whole name matches plate_N.gcode, records it in plate_entry, and
// scans only that. zip_discard closes the archive without writing.
void scan_project(const fs::path& file, PrintFileCheck& check) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!archive) throw ActionError("NOT_GCODE", "3MF 文件无法打开（不是有效的压缩包）");
  static const std::regex plate(R"(Metadata/plate_(\d+)\.gcode)");
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries && check.plate_entry.empty(); ++i) {
    const char* name = zip_get_name(archive.get(), i, 0);
    if (name && std::regex_match(name, plate)) check.plate_entry = name;
  }
  if (check.plate_entry.empty())
    throw ActionError("NOT_SLICED", "3MF 中没有切片后的 G 代码（Metadata/plate_N.gcode），请在切片软件中切片后导出");
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen(archive.get(), check.plate_entry.c_str(), 0),
                                                           zip_fclose);
  if (!entry) throw ActionError("NOT_GCODE", "无法读取 3MF 中的 G 代码");
  GcodeScanner scanner;
  char buffer[1 << 16];
  zip_int64_t n;
  while ((n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) scanner.feed(buffer, static_cast<std::size_t>(n));
  scanner.finish(check);
}

}  // namespace

PrintFileCheck check_print_file(const fs::path& file) {
  PrintFileCheck check;
  const std::string ext = lower_extension(file);
  if (ext != "gcode" && ext != "3mf")
    throw ActionError("UNSUPPORTED_FORMAT", "只能发送 .gcode 或切片后的 .3mf 文件，不支持 ." + ext);
  // The extension is checked before the file is touched. An empty file is rejected before any
  // scan.
  check.file_size = fs::file_size(file);
  if (check.file_size == 0) throw ActionError("EMPTY_FILE", "文件是空的：" + path_text(file));
  if (ext == "3mf") {
    check.project = true;
    scan_project(file, check);
    return check;
  }
  std::ifstream in(file, std::ios::binary);
  GcodeScanner scanner;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) scanner.feed(buffer, static_cast<std::size_t>(in.gcount()));
  scanner.finish(check);
  return check;
}

}  // namespace bridge
