/*
 * Keeps the figures of one analysis apart from the Result they came from, with its image packed
 * into a Plane of narrow samples. takeAnalysis and takeCountsAnalysis move the figures out of a
 * Result, so that Result is spent afterwards, while toResult copies them back without the images.
 * The limits, classes and flags in force are worked out on request from the stored figures and the
 * `refined` switch, and the levelled image is computed from them once and then kept. toState and
 * fromState run the same field-by-field walk, one with a Writer and one with a Reader, so both
 * must agree on a single order.
 */
#include "analysis.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "level/levelling.hpp"
#include "level/refinement.hpp"
#include "main/flags.hpp"

namespace histseg::python {

// ---- Plane ------------------------------------------------------------------

Plane::Plane(Type type) : type_(type) {
  // The bytes are left uninitialised, so whoever makes a typed plane must fill all of it before
  // reading.
  if (type != Type::None) data_.reset(new unsigned char[byteSize()]);
}

// The delegated constructor allocates by type alone; an empty plane has no buffer, hence the test
// before the copy.
Plane::Plane(const Plane& other) : Plane(other.type_) {
  if (!empty()) std::memcpy(data_.get(), other.data_.get(), byteSize());
}

Plane& Plane::operator=(const Plane& other) {
  // The temporary is moved in, which keeps this from calling itself again. The copy is complete
  // before the old buffer goes, so a failed allocation leaves this plane as it was.
  if (this != &other) *this = Plane(other);
  return *this;
}

std::size_t Plane::itemSize() const {
  switch (type_) {
    case Type::U8: return 1;
    case Type::U16: return 2;
    case Type::I32: return 4;
    case Type::None: break;
  }
  return 0;
}

// Samples of 8 and 16 bits widen without a sign, and those of 32 bits keep theirs. `k` is not
// checked against the pixel count; an empty plane gives 0 for any `k`.
std::int32_t Plane::at(std::size_t k) const {
  switch (type_) {
    case Type::U8: return data_[k];
    case Type::U16: {
      std::uint16_t v;
      std::memcpy(&v, data_.get() + 2 * k, 2);
      return v;
    }
    case Type::I32: {
      std::int32_t v;
      std::memcpy(&v, data_.get() + 4 * k, 4);
      return v;
    }
    case Type::None: break;
  }
  return 0;
}

namespace {

// Gives the whole image as one flat run of kPixelCount values starting at row 0, which relies on
// the rows having no gap between them, as narrowImage asserts.
const std::int32_t* values(const Image& image) { return image[0].data(); }
std::int32_t* values(Image& image) { return image[0].data(); }

}  // namespace

Plane Plane::narrowImage(const Image& image) {
  static_assert(sizeof(Image) == sizeof(std::int32_t) * kPixelCount, "rows are contiguous");
  const std::int32_t* v = values(image);
  bool inRange = true;
  // One value outside 0..kMaxLevel, such as -1, is enough to keep the whole image at 32 bits,
  // because a byte could not hold it and the original value would be lost.
  for (std::size_t k = 0; k < kPixelCount; ++k) inRange &= v[k] >= 0 && v[k] <= kMaxLevel;
  Plane plane(inRange ? Type::U8 : Type::I32);
  if (inRange) {
    convert(v, plane.data(), kPixelCount);
  } else {
    std::memcpy(plane.data(), v, plane.byteSize());
  }
  return plane;
}

// `gray` must point to kPixelCount packed bytes; they are copied, so the caller's buffer may go
// afterwards.
Plane Plane::fromGray(const std::uint8_t* gray) {
  Plane plane(Type::U8);
  std::memcpy(plane.data(), gray, kPixelCount);
  return plane;
}

// Every value of `out` is written whatever the type, zeros for an empty plane, so nothing of its
// earlier content survives.
void Plane::widen(Image& out) const {
  std::int32_t* o = values(out);
  switch (type_) {
    case Type::U8: convert(data_.get(), o, kPixelCount); break;
    case Type::U16: {
      // The buffer comes from new[], so it is aligned for any scalar type.
      convert(reinterpret_cast<const std::uint16_t*>(data_.get()), o, kPixelCount);
      break;
    }
    case Type::I32: std::memcpy(o, data_.get(), byteSize()); break;
    case Type::None: std::fill(o, o + kPixelCount, 0); break;
  }
}

// The type is part of the value: the same grays held as U8 and as I32 compare unequal. Comparing
// it first also ensures that both buffers have the same length for memcmp.
bool Plane::operator==(const Plane& other) const {
  return type_ == other.type_ && (empty() || std::memcmp(data_.get(), other.data_.get(), byteSize()) == 0);
}

// ---- Analysis ---------------------------------------------------------------

namespace {

// Each key is a tuple of references into its record, so it costs no copy but must not outlive the
// record. Floats compare by ==, so a record holding a NaN differs even from itself.
auto key(const ReadSummary& r) { return std::tie(r.stored, r.surplus, r.outOfRange, r.malformed, r.bounded); }
auto key(const ScanWindow& w) { return std::tie(w.index, w.first, w.last, w.vmax, w.vmin, w.ratio, w.flat); }
auto key(const FlatRun& f) { return std::tie(f.windows, f.lower, f.upper); }
// The two vectors are left out, since tuples would need == on their elements; Analysis::operator==
// compares them through same().
auto key(const FlatResult& f) {
  return std::tie(f.found, f.longestWindows, f.longestLower, f.longestUpper);
}
auto key(const ScreenedInterval& s) {
  return std::tie(s.lower, s.upper, s.meanLeft, s.meanRight, s.meanCenter, s.marked);
}
auto key(const FitRecord& f) {
  return std::tie(f.lower, f.upper, f.center, f.centerCount, f.lowerCount, f.upperCount,
                  f.uniformError, f.uniformWidth, f.peaked, f.peakLevel, f.peakCount, f.width1,
                  f.error1, f.width2, f.error2, f.width, f.error, f.tableEntry);
}
auto key(const LimitTest& t) { return std::tie(t.level, t.distance, t.residual, t.taken); }
// `left` and `right` are not in this key; the overload of same() for widenings adds them.
auto key(const WideningRecord& w) {
  return std::tie(w.tableEntry, w.lowerBefore, w.upperBefore, w.width, w.peakLevel, w.peakCount,
                  w.lowerAfter, w.upperAfter, w.error);
}
auto key(const LevelClass& c) { return std::tie(c.firstGray, c.lastGray, c.level, c.pixels); }

template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const T& x, const T& y) { return key(x) == key(y); });
}

