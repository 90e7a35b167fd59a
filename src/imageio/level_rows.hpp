// The rows of levelled.png: every gray of a row replaced by its level from a
// table, filtered by PNG's "up" filter (out[x] = level - the level above), and
// `above` becomes this row. Three ways give the same bytes for 8-bit levels,
// the fastest one the table and the processor allow:
//
// - levelRowByPermute: 64 pixels a step by byte permutes across the whole table
//   (AVX-512 VBMI; bytePermutes() says whether this processor has them);
// - levelRowByRuns: 16 pixels a step by comparisons with the starts of the
// table's
//   runs, when it has at most LevelRuns::kMax of them (a class map has one a
//   class);
// - levelRow: the table read pixel by pixel.
//
// levelRowWide levels 16-bit levels (big-endian byte pairs, each byte filtered
// on its own).
#pragma once

#include <array>
#include <cstdint>

namespace histseg::imageio::detail {

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// A table of 8-bit levels as its runs: the level of gray g is `base` plus the
// steps of every run that starts at or below g (modulo 256).
struct LevelRuns {
  static constexpr int kMax = 32;
  Bytes16 base{};
  int count = 0;                              // kMax + 1 when there are more
  std::array<Bytes16, kMax> first{}, step{};  // each byte the same
};

LevelRuns levelRuns(const std::uint8_t* table);

void levelRow(const std::uint8_t* grays, int width, const std::uint8_t* table, std::uint8_t* above,
              std::uint8_t* out);
void levelRowByRuns(const std::uint8_t* grays, int width, const LevelRuns& runs,
                    const std::uint8_t* table, std::uint8_t* above, std::uint8_t* out);
bool bytePermutes();
void levelRowByPermute(const std::uint8_t* grays, int width, const std::uint8_t* table,
                       std::uint8_t* above, std::uint8_t* out);
void levelRowWide(const std::uint8_t* grays, int width, const std::uint8_t* high,
                  const std::uint8_t* low, std::uint8_t* above, std::uint8_t* out);

}  // namespace histseg::imageio::detail
