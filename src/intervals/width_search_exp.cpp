#include "intervals/width_search_exp.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "histseg/constants.hpp"

namespace histseg {
namespace {

// Rows live in one pool, each in a slot of a power-of-two number of entries, just
// large enough for the widest half that asked for it so far; a row that must grow
// moves to a slot twice as large at the end of the pool. A run thus touches a few
// pages of rows instead of one page per width visited (a half of 30 levels needs
// 31 entries of a row, not 256), and page faults were a tenth of a run's time.
constexpr int kSmallestSlot = 16;

// Entries one width can take in all: its slots of 16, 32, ..., 256 entries.
constexpr std::size_t slotsTotal() {
  std::size_t total = 0;
  for (int size = kSmallestSlot; size <= kLevels; size *= 2) total += static_cast<std::size_t>(size);
  return total;
}

// Zero-initialised static storage (about 28 MB of address space): pages the rows
// never reach are never touched and cost no memory.
std::array<double, kWidthCount * slotsTotal()> pool;
std::size_t poolUsed = 0;

struct RowSlot {
  std::size_t start;
  int size;    // entries of the slot; 0 while the width has none
  int filled;  // leading entries that hold their value
};
std::array<RowSlot, kWidthCount> slots{};

int slotFor(int entries) {
  int size = kSmallestSlot;
  while (size < entries) size *= 2;
  return size;
}

}  // namespace

const double* expRow(std::int32_t width, int maxDistance) {
  RowSlot& slot = slots[static_cast<std::size_t>(width - kFirstWidth)];
  const int entries = maxDistance + 1;
  if (entries > slot.size) {
    const int size = slotFor(entries);
    // The values already there are kept bit for bit; only the new distances are
    // evaluated below.
    if (slot.filled > 0) {
      std::memcpy(&pool[poolUsed], &pool[slot.start],
                  static_cast<std::size_t>(slot.filled) * sizeof(double));
    }
    slot.start = poolUsed;
    slot.size = size;
    poolUsed += static_cast<std::size_t>(size);
  }
  double* row = &pool[slot.start];
  for (int d = slot.filled; d <= maxDistance; ++d) {
    // The same expression as bellModel: d * d is exact, the division and the library
    // exp are then evaluated on the same doubles.
    const double distance = static_cast<double>(d);
    row[static_cast<std::size_t>(d)] =
        std::exp(-(distance * distance) / static_cast<double>(width));
  }
  if (maxDistance >= slot.filled) slot.filled = entries;
  return row;
}

void forgetExpRows() {
  slots.fill(RowSlot{});
  poolUsed = 0;
}

}  // namespace histseg
