#include "imageio/channels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <vips/vips8>

#include "imageio/channel_image.hpp"
#include "imageio/gray_image.hpp"

namespace histseg::imageio {

using vips::VError;
using vips::VImage;

namespace {

// Ruifrok and Johnston's published vectors for hematoxylin, eosin and DAB.
constexpr StainVector kHematoxylin{0.650, 0.704, 0.286};
constexpr StainVector kEosin{0.072, 0.990, 0.105};
constexpr StainVector kDab{0.268, 0.570, 0.776};
// Giemsa's methyl blue and eosin, as published with the same method.
constexpr StainVector kMethylBlue{0.834750233, 0.513556283, 0.196330403};
constexpr StainVector kGiemsaEosin{0.092789, 0.954111, 0.283111};

// One unit of density in 16-bit samples.
constexpr double kDensityUnit = 10000.0;

double norm(const StainVector& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

StainVector unit(const StainVector& v) {
  const double n = norm(v);
  return {v[0] / n, v[1] / n, v[2] / n};
}

StainVector cross(const StainVector& a, const StainVector& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const StainVector& a, const StainVector& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

using Matrix = std::array<StainVector, 3>;

// The stain matrix of `vectors` (1 to 3), rows normalised and completed; false when
// the rows are not independent.
bool stainMatrix(const std::vector<StainVector>& vectors, Matrix& m) {
  for (std::size_t i = 0; i < vectors.size(); ++i) m[i] = unit(vectors[i]);
  if (vectors.size() == 1) return true;  // taken alone: never inverted
  if (vectors.size() == 2) {
    const StainVector rest = cross(m[0], m[1]);
    if (norm(rest) < 1e-6) return false;
    m[2] = unit(rest);
  }
  return std::fabs(dot(m[0], cross(m[1], m[2]))) >= 1e-6;
}

// Column `k` of the inverse of `m`: by the adjugate, m^-1 = adj(m) / det(m), whose
// column k is the cross product of the other two rows over the determinant.
std::array<double, 3> inverseColumn(const Matrix& m, int k) {
  const double det = dot(m[0], cross(m[1], m[2]));
  const StainVector c = cross(m[(k + 1) % 3], m[(k + 2) % 3]);
  return {c[0] / det, c[1] / det, c[2] / det};
}

bool parseVector(std::string_view text, StainVector& v) {
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return false;
      ++p;
    }
    const auto [next, ec] = std::from_chars(p, end, v[static_cast<std::size_t>(i)]);
    if (ec != std::errc() || !std::isfinite(v[static_cast<std::size_t>(i)])) return false;
    p = next;
  }
  return p == end;
}

bool parseVectors(std::string_view text, std::vector<StainVector>& vectors, std::string& error) {
  vectors.clear();
  while (true) {
    const std::size_t semi = text.find(';');
    StainVector v{};
    if (!parseVector(text.substr(0, semi), v)) {
      error = "a stain vector is three numbers R,G,B";
      return false;
    }
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || norm(v) == 0) {
      error = "a stain vector's densities are at least 0, and not all 0";
      return false;
    }
    vectors.push_back(v);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  if (vectors.size() > 3) {
    error = "at most three stain vectors";
    return false;
  }
  return true;
}

bool stainChannel(std::string name, std::vector<StainVector> vectors, Channel& channel,
                  std::string& error) {
  Matrix m{};
  if (!stainMatrix(vectors, m)) {
    error = "the stain vectors are not independent of each other";
    return false;
  }
  channel.kind = Channel::Kind::Stain;
  channel.name = std::move(name);
  channel.vectors = std::move(vectors);
  channel.unmix = channel.vectors.size() == 1 ? m[0] : inverseColumn(m, 0);
  return true;
}

}  // namespace

bool parseChannel(std::string_view text, Channel& channel, std::string& error) {
  const std::string name(text);
  Channel c;
  c.name = name;
  if (text == "luma" || text == "red" || text == "green" || text == "blue") {
    c.kind = text == "luma"  ? Channel::Kind::Luma
             : text == "red" ? Channel::Kind::Red
             : text == "green" ? Channel::Kind::Green
                               : Channel::Kind::Blue;
    channel = c;
    return true;
  }
  std::vector<StainVector> vectors;
  if (text == "hematoxylin") vectors = {kHematoxylin, kEosin, kDab};
  if (text == "eosin") vectors = {kEosin, kDab, kHematoxylin};
  if (text == "dab") vectors = {kDab, kHematoxylin, kEosin};
  if (text == "giemsa-blue") vectors = {kMethylBlue, kGiemsaEosin};
  if (text == "giemsa-eosin") vectors = {kGiemsaEosin, kMethylBlue};
  if (text.substr(0, 3) == "od:" && !parseVectors(text.substr(3), vectors, error)) return false;
  if (vectors.empty()) {
    error = "not a channel: " + name;
    return false;
  }
  if (!stainChannel(name, std::move(vectors), c, error)) return false;
  channel = std::move(c);
  return true;
}

std::array<double, 3> stainDensities(const Channel& channel, const std::array<double, 3>& od) {
  Matrix m{};
  std::array<double, 3> out{};
  if (channel.kind != Channel::Kind::Stain || !stainMatrix(channel.vectors, m)) return out;
  if (channel.vectors.size() == 1) return {dot(od, m[0]), 0, 0};
  for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(k)] = dot(od, inverseColumn(m, k));
  return out;
}

