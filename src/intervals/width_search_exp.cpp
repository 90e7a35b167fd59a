#include "intervals/width_search_exp.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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

constexpr std::size_t kPoolEntries = kWidthCount * slotsTotal();
static_assert(kPoolEntries < (std::size_t{1} << 32));

int slotFor(int entries) {
  int size = kSmallestSlot;
  while (size < entries) size *= 2;
  return size;
}

}  // namespace

// The pool (about 28 MB of address space) is left uninitialised: an entry is read only
// after it was written, and pages the rows never reach are never touched and cost no
// memory, so N analysers at once cost N times the pages their rows reach.
ExpRows::ExpRows()
    : pool_(std::make_unique_for_overwrite<double[]>(kPoolEntries)),
      slots_(static_cast<RowSlot*>(std::calloc(kWidthCount, sizeof(RowSlot)))) {
  if (slots_ == nullptr) throw std::bad_alloc();
}

void ExpRows::FreeSlots::operator()(RowSlot* slots) const { std::free(slots); }

const double* ExpRows::row(std::int32_t width, int maxDistance) {
  RowSlot& slot = slots_[static_cast<std::size_t>(width - kFirstWidth)];
  const int entries = maxDistance + 1;
  if (entries > slot.size) {
    const int size = slotFor(entries);
    // The values already there are kept bit for bit; only the new distances are
    // evaluated below.
    if (slot.filled > 0) {
      std::memcpy(&pool_[poolUsed_], &pool_[slot.start],
                  static_cast<std::size_t>(slot.filled) * sizeof(double));
    }
    slot.start = static_cast<std::uint32_t>(poolUsed_);
    slot.size = static_cast<std::uint16_t>(size);
    poolUsed_ += static_cast<std::size_t>(size);
  }
  double* entry = &pool_[slot.start];
  for (int d = slot.filled; d <= maxDistance; ++d) {
    // The same expression as bellModel: d * d is exact, the division and the library
    // exp are then evaluated on the same doubles.
    const double distance = static_cast<double>(d);
    entry[static_cast<std::size_t>(d)] =
        std::exp(-(distance * distance) / static_cast<double>(width));
  }
  if (maxDistance >= slot.filled) slot.filled = static_cast<std::uint16_t>(entries);
  return entry;
}

void ExpRows::forget() {
  std::memset(slots_.get(), 0, kWidthCount * sizeof(RowSlot));
  poolUsed_ = 0;
}

}  // namespace histseg
