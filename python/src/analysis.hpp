// What a histseg.Result owns: every figure of the library's Result, the analysed
// image in the narrowest type that holds its values (29 KB for a gray image, where
// the library's Result keeps it and the levelled image as int32, 232 KB together),
// and the levelled image only once asked for: it is the levelling of the image under
// the class limits, worked out again exactly (levelledOf), so a result kept unread
// costs no memory for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "histseg/constants.hpp"
#include "histseg/image_view.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"

namespace histseg::python {

// out[k] = in[k] for k < count, each value cast to Out: fixed-length blocks, which
// g++ vectorises at -O2 (a loop that needs a remainder it leaves scalar, several
// times slower), then the remainder. The pointers are parameters so that __restrict
// is taken into account.
template <typename In, typename Out>
void convert(const In* __restrict in, Out* __restrict out, std::size_t count) {
  constexpr std::size_t kBlock = 16;
  std::size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) out[k + j] = static_cast<Out>(in[k + j]);
  }
  for (; k < count; ++k) out[k] = static_cast<Out>(in[k]);
}

// A 170 x 170 image, row-major, of uint8, uint16 or int32 values; or none at all (a
// result read back from its dictionary without the image).
class Plane {
 public:
  enum class Type : std::uint8_t { None, U8, U16, I32 };

  Plane() = default;
  Plane(const Plane& other);
  Plane& operator=(const Plane& other);
  Plane(Plane&&) noexcept = default;
  Plane& operator=(Plane&&) noexcept = default;

  // An image of `type` with unset values (Type::None gives an empty plane).
  explicit Plane(Type type);

  Type type() const { return type_; }
  bool empty() const { return type_ == Type::None; }
  std::size_t itemSize() const;
  std::size_t byteSize() const { return itemSize() * kPixelCount; }
  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }

  // The value of pixel k (row-major), whatever the type. Needs a non-empty plane.
  std::int32_t at(std::size_t k) const;

  // uint8 when every value lies in 0..255, else int32.
  static Plane narrowImage(const Image& image);
  // The image as uint8 values, copied.
  static Plane fromGray(const std::uint8_t* gray);
  // Every value widened into `out`. Needs a non-empty plane.
  void widen(Image& out) const;

  bool operator==(const Plane& other) const;

 private:
  Type type_ = Type::None;
  std::unique_ptr<unsigned char[]> data_;
};

struct Analysis {
  ReadSummary read;
  std::vector<std::string> messages;
  Histogram raw{};
  Histogram smoothed{};
  Marks flatMarks{};
  Marks screenMarks{};
  Marks fitMarks{};
  Marks widenMarks{};
  FlatResult flat;
  std::vector<ScreenedInterval> screened;
  std::vector<FitRecord> fits;
  ErrorTable errors_min{};
  WidthTable b_min{};
  std::vector<WideningRecord> widenings;
  std::vector<LevelClass> classes;
  long unclassified = 0;
  bool completed = false;
  int status = 1;
  Plane image;  // empty where no 170 x 170 grid was analysed (counts, images of any size)
  // The window of 16-bit samples the analysis counted through, resolved; none for
  // 8-bit samples and for what was not read from samples.
  std::optional<SampleWindow> window;
  // Whether the classes, the level table and the class maps follow the refined limits
  // (limits="refined") instead of the analysis' own; the figures stay the analysis'.
  bool refined = false;
  // The pixels counted: the 28 900 of a 170 x 170 image, else the image's own (inside
  // its mask, through its window) or the counts given; and those of them in no class.
  std::uint64_t pixelsCounted = kPixelCount;
  std::uint64_t unclassifiedPixels = 0;
  // Whether the 170 x 170 grid analysed was area-averaged from its region by a large
  // factor (the resampled flag's test).
  bool resampled = false;

  // The limits the levelling applies: widenMarks, or under `refined` those limits
  // refined (widenMarks for an analysis that did not complete).
  Marks appliedMarks() const;
  // widenMarks refined, whichever limits are applied.
  Marks refinedMarks() const;
  // The classes of the applied limits: `classes`, or under `refined` the classes of
  // the refined limits with the pixels of `raw`.
  std::vector<LevelClass> appliedClasses() const;

  // The flags of main/flags.hpp, as histseg-batch's row of the same input lists them,
  // and the share of the pixels counted that are in no class.
  std::vector<std::string> flags() const;
  double unclassifiedShare() const;
  // Takes pixelsCounted and unclassifiedPixels from the counts of an image at its own
  // size.
  void countedAtOwnSize(const std::array<std::uint64_t, kLevels>& counts);

  // The levelled image of `image`, made on the first call and kept (an empty plane
  // for a result without image). Called with the GIL held, like everything that
  // reads a result once a worker has handed it over.
  const Plane& levelled() const;

  // Every figure and the image (the levelled image follows from them).
  bool operator==(const Analysis& other) const;

 private:
  mutable std::shared_ptr<const Plane> levelled_;  // shared by copies: it never changes
};

// The highest level of the class map under the limits `limits`: it decides the
// type of the levelled image (and of apply_levels' class maps).
std::int32_t highestLevel(const Marks& limits);

// An Analysis of the figures of `result` (its vectors moved out) and of the image the
// analysis read: `gray` when it was given as uint8 values (null otherwise, the
// result's own image is narrowed). Needs no GIL.
std::unique_ptr<Analysis> takeAnalysis(Result& result, const std::uint8_t* gray);

// An Analysis of the figures of a result made from counts (its vectors moved out),
// with no image: nothing of the result's zero grids is read. Needs no GIL.
std::unique_ptr<Analysis> takeCountsAnalysis(Result& result);

// The levelled image of `image` under the analysis' limits, exactly as the levelling
// of the library makes it (every gray 1..255 its class level, anything else 0; uint8
// when every class level is at most 255, else uint16); all zero when the analysis did
// not complete, as the library leaves it then. The tests hold it against the
// executable's levelled files.
Plane levelledOf(const Analysis& analysis, const Plane& image);

// The library's Result of an analysis, every figure but the two images (left zero):
// what result.json's document is made of, which holds no image.
std::unique_ptr<Result> toResult(const Analysis& analysis);

// An exact copy of every figure as bytes, and back: the state a Result pickles to.
// fromState throws std::invalid_argument for bytes that are not such a state.
std::string toState(const Analysis& analysis);
std::unique_ptr<Analysis> fromState(std::string_view state);

}  // namespace histseg::python
