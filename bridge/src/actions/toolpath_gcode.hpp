// The milling program as text: a writer that keeps the safety rules of the tool paths, and a reader
// that measures a written program (move counts, time from lengths and feeds, material removed).
#pragma once

#include "core/params.hpp"
#include "geometry/mesh.hpp"

#include <string>
#include <vector>

namespace bridge {

struct MillMove {
  enum Kind { Rapid, Feed, ArcCW, ArcCCW } kind = Feed;
  Vec3 from{0, 0, 0}, to{0, 0, 0};
  double cx = 0, cy = 0;  // arc centre
  double feed = 0;        // mm/min; rapids move at the machine's rapid rate
  double length() const;
  // Points along the move no further apart than `step` mm, the end included.
  std::vector<Vec3> samples(double step) const;
};

// Writes motion lines in absolute millimetres on the XY plane. The only ways down are a rapid to the
// retract height and feed moves: XY rapids happen at the clearance height only.
class GcodeWriter {
 public:
  GcodeWriter(double clearance, double retract) : clearance_(clearance), retract_(retract) {}

  void comment(const std::string& text);  // control characters (line breaks) become spaces
  void line(const std::string& text);     // a non-motion line (units, spindle, tool change)
  // Up to clearance, across, down to the retract height.
  void travel_to(double x, double y);
  // Up to clearance.
  void lift();
  // Straight back up to the retract height, staying over the same point (between pecks).
  void retract_up();
  void feed_to(double x, double y, double z, double feed);
  // Arc in the XY plane (with Z moving for a helix) around (cx, cy); a full circle when the end is
  // the start.
  void arc_to(bool clockwise, double x, double y, double z, double cx, double cy, double feed);

  Vec3 position() const { return pos_; }
  double clearance() const { return clearance_; }
  double retract() const { return retract_; }
  std::string text() const;

 private:
  void motion(const char* word, double x, double y, double z, const std::string& extra);
  double clearance_, retract_;
  Vec3 pos_{0, 0, 0};
  bool xy_known_ = false, z_known_ = false;  // unknown until the first moves
  std::vector<std::string> lines_;
};

std::string gcode_number(double value);  // shortest form up to micrometres: "2", "2.5", "-3.125"

struct ProgramFacts {
  std::size_t total_lines = 0;
  std::size_t rapid_moves = 0;
  std::size_t cutting_moves = 0;
  std::size_t tool_changes = 0;
  double minutes = 0;
  std::vector<MillMove> moves;
  std::vector<std::string> first_lines;  // up to the first 500
};

// The machine's rapid rate for the time estimate.
constexpr double kRapidMmPerMin = 5000;
ProgramFacts read_program(const fs::path& gcode);

struct Stock {
  double x0, y0, x1, y1;  // the blank's footprint
  double bottom, top;     // Z of its bottom and top faces
};
// Volume that the cutting moves take out of the blank (mm³): a height map of the blank lowered
// wherever a flat cutter of `tool_radius` passes.
double removed_volume(const std::vector<MillMove>& moves, const Stock& stock, double tool_radius);

}  // namespace bridge
