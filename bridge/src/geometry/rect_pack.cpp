// MaxRects after Jylänki, "A Thousand Ways to Pack the Bin" (2010), and a shelf packer.
#include "geometry/rect_pack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace bridge {
namespace {

// Lower corner (x, y) and size. Both tests are exact. `overlaps` is strict, so rectangles that
// only share an edge do not overlap.
struct Rect {
  double x, y, w, h;
  bool contains(const Rect& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
  bool overlaps(const Rect& o) const { return o.x < x + w && x < o.x + o.w && o.y < y + h && y < o.y + o.h; }
};

// Tolerance for "fits": sizes that come out of arithmetic on millimetres.
constexpr double kEps = 1e-9;

// The free rectangles left of `free` once `used` is taken from it.
void split(const Rect& free, const Rect& used, std::vector<Rect>& out) {
  // Up to four maximal pieces, left, right, below and above the used rectangle, each spanning the
  // free rectangle's full height or width. They overlap one another, and `prune` removes the
  // redundant ones. The caller passes only free rectangles that overlap `used`.
  if (used.x > free.x) out.push_back({free.x, free.y, used.x - free.x, free.h});
  if (used.x + used.w < free.x + free.w)
    out.push_back({used.x + used.w, free.y, free.x + free.w - used.x - used.w, free.h});
  if (used.y > free.y) out.push_back({free.x, free.y, free.w, used.y - free.y});
  if (used.y + used.h < free.y + free.h)
    out.push_back({free.x, used.y + used.h, free.w, free.y + free.h - used.y - used.h});
}

// Quadratic: a rectangle contained in another is dropped. Of two identical ones, the lower index
// survives, since it is spared when `i < j`. Slivers no wider or taller than kEps are removed too.
void prune(std::vector<Rect>& free) {
  std::vector<bool> drop(free.size(), false);
  for (std::size_t i = 0; i < free.size(); ++i)
    for (std::size_t j = 0; j < free.size() && !drop[i]; ++j)
      if (i != j && !drop[j] && free[j].contains(free[i]) && !(free[i].contains(free[j]) && i < j)) drop[i] = true;
  std::vector<Rect> kept;
  for (std::size_t i = 0; i < free.size(); ++i)
    if (!drop[i] && free[i].w > kEps && free[i].h > kEps) kept.push_back(free[i]);
  free.swap(kept);
}

}  // namespace

// Best short side fit: over every free rectangle and orientation, the placement leaving the
// smallest short leftover wins, with ties going to the smaller long leftover. The item goes at
// that free rectangle's lower corner.
std::vector<Packed> pack_maxrects(double bin_w, double bin_h, const std::vector<PackRect>& items, bool allow_turn) {
  std::vector<Packed> out(items.size());
  std::vector<Rect> free = {{0, 0, bin_w, bin_h}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    double best_short = std::numeric_limits<double>::max(), best_long = best_short;
    Rect chosen{};
    bool found = false, turned = false;
    for (const Rect& f : free)
      for (bool turn : {false, true}) {
        if (turn && !allow_turn) continue;
        double w = turn ? items[i].h : items[i].w, h = turn ? items[i].w : items[i].h;
        // kEps lets an item that is larger only by rounding still fit.
        if (w > f.w + kEps || h > f.h + kEps) continue;
        double short_side = std::min(f.w - w, f.h - h), long_side = std::max(f.w - w, f.h - h);
        if (short_side < best_short || (short_side == best_short && long_side < best_long)) {
          best_short = short_side, best_long = long_side;
          chosen = {f.x, f.y, w, h};
          found = true, turned = turn;
        }
      }
    // An unplaced item leaves the free list unchanged.
    if (!found) continue;
    out[i] = {true, chosen.x, chosen.y, turned};
    std::vector<Rect> next;
    for (const Rect& f : free) {
      // Every free rectangle that overlaps the placed item is replaced by its pieces; the others
      // carry over.
      if (f.overlaps(chosen))
        split(f, chosen, next);
      else
        next.push_back(f);
    }
    free.swap(next);
    prune(free);
  }
  return out;
}

std::vector<Packed> pack_shelves(double bin_w, double bin_h, const std::vector<PackRect>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps the input order among items of equal height.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return items[a].h > items[b].h; });
  std::vector<Packed> out(items.size());
  double x = 0, y = 0, row = 0;
  for (std::size_t i : order) {
    const PackRect& r = items[i];
    // Because items come tallest first, the first item of a row sets the row's height, and a new
    // row starts that far above the last.
    if (x + r.w > bin_w + kEps) x = 0, y += row, row = 0;
    // Items wider than the bin, or too tall for the rows left, stay unplaced; later, shorter items
    // may still fit.
    if (r.w > bin_w + kEps || y + r.h > bin_h + kEps) continue;
    out[i] = {true, x, y, false};
    x += r.w;
    row = std::max(row, r.h);
  }
  return out;
}

}  // namespace bridge