// Being no template, this overload wins over the general one for widenings. Without it, two
// widenings that differ only in their tested levels would pass as equal.
bool same(const std::vector<WideningRecord>& a, const std::vector<WideningRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return key(x) == key(y) && same(x.left, y.left) && same(x.right, y.right);
  });
}

bool sameWindow(const std::optional<SampleWindow>& a, const std::optional<SampleWindow>& b) {
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && a->lo == b->lo && a->hi == b->hi;
}

}  // namespace

// The kept levelled image takes no part, as it follows from the fields compared here.
bool Analysis::operator==(const Analysis& o) const {
  return key(read) == key(o.read) && messages == o.messages && raw == o.raw &&
         smoothed == o.smoothed && flatMarks == o.flatMarks && screenMarks == o.screenMarks &&
         fitMarks == o.fitMarks && widenMarks == o.widenMarks && key(flat) == key(o.flat) &&
         same(flat.windows, o.flat.windows) && same(flat.runs, o.flat.runs) &&
         same(screened, o.screened) && same(fits, o.fits) && errors_min == o.errors_min &&
         b_min == o.b_min && same(widenings, o.widenings) && same(classes, o.classes) &&
         unclassified == o.unclassified && completed == o.completed && status == o.status &&
         image == o.image && sameWindow(window, o.window) && refined == o.refined &&
         pixelsCounted == o.pixelsCounted && unclassifiedPixels == o.unclassifiedPixels &&
         resampled == o.resampled;
}

// An analysis that did not complete is not refined: its widening marks are returned as they stand.
Marks Analysis::refinedMarks() const {
  return completed ? refineLimits(smoothed, fits, widenMarks) : widenMarks;
}

Marks Analysis::appliedMarks() const { return refined ? refinedMarks() : widenMarks; }

std::vector<LevelClass> Analysis::appliedClasses() const {
  // Refined limits move grays between classes, so the classes are built again from the unsmoothed
  // histogram; otherwise the stored ones already match the limits.
  return refined && completed ? levelClasses(refinedMarks(), raw) : classes;
}

