// The fit tables with room behind them, filled with values no fit writes, so that an
// entry left alone, or a write past entry 19, shows up as a value that should not be
// there instead of going unseen.
#pragma once

#include <array>
#include <cstdint>

#include "histseg/types.hpp"

namespace histseg::testing {

struct GuardedTables {
  ErrorTable errors;
  std::array<float, 4> errorGuard;
  WidthTable widths;
  std::array<std::int32_t, 4> widthGuard;
};

inline constexpr float kUntouchedError = -1.0f;
inline constexpr std::int32_t kUntouchedWidth = -1;

inline GuardedTables untouchedTables() {
  GuardedTables t;
  t.errors.fill(kUntouchedError);
  t.errorGuard.fill(kUntouchedError);
  t.widths.fill(kUntouchedWidth);
  t.widthGuard.fill(kUntouchedWidth);
  return t;
}

}  // namespace histseg::testing
