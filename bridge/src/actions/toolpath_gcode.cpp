// Writing and measuring the milling program.
#include "actions/toolpath_gcode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bridge {
namespace {

double arc_sweep(const MillMove& m) {
  // Returns the positive angle in radians that the arc turns through in its own direction. The
  // atan2 difference can come out zero or negative, so whole turns are added until it is positive.
  // Example: ends at angle 0 and π/2 give π/2 for a counter-clockwise arc, but −π/2 + 2π = 3π/2
  // for a clockwise one.
  double a0 = std::atan2(m.from[1] - m.cy, m.from[0] - m.cx);
  double a1 = std::atan2(m.to[1] - m.cy, m.to[0] - m.cx);
  double sweep = m.kind == MillMove::ArcCCW ? a1 - a0 : a0 - a1;
  while (sweep <= 1e-9) sweep += 2 * M_PI;  // equal ends: a full circle
  return sweep;
}

}  // namespace

double MillMove::length() const {
  if (kind == Rapid || kind == Feed) {
    double dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  // The radius is taken from the start point, and the helix is unrolled: arc length and Z change
  // are the legs of a right triangle. Example: r = 5 and sweep π/2 give 7.854 mm, and with a 3 mm
  // drop the length is 8.41 mm.
  double r = std::hypot(from[0] - cx, from[1] - cy);
  return std::hypot(arc_sweep(*this) * r, to[2] - from[2]);
}

std::vector<Vec3> MillMove::samples(double step) const {
  // At least one point is produced, so a zero-length move still yields its end. The start is never
  // included. Example: length 10 and step 3 give ceil(3.33) = 4 points, at t = 0.25, 0.5, 0.75 and
  // 1.
  const int n = std::max(1, static_cast<int>(std::ceil(length() / step)));
  std::vector<Vec3> out;
  out.reserve(n);
  if (kind == Rapid || kind == Feed) {
    for (int k = 1; k <= n; ++k) {
      double t = double(k) / n;
      out.push_back(
          {from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]), from[2] + t * (to[2] - from[2])});
    }
    return out;
  }
  const double r = std::hypot(from[0] - cx, from[1] - cy);
  const double a0 = std::atan2(from[1] - cy, from[0] - cx);
  // The sweep is signed so that a clockwise arc steps clockwise from a0.
  const double sweep = arc_sweep(*this) * (kind == ArcCCW ? 1 : -1);
  for (int k = 1; k <= n; ++k) {
    double t = double(k) / n;
    out.push_back(
        {cx + r * std::cos(a0 + t * sweep), cy + r * std::sin(a0 + t * sweep), from[2] + t * (to[2] - from[2])});
  }
  return out;
}

std::string gcode_number(double value) {
  double rounded = std::round(value * 1000) / 1000;
  if (rounded == 0) rounded = 0;  // no "-0"
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rounded);
  // Trimming relies on "%.3f" always printing a point, so only decimals are stripped. Examples:
  // "2.500" becomes "2.5", and "200.000" becomes "200." and then "200".
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

void GcodeWriter::comment(const std::string& text) {
  // A comment runs to the end of its line: a line break in a tool's name or a file name would start
  // a line of its own, which the machine reads as a command.
  std::string line = "; " + text;
  // The cast keeps bytes of 0x80 and above, so UTF-8 text in names passes through unchanged.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  lines_.push_back(std::move(line));
}
void GcodeWriter::line(const std::string& text) { lines_.push_back(text); }

void GcodeWriter::motion(const char* word, double x, double y, double z, const std::string& extra) {
  std::string text = word;
  text += " X" + gcode_number(x) + " Y" + gcode_number(y) + " Z" + gcode_number(z) + extra;
  lines_.push_back(std::move(text));
  // Records where the tool now is. lift, travel_to and feed_to use this to skip lines that would
  // not move it.
  pos_ = {x, y, z};
  xy_known_ = z_known_ = true;
}

void GcodeWriter::lift() {
  // Before any move z_known_ is false, so the first lift always writes the clearance line.
  if (z_known_ && std::abs(pos_[2] - clearance_) < 1e-9) return;
  lines_.push_back("G0 Z" + gcode_number(clearance_));
  pos_[2] = clearance_;
  z_known_ = true;
}

void GcodeWriter::travel_to(double x, double y) {
  // When XY is unchanged to within a micrometre, there is no lift and no rapid; only the drop to
  // the retract height below is applied.
  const bool same_spot = xy_known_ && std::abs(pos_[0] - x) < 1e-6 && std::abs(pos_[1] - y) < 1e-6;
  if (!same_spot) {
    lift();
    lines_.push_back("G0 X" + gcode_number(x) + " Y" + gcode_number(y));
    pos_[0] = x;
    pos_[1] = y;
    xy_known_ = true;
  }
  // This step only lowers the tool. A position already at or below the retract height is left as
  // is.
  if (pos_[2] > retract_) {
    lines_.push_back("G0 Z" + gcode_number(retract_));
    pos_[2] = retract_;
  }
}

void GcodeWriter::retract_up() {
  if (pos_[2] >= retract_) return;
  lines_.push_back("G0 Z" + gcode_number(retract_));
  pos_[2] = retract_;
}

void GcodeWriter::feed_to(double x, double y, double z, double feed) {
  // A move within half a thousandth of the current point on every axis is dropped as a repeat.
  if (xy_known_ && z_known_ && std::abs(pos_[0] - x) < 5e-4 && std::abs(pos_[1] - y) < 5e-4 &&
      std::abs(pos_[2] - z) < 5e-4)
    return;
  motion("G1", x, y, z, " F" + gcode_number(feed));
}