std::vector<std::string> Analysis::flags() const {
  const std::vector<LevelClass> applied = appliedClasses();
  // The stored classes are passed in either case, and the applied ones only when refined; a null
  // pointer tells flagsOf that there is no second set.
  std::vector<std::string> list = flagsOf(classes, fits, resampled, refined ? &applied : nullptr);
  addUnclassified(list, unclassifiedPixels);
  return list;
}

double Analysis::unclassifiedShare() const {
  // With nothing counted the share is 0 instead of a division by zero; 3 unclassified pixels of 12
  // give 0.25.
  return pixelsCounted == 0 ? 0.0
                            : static_cast<double>(unclassifiedPixels) /
                                  static_cast<double>(pixelsCounted);
}

// Replaces both totals, including the unclassified count taken over from the Result. With 5 pixels
// at gray 0 and 15 at other levels, pixelsCounted becomes 20 and unclassifiedPixels 5.
void Analysis::countedAtOwnSize(const std::array<std::uint64_t, kLevels>& counts) {
  pixelsCounted = 0;
  for (const std::uint64_t n : counts) pixelsCounted += n;
  unclassifiedPixels = counts[0];
}

std::int32_t highestLevel(const Marks& limits) {
  const std::array<std::int32_t, kLevels> table = levelTable(limits);
  return *std::max_element(table.begin(), table.end());
}

namespace {

// Every figure but the two images.
void takeFigures(Result& r, Analysis& a) {
  // Vectors are moved and fixed arrays copied, so `r` must not be read for its lists or messages
  // after this.
  a.read = r.read;
  a.messages = std::move(r.messages);
  a.raw = r.raw;
  a.smoothed = r.smoothed;
  a.flatMarks = r.flatMarks;
  a.screenMarks = r.screenMarks;
  a.fitMarks = r.fitMarks;
  a.widenMarks = r.widenMarks;
  a.flat = std::move(r.flat);
  a.screened = std::move(r.screened);
  a.fits = std::move(r.fits);
  a.errors_min = r.errors_min;
  a.b_min = r.b_min;
  a.widenings = std::move(r.widenings);
  a.classes = std::move(r.classes);
  a.unclassified = r.unclassified;
  // Clamped before the cast, because a negative count would turn into a huge unsigned one.
  a.unclassifiedPixels = static_cast<std::uint64_t>(std::max(r.unclassified, 0L));
  a.completed = r.completed;
  a.status = r.status;
}

}  // namespace

// The image stays empty here, so levelled() gives an empty plane for such an analysis.
std::unique_ptr<Analysis> takeCountsAnalysis(Result& result) {
  auto a = std::make_unique<Analysis>();
  takeFigures(result, *a);
  return a;
}

std::unique_ptr<Analysis> takeAnalysis(Result& result, const std::uint8_t* gray) {
  std::unique_ptr<Analysis> a = takeCountsAnalysis(result);
  // When given, `gray` takes precedence over the image in the Result and needs no range scan,
  // since its samples are already bytes.
  a->image = gray != nullptr ? Plane::fromGray(gray) : Plane::narrowImage(result.image);
  return a;
}

const Plane& Analysis::levelled() const {
  // Computed on the first call and returned unchanged by later ones, so the marks, `refined` and
  // the image must have their final values before that call. An empty image is remembered as an
  // empty plane too.
  if (!levelled_) {
    levelled_ = std::make_shared<const Plane>(image.empty() ? Plane() : levelledOf(*this, image));
  }
  return *levelled_;
}

namespace {

// out[k] = the level of pixel k of `in`: its class level for gray 1..255 (the table
// holds 0 for gray 0), 0 for anything else.
template <typename In, typename Out>
void levelPixels(const In* in, Out* out, const std::array<std::int32_t, kLevels>& table) {
  for (std::size_t k = 0; k < kPixelCount; ++k) {
    const std::int32_t g = in[k];
    // The range test comes before the lookup because 32-bit grays may be negative or above
    // kMaxLevel and would index outside the table. The cast loses nothing as long as the caller
    // chose `Out` to hold the highest level.
    out[k] = static_cast<Out>(g >= 0 && g <= kMaxLevel ? table[static_cast<std::size_t>(g)] : 0);
  }
}

template <typename Out>
void levelPlane(const Plane& image, Out* out, const std::array<std::int32_t, kLevels>& table) {
  // The buffers come from new[], so they are aligned for any scalar type.
  if (image.type() == Plane::Type::U8) {
    levelPixels(image.data(), out, table);
  } else {
    // Anything but U8 is read as 32-bit samples, which fits the planes that narrowImage and
    // fromGray make.
    levelPixels(reinterpret_cast<const std::int32_t*>(image.data()), out, table);
  }
}

}  // namespace