namespace {

// What each band's sample adds to the stain's density, in 16-bit samples: three
// tables of every sample value, so that a pixel costs three look-ups and two sums.
// The sums are in integers, in 2^-20 of a sample: no floating point in the loop
// over the pixels, which libvips' vector code around it (leaving the upper halves
// of the vector registers in use) slows threefold, and which would need branches
// or a conversion to clamp. A table entry is rounded by at most 2^-21 of a
// sample, so the sum differs from the exact one by less than 2^-19: a pixel's
// sample changes only when its exact density falls that close to a half sample.
// Bounds: the unmixing weights are at most 1e6 (the stain matrix's determinant is
// at least 1e-6, its rows unit vectors) and a band's density at most log10(65535),
// so a sum stays below 2^58.
constexpr int kFractionBits = 20;
constexpr std::int64_t kHalf = std::int64_t{1} << (kFractionBits - 1);

struct StainTables {
  std::array<std::vector<std::int64_t>, 3> add;
};

std::unique_ptr<StainTables> stainTables(const Channel& channel, bool sixteen) {
  auto t = std::make_unique<StainTables>();
  const std::size_t values = sixteen ? 65536 : 256;
  const double top = sixteen ? 65535.0 : 255.0;
  const double scale = std::ldexp(kDensityUnit, kFractionBits);
  for (std::size_t b = 0; b < 3; ++b) {
    t->add[b].resize(values);
    for (std::size_t v = 0; v < values; ++v) {
      const double od = -std::log10(static_cast<double>(std::max<std::size_t>(v, 1)) / top);
      t->add[b][v] = std::llround(channel.unmix[b] * od * scale);
    }
  }
  return t;
}

template <typename T>
void stainRows(VipsRegion* in, VipsRegion* out, const StainTables& t) {
  const VipsRect& r = out->valid;
  const int bands = in->im->Bands;
  const std::int64_t* const red = t.add[0].data();
  const std::int64_t* const green = t.add[1].data();
  const std::int64_t* const blue = t.add[2].data();
  for (int y = r.top; y < r.top + r.height; ++y) {
    const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, y));
    auto* q = reinterpret_cast<std::uint16_t*>(VIPS_REGION_ADDR(out, r.left, y));
    for (int x = 0; x < r.width; ++x, p += bands) {
      // Rounded to whole samples, negative densities (less than none of the
      // stain) clamped to none.
      const std::int64_t n = (red[p[0]] + green[p[1]] + blue[p[2]] + kHalf) >> kFractionBits;
      q[x] = static_cast<std::uint16_t>(65535 - std::clamp<std::int64_t>(n, 0, 65535));
    }
  }
}

int generateStain(VipsRegion* out, void* sequence, void*, void* tables, gboolean*) {
  auto* in = static_cast<VipsRegion*>(sequence);
  if (vips_region_prepare(in, &out->valid) != 0) return -1;
  const auto& t = *static_cast<const StainTables*>(tables);
  if (in->im->BandFmt == VIPS_FORMAT_USHORT) {
    stainRows<std::uint16_t>(in, out, t);
  } else {
    stainRows<std::uint8_t>(in, out, t);
  }
  return 0;
}

