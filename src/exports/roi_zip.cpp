// objects.roi.zip: one ImageJ ROI per object, in the binary format ImageJ reads:
// a 64-byte header ("Iout", version, type, bounds, number of points, options), the
// points as 16-bit offsets from the bounds' corner, a second 64-byte header and the
// name in UTF-16. All numbers are big-endian.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "exports/detail.hpp"
#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

constexpr int kVersion = 228;
constexpr int kPolygonType = 0;
constexpr int kHeaderSize = 64;
constexpr int kHeader2Size = 64;
// The points also as 32-bit floats after the 16-bit ones: ImageJ reads those when
// set, and 16 bits do not reach every corner of a slide.
constexpr int kSubPixelResolution = 128;
constexpr std::int32_t kShortLimit = 32767;

void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>((v >> 8) & 0xff);
  b[at + 1] = static_cast<char>(v & 0xff);
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xffff);
}

void putFloat(std::string& b, std::size_t at, float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  put32(b, at, bits);
}

// The outer outline of the object's largest part.
const Ring* outerRing(const std::vector<TracedRing>& rings) {
  const Ring* best = nullptr;
  std::int64_t bestArea = 0;
  for (const TracedRing& r : rings) {
    const std::int64_t area = twiceArea(r.corners);
    if (area > bestArea) {
      best = &r.corners;
      bestArea = area;
    }
  }
  return best;
}

void throwZip(zip_t* archive, const std::string& path) {
  const std::string reason = archive != nullptr ? zip_strerror(archive) : "cannot open";
  if (archive != nullptr) zip_discard(archive);
  throw std::runtime_error("cannot write " + path + ": " + reason);
}

}  // namespace

std::string roiBytes(const Ring& ring, const std::string& name) {
  const std::size_t n = ring.size();
  std::int32_t left = ring.empty() ? 0 : ring[0].x, right = left;
  std::int32_t top = ring.empty() ? 0 : ring[0].y, bottom = top;
  for (const Point p : ring) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const bool subPixel = right > kShortLimit || bottom > kShortLimit;
  const std::size_t points = kHeaderSize + 4 * n + (subPixel ? 8 * n : 0);
  std::string b(points + kHeader2Size + 2 * name.size(), '\0');
  std::memcpy(b.data(), "Iout", 4);
  put16(b, 4, kVersion);
  b[6] = static_cast<char>(kPolygonType);
  put16(b, 8, static_cast<std::uint32_t>(top));
  put16(b, 10, static_cast<std::uint32_t>(left));
  put16(b, 12, static_cast<std::uint32_t>(bottom));
  put16(b, 14, static_cast<std::uint32_t>(right));
  if (n <= 0xffff) {
    put16(b, 16, static_cast<std::uint32_t>(n));
  } else {
    put32(b, 18, static_cast<std::uint32_t>(n));  // where ImageJ reads a larger count
  }
  if (subPixel) put16(b, 50, kSubPixelResolution);
  put32(b, 60, static_cast<std::uint32_t>(points));
  for (std::size_t i = 0; i < n; ++i) {
    put16(b, kHeaderSize + 2 * i, static_cast<std::uint32_t>(ring[i].x - left));
    put16(b, kHeaderSize + 2 * (n + i), static_cast<std::uint32_t>(ring[i].y - top));
    if (subPixel) {
      putFloat(b, kHeaderSize + 4 * n + 4 * i, static_cast<float>(ring[i].x));
      putFloat(b, kHeaderSize + 8 * n + 4 * i, static_cast<float>(ring[i].y));
    }
  }
  put32(b, points + 16, static_cast<std::uint32_t>(points + kHeader2Size));  // the name's offset
  put32(b, points + 20, static_cast<std::uint32_t>(name.size()));             // its length
  for (std::size_t i = 0; i < name.size(); ++i) {
    put16(b, points + kHeader2Size + 2 * i, static_cast<unsigned char>(name[i]));
  }
  return b;
}

namespace detail {

void RoiZipWriter::add(std::uint32_t id, const std::vector<TracedRing>& rings) {
  const Ring* outer = outerRing(rings);
  if (outer == nullptr) return;
  const std::size_t at = block_.size();
  block_ += roiBytes(*outer, std::to_string(id));
  spans_[id] = {at, block_.size() - at};
}

void RoiZipWriter::write(const std::string& path) const {
  if (block_.empty()) {
    // libzip writes no file for an archive without entries: the empty archive is its
    // end record alone.
    const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(empty.data(), 1, empty.size(), f) == empty.size();
    if ((f != nullptr && std::fclose(f) != 0) || !ok) throwZip(nullptr, path);
    return;
  }
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throwZip(nullptr, path);
  for (std::size_t id = 1; id < spans_.size(); ++id) {
    if (spans_[id].second == 0) continue;
    zip_source_t* data = zip_source_buffer(archive, block_.data() + spans_[id].first,
                                           spans_[id].second, 0);
    if (data == nullptr) throwZip(archive, path);
    const std::string entry = std::to_string(id) + ".roi";
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      throwZip(archive, path);
    }
    // The ROIs are small: storing them costs less than compressing them.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      throwZip(archive, path);
    }
  }
  if (zip_close(archive) != 0) throwZip(archive, path);
}

}  // namespace detail

void writeRoiZip(const Source& source, const std::string& path) {
  const std::vector<Box> boxes = detail::checkedBoxes(source);
  const auto count = static_cast<std::uint32_t>(source.table->rows.size());
  detail::RoiZipWriter writer(count);
  Tracer tracer;
  for (std::uint32_t id = 1; id <= count; ++id) {
    writer.add(id, tracer.rings(source.labels, id, boxes[id]));
  }
  writer.write(path);
}

}  // namespace histseg::exports
