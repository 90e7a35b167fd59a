// The objects of an image written for other programs: GeoJSON detections for a
// pathology viewer, ImageJ ROIs in a zip for an ImageJ-compatible ROI manager, and
// an NGFF (OME-Zarr 0.4) image with the objects as its label image. Each is made
// from the label image and objects.csv of the objects step, nothing else: the
// outlines are traced on the labels, the measurements are the table's columns.
//
// Contract, once for every function here: the inputs are views, read and not kept.
// Bad input (a table that is not objects.csv, labels past the table's objects, a
// missing gray image) throws std::invalid_argument before anything is written; a
// file that cannot be written throws std::runtime_error naming it. A file written
// in part is left for the caller to discard (the batch writes into a folder that
// appears whole or not at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/outline_trace.hpp"

namespace histseg::exports {

// objects.csv read back: its columns and, per object in id order, its fields.
struct ObjectTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t idColumn = 0;
  std::size_t levelColumn = 0;
};

// Reads objects.csv's text: a header naming at least "id" and "level", then one row
// per object whose id is its row number (1, 2, ...), every row as many fields as the
// header. Throws std::invalid_argument naming the line at fault.
ObjectTable parseObjectsCsv(std::string_view text);

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// The colour a class is shown in.
struct ClassColour {
  std::int32_t level = 0;
  Rgb colour;
};

struct Source {
  LabelImage labels;
  // The gray image at the labels' size (rows packed); needed by the NGFF image only.
  const std::uint8_t* gray = nullptr;
  const ObjectTable* table = nullptr;
  // The colours of the classes; a class not listed is shown in gray (128, 128, 128).
  std::vector<ClassColour> colours;
};

// The name a class goes by in the files: "level 25".
std::string className(std::int32_t level);

// The formats, as --export names them.
enum Format : unsigned { kGeoJson = 1, kImageJ = 2, kOmeZarr = 4 };

// A list such as "geojson,imagej,ome-zarr" (any subset, in any order) as Format
// bits. Throws std::invalid_argument for an empty list or an unknown name.
unsigned parseFormats(std::string_view text);

// The file (or folder) each format writes in an image's folder.
inline constexpr char kGeoJsonName[] = "objects.geojson";
inline constexpr char kRoiZipName[] = "objects.roi.zip";
inline constexpr char kOmeZarrName[] = "labels.ome.zarr";

// The GeoJSON FeatureCollection of the objects: one Feature per object, in id order.
// Its geometry is a Polygon (outer ring counterclockwise, then the holes, clockwise),
// or a MultiPolygon for an object whose parts touch only at corners; properties are
// objectType "detection", id, classification {name, color [r, g, b]} and
// measurements (every column of the table; an empty field is null).
void writeGeoJson(const Source& source, const std::string& path);
std::string geoJson(const Source& source);

// One ImageJ polygon ROI per object, "<id>.roi", in a zip. The polygon is the outer
// outline of the object's largest part (holes are not held by a polygon ROI); its
// bounds are the object's box.
void writeRoiZip(const Source& source, const std::string& path);

// The ROI of one outline as the ImageJ format encodes it, named `name`.
std::string roiBytes(const Ring& ring, const std::string& name);

// The NGFF image at `dir` (created; must not exist): the gray image as the image,
// and labels/objects with each object's colour and measurements in its
// image-label metadata. Arrays are zarr v2, chunked `chunk` x `chunk`, each chunk
// compressed with zstd. Returns the files written, relative to `dir`'s parent.
inline constexpr std::size_t kOmeZarrChunk = 1024;
std::vector<std::string> writeOmeZarr(const Source& source, const std::string& dir,
                                      std::size_t chunk = kOmeZarrChunk);

// Writes the formats of `formats` into `folder` under the names above, the files
// each writer above makes; returns the files written, relative to `folder`. Every
// check of the writers is made before any file is written.
std::vector<std::string> writeExports(const Source& source, unsigned formats,
                                      const std::string& folder);

}  // namespace histseg::exports
