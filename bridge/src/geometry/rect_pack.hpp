// Packing rectangles into a rectangle without overlap: MaxRects (best short side fit) for up to a
// few thousand items, shelves beyond.
#pragma once

#include <vector>

namespace bridge {

struct PackRect {
  double w = 0, h = 0;
};

struct Packed {
  bool placed = false;
  double x = 0, y = 0;  // lower corner in the bin
  bool turned = false;  // placed turned by 90 degrees (w and h swapped)
};

// Places the items in the order given; the result is in the same order. An item that fits nowhere
// stays unplaced and the others go on.
std::vector<Packed> pack_maxrects(double bin_w, double bin_h, const std::vector<PackRect>& items, bool allow_turn);

// Rows of items, tallest first: quick for many small items, never overlapping.
std::vector<Packed> pack_shelves(double bin_w, double bin_h, const std::vector<PackRect>& items);

}  // namespace bridge