Plane levelledOf(const Analysis& a, const Plane& image) {
  const Marks limits = a.appliedMarks();
  // The highest level decides the sample type for the whole output: one level above kMaxLevel
  // makes every pixel 16 bits wide.
  const bool narrow = highestLevel(limits) <= kMaxLevel;
  Plane out(narrow ? Plane::Type::U8 : Plane::Type::U16);
  if (!a.completed || image.empty()) {
    // A new plane holds indeterminate bytes, so the blank result has to be cleared explicitly.
    // Unlike levelled(), this gives a full plane of zeros even for an empty image.
    std::memset(out.data(), 0, out.byteSize());
    return out;
  }
  const std::array<std::int32_t, kLevels> table = levelTable(limits);
  if (narrow) {
    levelPlane(image, out.data(), table);
  } else {
    levelPlane(image, reinterpret_cast<std::uint16_t*>(out.data()), table);
  }
  return out;
}

// Everything is copied, so `a` stays usable. Both images of the new Result remain all zeros, and
// its classes and marks are the stored ones, not the refined ones.
std::unique_ptr<Result> toResult(const Analysis& a) {
  auto r = std::make_unique<Result>();
  r->read = a.read;
  r->messages = a.messages;
  r->raw = a.raw;
  r->smoothed = a.smoothed;
  r->flatMarks = a.flatMarks;
  r->screenMarks = a.screenMarks;
  r->fitMarks = a.fitMarks;
  r->widenMarks = a.widenMarks;
  r->flat = a.flat;
  r->screened = a.screened;
  r->fits = a.fits;
  r->errors_min = a.errors_min;
  r->b_min = a.b_min;
  r->widenings = a.widenings;
  r->classes = a.classes;
  r->unclassified = a.unclassified;
  r->completed = a.completed;
  r->status = a.status;
  return r;
}

// ---- State ------------------------------------------------------------------
//
// A magic word, a version and a byte-order mark, then every field in a fixed order:
// scalars in the machine's byte order, a vector as its length then its elements, a
// plane as its type then its bytes (the levelled image is not written: it follows
// from the rest). Only what toState wrote reads back.

