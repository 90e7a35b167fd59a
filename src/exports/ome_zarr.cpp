// labels.ome.zarr: an NGFF 0.4 image (zarr v2 arrays in nested folders) holding the
// gray image and, under labels/objects, the label image with the objects' colours
// and measurements. Chunks are written one at a time from the images in memory, so
// a reader may load any part of a slide's labels without the rest.
#include <sys/stat.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exports/detail.hpp"
#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

using nlohmann::json;

constexpr int kZstdLevel = 1;  // the labels compress well at once; more costs time

// Creates a single level, so a parent has to be made before its children. An existing folder is an
// error too, which is what enforces that the image's folder must not exist beforehand.
void makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

// Writes files below root_ and remembers each one under name_, the root's last path component, so
// the list is relative to the root's parent. Folders are created through it but not listed.
class Files {
 public:
  Files(std::string root, std::string name) : root_(std::move(root)), name_(std::move(name)) {}
  void write(const std::string& relative, const void* data, std::size_t size) {
    const std::string path = root_ + "/" + relative;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
    // The stream is closed even after a short write. A failed close counts as a failed write,
    // because buffered bytes may reach the disk only then; the path is recorded only once all of
    // this has succeeded.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    if (!ok) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    written_.push_back(name_ + "/" + relative);
  }
  void write(const std::string& relative, const std::string& text) {
    write(relative, text.data(), text.size());
  }
  void dir(const std::string& relative) { makeDir(root_ + "/" + relative); }
  std::vector<std::string>& written() { return written_; }

 private:
  std::string root_;
  std::string name_;
  std::vector<std::string> written_;
};

// The axes are y then x, in step with the shape {height, width} that writeArray records, and the
// scale has one factor per axis in that order. The path "0" is relative to the group whose
// attributes hold this, so an array must be written under that name there.
json multiscales(const std::string& name) {
  return json::array({{{"version", "0.4"},
                       {"name", name},
                       {"axes", json::array({{{"name", "y"}, {"type", "space"}},
                                             {{"name", "x"}, {"type", "space"}}})},
                       {"datasets", json::array({{{"path", "0"},
                                                  {"coordinateTransformations",
                                                   json::array({{{"type", "scale"},
                                                                 {"scale", {1.0, 1.0}}}})}}})}}});
}

// One zarr v2 array of `T` at `relative` ("0" or "labels/objects/0").
template <typename T>
void writeArray(Files& files, const std::string& relative, const T* data, std::size_t width,
                std::size_t height, std::size_t chunk, const char* dtype) {
  files.dir(relative);
  // The dtype must describe T as it lies in memory, since the pixels are copied byte for byte. The
  // "/" separator makes a chunk's key a nested path such as "2/0", hence one folder per row of
  // chunks below.
  const json meta = {{"zarr_format", 2},
                     {"shape", {height, width}},
                     {"chunks", {chunk, chunk}},
                     {"dtype", dtype},
                     {"compressor", {{"id", "zstd"}, {"level", kZstdLevel}}},
                     {"fill_value", 0},
                     {"order", "C"},
                     {"filters", nullptr},
                     {"dimension_separator", "/"}};
  files.write(relative + "/.zarray", meta.dump(2) + "\n");
  // Edge chunks are whole chunks too, as zarr stores them, padded with the fill value.
  std::vector<T> block(chunk * chunk);
  // Sized for the worst case of a full block, so one buffer serves every chunk.
  std::vector<char> packed(ZSTD_compressBound(block.size() * sizeof(T)));
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) throw std::bad_alloc();
  // The count of chunks is rounded up: a height of 2500 with chunks of 1024 gives cy = 0, 1 and 2,
  // and the last holds 2500 - 2048 = 452 rows. An image of no height or width gets its metadata
  // but no chunk files.
  for (std::size_t cy = 0; cy * chunk < height; ++cy) {
    files.dir(relative + "/" + std::to_string(cy));
    for (std::size_t cx = 0; cx * chunk < width; ++cx) {
      const std::size_t w = std::min(chunk, width - cx * chunk);
      const std::size_t h = std::min(chunk, height - cy * chunk);
      // The block still holds the previous chunk's pixels, which would show up in the padding. A
      // full chunk overwrites all of it and needs no clearing.
      if (w < chunk || h < chunk) std::fill(block.begin(), block.end(), T{0});
      for (std::size_t y = 0; y < h; ++y) {
        // Rows are width apart in the image but chunk apart in the block. With width 2500 and
        // chunk 1024, the chunk at cy = 1, cx = 2 starts at 1024 * 2500 + 2048 = 2562048.
        const T* from = data + (cy * chunk + y) * width + cx * chunk;
        std::memcpy(block.data() + y * chunk, from, w * sizeof(T));
      }
      const std::size_t size = ZSTD_compressCCtx(context.get(), packed.data(), packed.size(),
                                                 block.data(), block.size() * sizeof(T), kZstdLevel);
      // The return value is either a byte count or an error code, so it has to be tested before it
      // is used as a size.
      if (ZSTD_isError(size) != 0) {
        throw std::runtime_error(std::string("exports: zstd failed on a chunk: ") +
                                 ZSTD_getErrorName(size));
      }
      files.write(relative + "/" + std::to_string(cy) + "/" + std::to_string(cx), packed.data(),
                  size);
    }
  }
}

