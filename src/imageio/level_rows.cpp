/*
 * Turns rows of gray pixels into table levels and stores each as its difference, modulo 256, from
 * the level above. `above` carries the unfiltered levels from one call to the next, so rows must
 * come top to bottom with the same buffer, zeroed before the first. The vector versions leave the
 * pixels short of a full step to levelRow.
 */
#include "imageio/level_rows.hpp"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HISTSEG_BYTE_PERMUTES 1
#endif

namespace histseg::imageio::detail {

LevelRuns levelRuns(const std::uint8_t* table) {
  LevelRuns runs;
  runs.base += table[0];
  for (std::size_t g = 1; g < 256; ++g) {
    if (table[g] == table[g - 1]) continue;
    // A 33rd change has no slot in the arrays, so count becomes 33; such runs must not reach
    // levelRowByRuns, which would index past them.
    if (runs.count == LevelRuns::kMax) {
      runs.count = LevelRuns::kMax + 1;
      break;
    }
    const auto r = static_cast<std::size_t>(runs.count++);
    runs.first[r] += static_cast<std::uint8_t>(g);
    // A falling level wraps: from 200 to 50 the step is 106, and 200 + 106 = 306 is 50 modulo 256.
    runs.step[r] += static_cast<std::uint8_t>(table[g] - table[g - 1]);
  }
  return runs;
}

void levelRow(const std::uint8_t* __restrict grays, int width, const std::uint8_t* __restrict table,
              std::uint8_t* __restrict above, std::uint8_t* __restrict out) {
  for (int x = 0; x < width; ++x) {
    const std::uint8_t v = table[grays[x]];
    out[x] = static_cast<std::uint8_t>(v - above[x]);
    above[x] = v;
  }
}

void levelRowByRuns(const std::uint8_t* __restrict grays, int width, const LevelRuns& runs,
                    const std::uint8_t* __restrict table, std::uint8_t* __restrict above,
                    std::uint8_t* __restrict out) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    Bytes16 g, up;
    std::memcpy(&g, grays + x, sizeof g);
    std::memcpy(&up, above + x, sizeof up);
    Bytes16 v = runs.base;
    for (int r = 0; r < runs.count; ++r) {
      const auto k = static_cast<std::size_t>(r);
      // The comparison gives 0xFF or 0 in each byte, so the mask keeps a step or drops it. With
      // base 0 and steps of 1 at 100 and 200, gray 150 gets level 1.
      v += reinterpret_cast<Bytes16>(g >= runs.first[k]) & runs.step[k];
    }
    const Bytes16 filtered = v - up;
    std::memcpy(out + x, &filtered, sizeof filtered);
    std::memcpy(above + x, &v, sizeof v);
  }
  levelRow(grays + x, width - x, table, above + x, out + x);
}

#ifdef HISTSEG_BYTE_PERMUTES

// Must be true before levelRowByPermute is called in this build, since its instructions come from
// all three extensions.
bool bytePermutes() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// Each permute looks 64 pixels up in 128 of the table's bytes (the gray's low
// seven bits); the gray's high bit picks one of the two halves.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void levelRowByPermute(
    const std::uint8_t* __restrict grays, int width, const std::uint8_t* __restrict table,
    std::uint8_t* __restrict above, std::uint8_t* __restrict out) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m512i g = _mm512_loadu_si512(grays + x);
    const __m512i low = _mm512_permutex2var_epi8(t0, g, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, g, t3);
    // Gray 200 has its high bit set and low bits 72, so it takes entry 128 + 72 from `high`.
    const __m512i v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(g), low, high);
    const __m512i up = _mm512_loadu_si512(above + x);
    _mm512_storeu_si512(out + x, _mm512_sub_epi8(v, up));
    _mm512_storeu_si512(above + x, v);
  }
  levelRow(grays + x, width - x, table, above + x, out + x);
}

#else

bool bytePermutes() { return false; }

void levelRowByPermute(const std::uint8_t* grays, int width, const std::uint8_t* table,
                       std::uint8_t* above, std::uint8_t* out) {
  levelRow(grays, width, table, above, out);
}

#endif

// `above` and `out` hold 2 * width bytes. No borrow crosses a pair: 0x0100 under 0x00FF gives
// bytes 1 and 1.
void levelRowWide(const std::uint8_t* __restrict grays, int width,
                  const std::uint8_t* __restrict high, const std::uint8_t* __restrict low,
                  std::uint8_t* __restrict above, std::uint8_t* __restrict out) {
  for (int x = 0; x < width; ++x) {
    const std::uint8_t g = grays[x];
    const std::uint8_t h = high[g], l = low[g];
    out[2 * x] = static_cast<std::uint8_t>(h - above[2 * x]);
    out[2 * x + 1] = static_cast<std::uint8_t>(l - above[2 * x + 1]);
    above[2 * x] = h;
    above[2 * x + 1] = l;
  }
}

}  // namespace histseg::imageio::detail