namespace {

constexpr char kMagic[4] = {'H', 'S', 'R', 'S'};
// The state carries no field names, so a reader can detect another layout only by this number; it
// has to change whenever the order, type or number of fields does.
constexpr std::uint16_t kStateVersion = 5;
// On a machine of the opposite byte order these bytes read as 0x04030201, and the state is refused
// instead of being misread.
constexpr std::uint32_t kByteOrder = 0x01020304;

// Appends to one growing string. Its members carry the same names and take the same arguments as
// the Reader's, which lets one template per record drive either class.
class Writer {
 public:
  template <typename T>
  void field(const T& value) {
    static_assert(std::is_arithmetic_v<T>);
    out_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // A bool is written as one byte of 0 or 1, whatever its size in memory, which the Reader then
  // checks.
  void field(const bool& value) { field(static_cast<std::uint8_t>(value ? 1 : 0)); }
  template <typename T, std::size_t N>
  void field(const std::array<T, N>& values) {
    // No length is written, because N is part of the type and the reading side has the same array.
    for (const T& v : values) field(v);
  }
  void field(const std::string& text) {
    field(static_cast<std::uint64_t>(text.size()));
    out_ += text;
  }
  // A vector: its length, then each element through `each(*this, element)`.
  template <typename T, typename Each>
  void sequence(const std::vector<T>& items, std::size_t /*leastBytes*/, Each each) {
    field(static_cast<std::uint64_t>(items.size()));
    for (const T& item : items) each(*this, item);
  }
  void plane(const Plane& p) {
    field(static_cast<std::uint8_t>(p.type()));
    out_.append(reinterpret_cast<const char*>(p.data()), p.byteSize());
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Takes values off the front of a view of the bytes not yet read, so the underlying string must
// outlive the Reader. Any mismatch or shortage throws std::invalid_argument.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  template <typename T>
  void field(T& value) {
    static_assert(std::is_arithmetic_v<T>);
    need(sizeof value);
    std::memcpy(&value, in_.data(), sizeof value);
    in_.remove_prefix(sizeof value);
  }
  void field(bool& value) {
    std::uint8_t b = 0;
    field(b);
    // Any other byte means that the state is damaged or out of step with the fields.
    if (b > 1) fail();
    value = b == 1;
  }
  template <typename T, std::size_t N>
  void field(std::array<T, N>& values) {
    for (T& v : values) field(v);
  }
  void field(std::string& text) {
    const std::size_t n = length(1);
    text.assign(in_.substr(0, n));
    in_.remove_prefix(n);
  }
  // Every element takes at least `leastBytes`, so a length the rest of the state
  // cannot hold is refused before anything is allocated for it.
  template <typename T, typename Each>
  void sequence(std::vector<T>& items, std::size_t leastBytes, Each each) {
    items.resize(length(leastBytes));
    for (T& item : items) each(*this, item);
  }
  void plane(Plane& p) {
    std::uint8_t type = 0;
    field(type);
    // Checked before the cast, as a number beyond I32 names no plane type; I32 must therefore stay
    // the highest value of Type.
    if (type > static_cast<std::uint8_t>(Plane::Type::I32)) fail();
    p = Plane(static_cast<Plane::Type>(type));
    need(p.byteSize());
    std::memcpy(p.data(), in_.data(), p.byteSize());
    in_.remove_prefix(p.byteSize());
  }
  void expect(std::string_view bytes) {
    need(bytes.size());
    if (in_.substr(0, bytes.size()) != bytes) fail();
    in_.remove_prefix(bytes.size());
  }
  bool done() const { return in_.empty(); }
  [[noreturn]] static void fail() {
    throw std::invalid_argument("not the pickled state of a histseg.Result of this build");
  }

 private:
  std::size_t length(std::size_t leastBytes) {
    std::uint64_t n = 0;
    field(n);
    // Dividing what is left avoids the overflow that multiplying an arbitrary `n` could cause.
    // With 100 bytes left and at least 25 an element, 4 elements pass and 5 are refused. The max
    // keeps a least size of 0 from dividing by zero.
    if (n > in_.size() / std::max<std::size_t>(leastBytes, 1)) fail();
    return static_cast<std::size_t>(n);
  }
  void need(std::size_t size) const {
    if (in_.size() < size) fail();
  }
  std::string_view in_;
};

// The fields of every record, in order; one function per record serves both ways
// (R is const for the Writer).
template <typename IO, typename R>
void scanWindow(IO& io, R& w) {
  // The comma operator evaluates from left to right, so the fields pass in exactly the order
  // written here.
  io.field(w.index), io.field(w.first), io.field(w.last), io.field(w.vmax), io.field(w.vmin);
  io.field(w.ratio), io.field(w.flat);
}
template <typename IO, typename R>
void flatRun(IO& io, R& f) {
  io.field(f.windows), io.field(f.lower), io.field(f.upper);
}
template <typename IO, typename R>
void screenedInterval(IO& io, R& s) {
  io.field(s.lower), io.field(s.upper), io.field(s.meanLeft), io.field(s.meanRight);
  io.field(s.meanCenter), io.field(s.marked);
}
template <typename IO, typename R>
void fitRecord(IO& io, R& f) {
  io.field(f.lower), io.field(f.upper), io.field(f.center), io.field(f.centerCount);
  io.field(f.lowerCount), io.field(f.upperCount), io.field(f.uniformError);
  io.field(f.uniformWidth), io.field(f.peaked), io.field(f.peakLevel), io.field(f.peakCount);
  io.field(f.width1), io.field(f.error1), io.field(f.width2), io.field(f.error2);
  io.field(f.width), io.field(f.error), io.field(f.tableEntry);
}
template <typename IO, typename R>
void limitTest(IO& io, R& t) {
  io.field(t.level), io.field(t.distance), io.field(t.residual), io.field(t.taken);
}
template <typename IO, typename R>
void widening(IO& io, R& w) {
  io.field(w.tableEntry), io.field(w.lowerBefore), io.field(w.upperBefore), io.field(w.width);
  io.field(w.peakLevel), io.field(w.peakCount);
  // 13 bytes is one limit test: three 4-byte fields and a bool of one byte. Such a figure must
  // follow its record, since one set too high would refuse valid states.
  io.sequence(w.left, 13, [](IO& i, auto& t) { limitTest(i, t); });
  io.sequence(w.right, 13, [](IO& i, auto& t) { limitTest(i, t); });
  io.field(w.lowerAfter), io.field(w.upperAfter), io.field(w.error);
}
template <typename IO, typename R>
void levelClass(IO& io, R& c) {
  io.field(c.firstGray), io.field(c.lastGray), io.field(c.level), io.field(c.pixels);
}

// Whether there is a window, its kind, lo and hi.
void windowState(Writer& w, const Analysis& a) {
  w.field(a.window.has_value());
  // Without a window the default values are still written, so the layout is the same in both cases
  // and the Reader takes all four fields unconditionally.
  const SampleWindow s = a.window.value_or(SampleWindow{});
  w.field(static_cast<std::int32_t>(s.kind));
  w.field(s.lo);
  w.field(s.hi);
}
void windowState(Reader& r, Analysis& a) {
  bool has = false;
  std::int32_t kind = 0;
  SampleWindow s;
  r.field(has);
  r.field(kind);
  r.field(s.lo);
  r.field(s.hi);
  // The number is checked before it becomes a Kind, even when no window is present.
  if (kind < 0 || kind > static_cast<std::int32_t>(SampleWindow::Kind::Full)) Reader::fail();
  s.kind = static_cast<SampleWindow::Kind>(kind);
  if (has) a.window = s;
}

template <typename IO, typename A>
void analysis(IO& io, A& a) {
  io.field(a.read.stored), io.field(a.read.surplus), io.field(a.read.outOfRange);
  io.field(a.read.malformed), io.field(a.read.bounded);
  // The least size of a message is its 8-byte length, for an empty text.
  io.sequence(a.messages, 8, [](IO& i, auto& m) { i.field(m); });
  io.field(a.raw), io.field(a.smoothed);
  io.field(a.flatMarks), io.field(a.screenMarks), io.field(a.fitMarks), io.field(a.widenMarks);
  io.sequence(a.flat.windows, 25, [](IO& i, auto& w) { scanWindow(i, w); });
  io.sequence(a.flat.runs, 12, [](IO& i, auto& f) { flatRun(i, f); });
  io.field(a.flat.found), io.field(a.flat.longestWindows), io.field(a.flat.longestLower);
  io.field(a.flat.longestUpper);
  io.sequence(a.screened, 21, [](IO& i, auto& s) { screenedInterval(i, s); });
  // 73 bytes is sixteen 4-byte fields, an 8-byte `long` and a bool.
  io.sequence(a.fits, 73, [](IO& i, auto& f) { fitRecord(i, f); });
  io.field(a.errors_min), io.field(a.b_min);
  // 52 bytes is nine 4-byte fields and the two 8-byte lengths of `left` and `right`, both of which
  // may be empty.
  io.sequence(a.widenings, 52, [](IO& i, auto& w) { widening(i, w); });
  io.sequence(a.classes, 20, [](IO& i, auto& c) { levelClass(i, c); });
  io.field(a.unclassified), io.field(a.completed), io.field(a.status);
  io.plane(a.image);
  windowState(io, a);
  io.field(a.refined);
  io.field(a.pixelsCounted), io.field(a.unclassifiedPixels), io.field(a.resampled);
}

}  // namespace

std::string toState(const Analysis& a) {
  Writer w;
  // Written one char at a time, with no length in front, which is how fromState expects the magic
  // word.
  for (const char c : kMagic) w.field(c);
  w.field(kStateVersion);
  w.field(kByteOrder);
  analysis(w, a);
  return w.take();
}

std::unique_ptr<Analysis> fromState(std::string_view state) {
  Reader r(state);
  r.expect(std::string_view(kMagic, sizeof kMagic));
  std::uint16_t version = 0;
  std::uint32_t order = 0;
  r.field(version);
  r.field(order);
  // Tested before any figure is read, because the fields after this point mean nothing in another
  // layout.
  if (version != kStateVersion || order != kByteOrder) Reader::fail();
  auto a = std::make_unique<Analysis>();
  analysis(r, *a);
  // Bytes left over mean that the state does not match the walk, even though every field could be
  // read. On any failure the exception releases the partly filled analysis, so a caller never
  // receives one.
  if (!r.done()) Reader::fail();
  return a;
}

}  // namespace histseg::python