void GcodeWriter::arc_to(bool clockwise, double x, double y, double z, double cx, double cy, double feed) {
  motion(clockwise ? "G2" : "G3", x, y, z,
         " I" + gcode_number(cx - pos_[0]) + " J" + gcode_number(cy - pos_[1]) + " F" + gcode_number(feed));
}

std::string GcodeWriter::text() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out;
}

namespace {

// The value after `letter` in a line of words, if the word is there.
bool word(const std::string& line, char letter, double& value) {
  // A letter counts only when it starts a word, so the X inside "MAX" is skipped. A letter with no
  // number after it makes the scan go on. Lowercase words match through toupper.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ';') return false;
    if (std::toupper(static_cast<unsigned char>(line[i])) != letter) continue;
    if (i > 0 && std::isalpha(static_cast<unsigned char>(line[i - 1]))) continue;
    char* end = nullptr;
    value = std::strtod(line.c_str() + i + 1, &end);
    if (end != line.c_str() + i + 1) return true;
  }
  return false;
}

}  // namespace

// Replays the program from the origin. Position and feed carry over from earlier lines, so axes a
// line omits keep their last value.
ProgramFacts read_program(const fs::path& gcode) {
  std::ifstream in(gcode);
  if (!in) throw ActionError("OUTPUT_NOT_WRITABLE", "无法读回 G 代码文件：" + path_text(gcode));
  ProgramFacts facts;
  Vec3 pos{0, 0, 0};
  double feed = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++facts.total_lines;
    if (facts.first_lines.size() < 500) facts.first_lines.push_back(line);
    std::string code = line.substr(0, line.find(';'));
    double g = -1, v = 0;
    if (word(code, 'M', v) && static_cast<int>(v) == 6) ++facts.tool_changes;
    // Only the first G word on a line is read. A line with coordinates but no G word is not
    // counted as a move.
    if (!word(code, 'G', g)) continue;
    const int motion = static_cast<int>(g);
    // Only whole G0 to G3 count; fractional codes and other G codes are skipped.
    if (motion < 0 || motion > 3 || g != motion) continue;
    MillMove m;
    m.kind = motion == 0   ? MillMove::Rapid
             : motion == 1 ? MillMove::Feed
             : motion == 2 ? MillMove::ArcCW
                           : MillMove::ArcCCW;
    m.from = pos;
    m.to = pos;
    if (word(code, 'X', v)) m.to[0] = v;
    if (word(code, 'Y', v)) m.to[1] = v;
    if (word(code, 'Z', v)) m.to[2] = v;
    if (word(code, 'F', v)) feed = v;
    double i = 0, j = 0;
    word(code, 'I', i);
    word(code, 'J', j);
    m.cx = pos[0] + i;
    m.cy = pos[1] + j;
    m.feed = feed;
    pos = m.to;
    if (m.kind == MillMove::Rapid) {
      ++facts.rapid_moves;
      facts.minutes += m.length() / kRapidMmPerMin;
    } else {
      ++facts.cutting_moves;
      // A cutting move before any F word adds no time.
      if (feed > 0) facts.minutes += m.length() / feed;
    }
    facts.moves.push_back(m);
  }
  return facts;
}

double removed_volume(const std::vector<MillMove>& moves, const Stock& stock, double tool_radius) {
  const double w = stock.x1 - stock.x0, d = stock.y1 - stock.y0;
  if (w <= 0 || d <= 0) return 0;
  // About two million cells at most, none finer than a tenth of a millimetre.
  const double cell = std::max({0.1, std::sqrt(w * d / 2e6), tool_radius / 8});
  const int nx = static_cast<int>(std::ceil(w / cell)), ny = static_cast<int>(std::ceil(d / cell));
  std::vector<float> height(static_cast<std::size_t>(nx) * ny, static_cast<float>(stock.top));
  const int reach = static_cast<int>(std::ceil(tool_radius / cell));
  for (const MillMove& m : moves) {
    if (m.kind == MillMove::Rapid) continue;
    // Moves that stay at or above the top face cannot cut and are skipped.
    if (std::min(m.from[2], m.to[2]) >= stock.top) continue;
    for (const Vec3& p : m.samples(cell)) {
      // Depth is clamped at the bottom face, so cutting below the blank removes at most its full
      // height.
      const float z = static_cast<float>(std::max(p[2], stock.bottom));
      if (z >= stock.top) continue;
      const int ci = static_cast<int>((p[0] - stock.x0) / cell), cj = static_cast<int>((p[1] - stock.y0) / cell);
      for (int j = std::max(0, cj - reach); j <= std::min(ny - 1, cj + reach); ++j) {
        const double y = stock.y0 + (j + 0.5) * cell - p[1];
        for (int i = std::max(0, ci - reach); i <= std::min(nx - 1, ci + reach); ++i) {
          const double x = stock.x0 + (i + 0.5) * cell - p[0];
          // A cell is cut when its centre lies inside the cutter's circle. The loops only visit
          // the square of reach cells around the sample.
          if (x * x + y * y > tool_radius * tool_radius) continue;
          float& h = height[static_cast<std::size_t>(j) * nx + i];
          h = std::min(h, z);
        }
      }
    }
  }
  double volume = 0;
  // Each cell's depth below the top, times the cell area, is its removed volume.
  for (float h : height) volume += stock.top - h;
  return volume * cell * cell;
}

}  // namespace bridge
