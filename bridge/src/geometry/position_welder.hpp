// Vertices found by their position, for welding the corners of a mesh: an open-addressing table
// of vertex numbers, four bytes a slot (on a million faces, memory first touched costs more time
// than the lookups).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bridge {

class PositionWelder {
 public:
  // New positions are appended to `positions` (x, y, z per vertex); `expected` sizes the table.
  PositionWelder(std::vector<float>& positions, std::size_t expected) : positions_(positions) {
    std::size_t slots = 1024;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, kEmpty);
  }

  // The vertex at the position `xyz`, added when there is none yet; -0.0 and 0.0 are one position.
  std::uint32_t index_of(const float* xyz) {
    const Key key = key_of(xyz);
    return index_of(key, hash(key));
  }

  // The vertices of `count` positions stored one after another, written to `out`: the slots of the
  // next few positions are fetched while the current one is looked up, so that the waits overlap.
  void index_all(const float* xyz, std::size_t count, std::uint32_t* out) {
    constexpr std::size_t kAhead = 8;
    Key keys[kAhead];
    std::size_t hashes[kAhead];
    auto fetch = [&](std::size_t i) {  // the table may have grown since the last fetch
      keys[i % kAhead] = key_of(xyz + 3 * i);
      hashes[i % kAhead] = hash(keys[i % kAhead]);
      __builtin_prefetch(&slots_[hashes[i % kAhead] & (slots_.size() - 1)]);
    };
    for (std::size_t i = 0; i < count && i < kAhead; ++i) fetch(i);
    for (std::size_t i = 0; i < count; ++i) {
      const Key key = keys[i % kAhead];
      const std::size_t h = hashes[i % kAhead];
      if (i + kAhead < count) fetch(i + kAhead);
      out[i] = index_of(key, h);
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Key {
    float p[3];
  };

  static Key key_of(const float* xyz) {
    return {{xyz[0] == 0.0f ? 0.0f : xyz[0], xyz[1] == 0.0f ? 0.0f : xyz[1], xyz[2] == 0.0f ? 0.0f : xyz[2]}};
  }

  static std::size_t hash(const float* p) {
    std::uint32_t bits[3];
    std::memcpy(bits, p, sizeof bits);
    std::uint64_t h =
        (bits[0] * 0x9E3779B97F4A7C15ull) ^ (bits[1] * 0xC2B2AE3D27D4EB4Full) ^ (bits[2] * 0x165667B19E3779F9ull);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  static std::size_t hash(const Key& key) { return hash(key.p); }

  std::uint32_t index_of(const Key& key, std::size_t h) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      std::uint32_t v = slots_[slot];
      if (v == kEmpty) {
        v = static_cast<std::uint32_t>(positions_.size() / 3);
        positions_.insert(positions_.end(), key.p, key.p + 3);
        slots_[slot] = v;
        if (2 * (std::size_t(v) + 1) > slots_.size()) grow();
        return v;
      }
      if (std::memcmp(&positions_[3 * std::size_t(v)], key.p, sizeof key.p) == 0) return v;
    }
  }

  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t v : old) {
      if (v == kEmpty) continue;
      std::size_t slot = hash(&positions_[3 * std::size_t(v)]) & mask;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
      slots_[slot] = v;
    }
  }

  std::vector<float>& positions_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace bridge