// labels/objects/.zattrs: the label image's metadata, with a colour and the
// measurements of every object (written directly: a document of a slide's objects
// is large).
std::string labelAttributes(const Source& source) {
  const ObjectTable& table = *source.table;
  std::string out = "{\"multiscales\":" + multiscales("objects").dump() +
                    ",\n\"image-label\":{\"version\":\"0.4\",\"source\":{\"image\":\"../../\"},"
                    "\n\"colors\":[";
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const Rgb c = detail::colourOf(source, std::stoi(table.rows[i][table.levelColumn]));
    out += i == 0 ? "\n" : ",\n";
    out += "{\"label-value\":" + std::to_string(i + 1) + ",\"rgba\":[" + std::to_string(c.r) +
           "," + std::to_string(c.g) + "," + std::to_string(c.b) + ",255]}";
  }
  out += "],\n\"properties\":[";
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const std::vector<std::string>& row = table.rows[i];
    out += i == 0 ? "\n" : ",\n";
    out += "{\"label-value\":" + std::to_string(i + 1) + ",\"class\":";
    detail::appendJsonString(out, className(std::stoi(row[table.levelColumn])));
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += ',';
      detail::appendJsonString(out, table.columns[c]);
      out += ':';
      detail::appendJsonValue(out, row[c]);
    }
    out += '}';
  }
  out += "]}}\n";
  return out;
}

}  // namespace

namespace detail {

void checkOmeZarr(const Source& source, std::size_t chunk) {
  const LabelImage& l = source.labels;
  if (source.gray == nullptr && l.width * l.height > 0) {
    throw std::invalid_argument("exports: an NGFF image needs the gray image");
  }
  // With a chunk of 0 the loops of writeArray would never advance.
  if (chunk == 0) throw std::invalid_argument("exports: a chunk needs at least one pixel a side");
  // The levels are parsed only to see whether that throws, so a bad one is reported before the
  // first file exists rather than halfway through the metadata.
  for (const std::vector<std::string>& row : source.table->rows) {
    try {
      (void)std::stoi(row[source.table->levelColumn]);
    } catch (const std::exception&) {
      throw std::invalid_argument("objects.csv: \"" + row[source.table->levelColumn] +
                                  "\" is not a level");
    }
  }
}

// Each folder is made before anything inside it, as makeDir does not create parents. For a dir of
// "out/labels.ome.zarr" the files are listed under "labels.ome.zarr/".
std::vector<std::string> writeCheckedOmeZarr(const Source& source, const std::string& dir,
                                             std::size_t chunk) {
  const LabelImage& l = source.labels;
  const std::size_t slash = dir.find_last_of('/');
  makeDir(dir);
  Files files(dir, slash == std::string::npos ? dir : dir.substr(slash + 1));
  const std::string group = "{\n  \"zarr_format\": 2\n}\n";
  files.write(".zgroup", group);
  files.write(".zattrs", json({{"multiscales", multiscales("image")}}).dump(2) + "\n");
  writeArray(files, "0", source.gray, l.width, l.height, chunk, "|u1");
  files.dir("labels");
  files.write("labels/.zgroup", group);
  // The name listed here has to match the folder made next, as readers find the label images
  // through this list.
  files.write("labels/.zattrs", json({{"labels", {"objects"}}}).dump(2) + "\n");
  files.dir("labels/objects");
  files.write("labels/objects/.zgroup", group);
  files.write("labels/objects/.zattrs", labelAttributes(source));
  writeArray(files, "labels/objects/0", l.labels, l.width, l.height, chunk, "<u4");
  return std::move(files.written());
}

}  // namespace detail

std::vector<std::string> writeOmeZarr(const Source& source, const std::string& dir,
                                      std::size_t chunk) {
  // This must come first: it refuses a null table, which checkOmeZarr reads without testing.
  detail::checkSource(source);
  detail::checkOmeZarr(source, chunk);
  return detail::writeCheckedOmeZarr(source, dir, chunk);
}

}  // namespace histseg::exports