void dropTables(gpointer tables) { delete static_cast<StainTables*>(tables); }

[[noreturn]] void refuse(const std::string& message) {
  vips_error_clear();
  throw ImageError(message);
}

VImage stainOf(const VImage& image, const Channel& channel) {
  auto owned = stainTables(channel, image.format() == VIPS_FORMAT_USHORT);
  VipsImage* const in = image.get_image();
  VipsImage* out = vips_image_new();
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0) {
    g_object_unref(out);
    refuse("the image cannot be set up for reading");
  }
  out->Bands = 1;
  out->BandFmt = VIPS_FORMAT_USHORT;
  out->Type = VIPS_INTERPRETATION_GREY16;
  g_object_set_data_full(G_OBJECT(out), "histseg-stain-input", g_object_ref(in), g_object_unref);
  StainTables* const tables = owned.get();
  g_object_set_data_full(G_OBJECT(out), "histseg-stain-tables", owned.release(), dropTables);
  if (vips_image_generate(out, vips_start_one, generateStain, vips_stop_one, in, tables) != 0) {
    g_object_unref(out);
    refuse("the image cannot be set up for reading");
  }
  return VImage(out);
}

}  // namespace

VImage channelOf(const VImage& image, const Channel& channel) {
  if (channel.kind == Channel::Kind::Luma) return image;
  grayOf(image);  // the layouts the gray rules refuse are refused here too, by them
  if (image.bands() < 3) {
    throw ChannelError("the image is gray: it has no " + channel.name +
                       " channel (a gray image is analysed by luma, its own gray)");
  }
  VImage derived;
  try {
    derived = channel.kind == Channel::Kind::Red     ? image.extract_band(0)
              : channel.kind == Channel::Kind::Green ? image.extract_band(1)
              : channel.kind == Channel::Kind::Blue  ? image.extract_band(2)
                                                     : stainOf(image, channel);
  } catch (const VError&) {
    refuse("the image cannot be set up for reading");
  }
  keepSource(image, derived);
  return derived;
}

namespace {

VImage pixelImage(const void* pixels, int width, int height, int bands, int bits) {
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                           static_cast<std::size_t>(bands) * (bits == 16 ? 2 : 1);
  // libvips takes the bytes as writable memory; it only reads them.
  VImage image = VImage::new_from_memory(const_cast<void*>(pixels), size, width, height, bands,
                                         bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (bands >= 3) {
    image = image.copy(VImage::option()->set(
        "interpretation", bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB));
  }
  return image;
}

}  // namespace

std::vector<std::uint8_t> grayOfPixels(const void* pixels, int width, int height, int bands,
                                       int bits, const Channel& channel, SampleWindow& window) {
  VImage image = channelOf(pixelImage(pixels, width, height, bands, bits), channel);
  // A stain's samples made once, for both the window and the gray.
  if (image.format() == VIPS_FORMAT_USHORT && channel.kind == Channel::Kind::Stain) {
    image = decodedInMemory(image);
  }
  window = resolvedWindow(image, nullptr, window);
  std::vector<std::uint8_t> gray;
  try {
    gray.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    throw ImageError("not enough memory for the image's gray");
  }
  decodeGrayInto(grayOf(image, window), gray.data());
  return gray;
}

std::vector<std::uint16_t> channelSamples(const void* pixels, int width, int height, int bands,
                                          int bits, const Channel& channel, int& outBits) {
  if (channel.kind == Channel::Kind::Luma) throw ImageError("luma has no samples of its own");
  const VImage image = channelOf(pixelImage(pixels, width, height, bands, bits), channel);
  outBits = image.format() == VIPS_FORMAT_USHORT ? 16 : 8;
  std::vector<std::uint16_t> out;
  try {
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    throw ImageError("not enough memory for the image's channel");
  }
  // Decoded by this thread: no work is handed to the library's own threads.
  const VImage memory = decodedInMemory(image);
  if (outBits == 16) {
    std::memcpy(out.data(), memory.data(), out.size() * sizeof(std::uint16_t));
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(memory.data());
    std::copy(bytes, bytes + out.size(), out.begin());
  }
  return out;
}

}  // namespace histseg::imageio
