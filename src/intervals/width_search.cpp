#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "histseg/constants.hpp"
#include "intervals/gauss_model.hpp"
#include "intervals/width_search_exp.hpp"

// The width search as a branch and bound over the widths, with the same answer as the
// plain search, bit for bit. Why that holds:
//
// Notation. For a width b, t_x(b) is the squared residual at level x exactly as
// halfError computes it, and E(b) the fold of accumulate over x = from..to ascending,
// from 0.0f. The plain search keeps the first width and replaces it only on a strictly
// smaller error, so it returns E* = min E(b) and b* = the smallest b with E(b) = E*.
//
// 1. accumulate(s, t) = float(double(s) + t). The exact sum and both roundings to
//    nearest are monotone, so accumulate is non-decreasing in s and in t, and
//    accumulate(s, t) >= s for t >= 0 (s is a float and rounds to itself). Hence:
//    a. The partial sums of E(b) never decrease, so each one is a lower bound of E(b).
//    b. If lo_x <= t_x(b) at every x, the fold of accumulate over the lo_x, in the
//       same ascending order, is <= E(b). No slack for the single-precision sum is
//       needed: the bound is rounded exactly as E(b) is.
//
// 2. Term bounds for all widths p..q at once. The true exp(-d*d/b) grows with b, and
//    the division is correctly rounded, hence monotone in b; so for b in p..q the
//    library's result is within its own error of a value between the results at p
//    and at q. Widening those two by kExpSlack (relative) and kUnderflowSlack
//    (absolute, for subnormal results) gives a sure range [elo, ehi] for e. The model
//    height * e and the residual count - model are single correctly rounded
//    operations, monotone in e, so their values at elo and ehi bound the residual that
//    halfError computes; its square is at least the square of the smallest magnitude
//    in that range (0 when the range straddles 0), shrunk by kExpSlack to cover the
//    rounding of the square. These are the lo_x of 1b.
//
// 3. Discarding. Let best = (width, error) be the first minimum among the widths
//    evaluated to the end so far. A set of widths, the smallest of them w, whose
//    errors are all >= L for a lower bound L from 1a or 1b, cannot contain b* if
//      L > best.error, since all its errors exceed best.error >= E*; or
//      w > best.width and L >= best.error, since each of its widths is preceded by
//        best.width with an error no larger, so none is the first minimum.
//    For a set below best.width only the strict test is valid: a width there may tie
//    with best.error, and then it is the one the plain search returns. cannotWin()
//    is exactly these two tests; it stops exact sums early as well as whole ranges.
//
// 4. Every width ends either discarded by 3 or evaluated to the end. b* is never
//    discarded, so it is evaluated, after which best.error = E*; and best.width = b*,
//    since no smaller width reaches E*. The order of the visits changes the speed,
//    never the answer; so does evaluating a width out of turn (the starting guess,
//    or every width of a small set), since best stays the first minimum among the
//    widths evaluated.
//
// The exact sums are halfError with the exponentials looked up: the rows hold the
// library exp of the expression bellModel evaluates, and the residual, the square and
// accumulate are the same operations in the same ascending order.
namespace histseg {
namespace {

// Relative widening of the exponentials and of the squares in the bounds: far more
// than the error of the library exp (about one ulp) plus one rounding of the bound
// itself, and far less than the resolution of a single-precision error.
constexpr double kExpSlack = 0x1p-40;
// Absolute widening for exponentials in the subnormal range, where the relative
// error of the library is unbounded but the absolute error stays near 2^-1074.
constexpr double kUnderflowSlack = 0x1p-1000;

// One half of a peaked interval, as fitHalfWidth receives it.
struct Half {
  ExpRows& rows;
  const Histogram& H;
  int from;
  int to;
  int peak;
  double height;
  int maxDistance;  // the largest |x - peak| over from..to: the row prefix it needs
};

// The largest lower bound with which a set of widths, the smallest of them
// `smallestWidth`, may still hold the width the plain search returns. The two tests
// of 3 become one comparison, bound > limit: above best.width, bound >= best.error
// holds exactly when bound is above the float just below best.error (infinity
// included), and a NaN bound passes neither form.
float winLimit(std::int32_t smallestWidth, const HalfFit& best) {
  return smallestWidth > best.width
             ? std::nextafter(best.error, -std::numeric_limits<float>::infinity())
             : best.error;
}

// True when a set of widths, the smallest of them `smallestWidth`, whose errors are
// all at least `lowerBound`, cannot hold the width the plain search returns.
bool cannotWin(float lowerBound, std::int32_t smallestWidth, const HalfFit& best) {
  return lowerBound > winLimit(smallestWidth, best);
}

int distance(int x, int peak) { return std::abs(x - peak); }

double countAt(const Half& half, int x) {
  return static_cast<double>(half.H[static_cast<std::size_t>(x)]);
}

// The exact error of `width`, as halfError would return it; false (and `error` left
// as it is) when a partial sum already shows that the width cannot win.
bool exactError(const Half& half, std::int32_t width, const HalfFit& best, float& error) {
  const double* e = half.rows.row(width, half.maxDistance);
  const float limit = winLimit(width, best);
  float sum = 0.0f;
  for (int x = half.from; x <= half.to; ++x) {
    const double r = countAt(half, x) - half.height * e[distance(x, half.peak)];
    sum = accumulate(sum, r * r);
    if (sum > limit) return false;
  }
  error = sum;
  return true;
}

// The term of 2 for one level: the least squared residual of `count` against the
// model `height` * e for any e between the exponentials `narrowExp` and `wideExp` of
// the two ends of a set of widths, shrunk to cover the rounding of the square.
double leastSquare(double count, double height, double narrowExp, double wideExp) {
  const double elo = narrowExp * (1.0 - kExpSlack) - kUnderflowSlack;
  const double ehi = wideExp * (1.0 + kExpSlack) + kUnderflowSlack;
  const bool rising = height >= 0.0;
  const double modelLow = height * (rising ? elo : ehi);
  const double modelHigh = height * (rising ? ehi : elo);
  const double residualLow = count - modelHigh;
  const double residualHigh = count - modelLow;
  double square = 0.0;
  if (residualLow > 0.0) {
    square = residualLow * residualLow;
  } else if (residualHigh < 0.0) {
    square = residualHigh * residualHigh;
  }
  return square * (1.0 - kExpSlack);
}

// A lower bound of the exact errors of the widths below+1..top; false when the
// bound, or a partial sum of it, already shows that none of them can win.
bool lowerBound(const Half& half, std::int32_t below, std::int32_t top, const HalfFit& best,
                float& bound) {
  const double* narrow = half.rows.row(below, half.maxDistance);
  const double* wide = half.rows.row(top, half.maxDistance);
  const float limit = winLimit(below + 1, best);
  float sum = 0.0f;
  for (int x = half.from; x <= half.to; ++x) {
    const auto d = static_cast<std::size_t>(distance(x, half.peak));
    sum = accumulate(sum, leastSquare(countAt(half, x), half.height, narrow[d], wide[d]));
    if (sum > limit) return false;
  }
  bound = sum;
  return true;
}

// The bounds of the two parts of a set at once, below+1..middle and middle+1..top:
// one pass over the levels that reads each count and the row at `middle` once for
// both. A part whose partial bound shows it cannot win is dropped (its live flag
// false), and the pass ends when both are.
struct PartBounds {
  bool lowLive = true;
  bool highLive = true;
  float low = 0.0f;
  float high = 0.0f;
};

PartBounds partBounds(const Half& half, std::int32_t below, std::int32_t middle,
                      std::int32_t top, const HalfFit& best) {
  const double* narrow = half.rows.row(below, half.maxDistance);
  const double* centre = half.rows.row(middle, half.maxDistance);
  const double* wide = half.rows.row(top, half.maxDistance);
  const float lowLimit = winLimit(below + 1, best);
  const float highLimit = winLimit(middle + 1, best);
  PartBounds parts;
  for (int x = half.from; x <= half.to; ++x) {
    const auto d = static_cast<std::size_t>(distance(x, half.peak));
    const double count = countAt(half, x);
    parts.low = accumulate(parts.low, leastSquare(count, half.height, narrow[d], centre[d]));
    parts.high = accumulate(parts.high, leastSquare(count, half.height, centre[d], wide[d]));
    parts.lowLive = parts.lowLive && !(parts.low > lowLimit);
    parts.highLive = parts.highLive && !(parts.high > highLimit);
    if (!parts.lowLive && !parts.highLive) break;
  }
  return parts;
}

// Sets of at most this many widths are evaluated width by width instead of being
// halved further. Near a flat minimum most of their widths survive the bounds anyway,
// and a bound costs about as much as an exact sum.
constexpr std::int32_t kExactBlock = 8;

// A width to evaluate before the search, so that the bounds have a near-minimal error
// to beat from the start: the bell exp(-d*d / b) has the second moment b / 2 about its
// peak, so b is guessed as twice the second moment of the half's positive counts.
std::int32_t guessedWidth(const Half& half) {
  double moment = 0.0;
  double mass = 0.0;
  for (int x = half.from; x <= half.to; ++x) {
    const double count = countAt(half, x);
    if (count <= 0.0) continue;
    const double d = static_cast<double>(distance(x, half.peak));
    moment += count * d * d;
    mass += count;
  }
  if (mass <= 0.0) return kFirstWidth;
  const double guess = 2.0 * moment / mass;
  if (guess <= kFirstWidth) return kFirstWidth;
  if (guess >= kLastWidth) return kLastWidth;
  return static_cast<std::int32_t>(guess);
}

// A set of widths still in play: below+1..top, with a lower bound of their errors.
struct Node {
  std::int32_t below;
  std::int32_t top;
  float bound;
};

// Levels of halving from all widths down to single ones.
constexpr int treeDepth(int widths) { return widths <= 1 ? 0 : 1 + treeDepth((widths + 1) / 2); }

// The depth-first walk holds at most one pending sibling per level, plus the two
// children just pushed.
constexpr int kStackSize = treeDepth(kWidthCount) + 2;

void keepIfBetter(std::int32_t width, float error, HalfFit& best) {
  if (error < best.error || (error == best.error && width < best.width)) {
    best = HalfFit{width, error};
  }
}

}  // namespace

// Branch and bound over the widths: halves the width range, drops every part whose
// lower bound shows it cannot hold the first minimum, and evaluates exactly the
// widths of the small parts that remain. Returns exactly what fitHalfWidthPlain returns.
HalfFit fitHalfWidth(ExpRows& rows, const Histogram& H, int from, int to, int peak,
                     std::int32_t height) {
  const Half half{rows, H, from, to, peak, static_cast<double>(height),
                  distance(from, peak) > distance(to, peak) ? distance(from, peak)
                                                            : distance(to, peak)};

  HalfFit best{kFirstWidth, std::numeric_limits<float>::infinity()};
  float error = 0.0f;
  exactError(half, kFirstWidth, best, error);  // never stops early against infinity
  best = HalfFit{kFirstWidth, error};
  const std::int32_t guess = guessedWidth(half);
  if (guess != kFirstWidth && exactError(half, guess, best, error)) keepIfBetter(guess, error, best);

  std::array<Node, kStackSize> stack{};
  int size = 0;
  float bound = 0.0f;
  if (lowerBound(half, kFirstWidth, kLastWidth, best, bound)) {
    stack[0] = Node{kFirstWidth, kLastWidth, bound};
    size = 1;
  }
  while (size > 0) {
    const Node node = stack[static_cast<std::size_t>(--size)];
    if (cannotWin(node.bound, node.below + 1, best)) continue;
    if (node.top - node.below <= kExactBlock) {
      for (std::int32_t width = node.below + 1; width <= node.top; ++width) {
        if (exactError(half, width, best, error)) keepIfBetter(width, error, best);
      }
      continue;
    }
    const std::int32_t middle = node.below + (node.top - node.below) / 2;
    const PartBounds parts = partBounds(half, node.below, middle, node.top, best);
    const bool lowLive = parts.lowLive;
    const bool highLive = parts.highLive;
    const float lowBound = parts.low;
    const float highBound = parts.high;
    // The more promising part goes on top, to be searched first; on equal bounds the
    // smaller widths, which win ties.
    const Node low{node.below, middle, lowBound};
    const Node high{middle, node.top, highBound};
    const bool lowFirst = !highLive || (lowLive && lowBound <= highBound);
    if (lowFirst) {
      if (highLive) stack[static_cast<std::size_t>(size++)] = high;
      if (lowLive) stack[static_cast<std::size_t>(size++)] = low;
    } else {
      if (lowLive) stack[static_cast<std::size_t>(size++)] = low;
      stack[static_cast<std::size_t>(size++)] = high;
    }
  }
  return best;
}

}  // namespace histseg
