#include "load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imageio/gray_image.hpp"
#include "path_argument.hpp"

namespace py = pybind11;

namespace histseg::python {
namespace {

using imageio::Fit;

// What one load found; filled without the GIL.
struct Loaded {
  imageio::ImageHeader header;
  imageio::Square region;
  Image grid{};
  void* gray = nullptr;  // width x height bytes from libvips (g_free)
  int width = 0;
  int height = 0;
  std::string error;     // set when the file could not be taken
};

bool startVipsOnce() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = imageio::startVips("histseg"); });
  return started;
}

bool hasTextExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".txt";
}

// The gray image is decoded once, into memory: the grid is averaged from that copy,
// and the copy becomes the `gray` array.
void loadImage(const std::string& path, Fit fit, std::uint64_t maxPixels, Loaded& out) {
  try {
    const vips::VImage image = imageio::openImage(path, maxPixels, out.header);
    const vips::VImage gray = imageio::grayOf(image);
    out.width = gray.width();
    out.height = gray.height();
    std::size_t size = 0;
    try {
      out.gray = gray.write_to_memory(&size);
    } catch (const vips::VError&) {
      vips_error_clear();
      throw imageio::ImageError("the pixels cannot be decoded: truncated or corrupt file");
    }
    const vips::VImage inMemory = vips::VImage::new_from_memory(
        out.gray, size, out.width, out.height, 1, VIPS_FORMAT_UCHAR);
    out.grid = imageio::analysisGrid(inMemory, fit);
    out.region = fit == Fit::Crop ? imageio::centredSquare(out.width, out.height)
                                  : imageio::Square{0, 0, 0};
  } catch (const imageio::ImageError& e) {
    out.error = e.what();
  } catch (const vips::VError&) {
    vips_error_clear();
    out.error = "the image cannot be read";
  }
}

}  // namespace

void bindLoad(py::module_& m) {
  py::object imageError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "histseg.ImageError",
      "An image file that load() cannot take: an unsupported format or sample layout, a "
      "corrupt file, or more pixels than max_pixels.",
      PyExc_ValueError, nullptr));
  if (!imageError) throw py::error_already_set();
  m.attr("ImageError") = imageError;
  const py::handle errorType = imageError.release();  // kept for the process's life

  py::object loadedImage =
      py::module_::import("collections")
          .attr("namedtuple")("LoadedImage",
                              std::vector<std::string>{"image", "gray", "format", "width",
                                                       "height", "bands", "bits", "fit",
                                                       "region"},
                              py::arg("module") = "histseg");
  loadedImage.attr("__doc__") =
      "An image file as load() takes it: `image` the 170 x 170 uint8 grid the analysis "
      "reads, `gray` the whole gray image (uint8, height x width), the file's format, "
      "size, bands and bits per sample, the fit and the region (left, top, width, height) "
      "the grid was averaged from.";
  m.attr("LoadedImage") = loadedImage;
  const py::handle loadedType = loadedImage.release();

  m.def(
      "load",
      [errorType, loadedType](const py::object& pathObject, const std::string& fitName,
                              std::uint64_t maxPixels) {
        Fit fit;
        if (fitName == "squash") {
          fit = Fit::Squash;
        } else if (fitName == "crop") {
          fit = Fit::Crop;
        } else {
          throw py::value_error("histseg.load: fit must be \"squash\" or \"crop\", got \"" +
                                fitName + "\"");
        }
        const PathArgument path = pathArgument(pathObject);
        if (hasTextExtension(path.bytes)) {
          throw py::value_error("histseg.load: " + py::str(path.path).cast<std::string>() +
                                " is a text image: read it with histseg.read_text or "
                                "histseg.analyse_text");
        }
        // The file itself first, so that a missing one is FileNotFoundError.
        const int fd = ::open(path.bytes.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) raiseOSError(errno, path);
        struct stat st {};
        const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (directory) raiseOSError(EISDIR, path);
        if (!startVipsOnce()) throw std::runtime_error("histseg.load: libvips could not start");

        auto loaded = std::make_unique<Loaded>();
        {
          const py::gil_scoped_release release;
          loadImage(path.bytes, fit, maxPixels, *loaded);
        }
        if (!loaded->error.empty()) {
          g_free(loaded->gray);
          PyErr_SetObject(errorType.ptr(),
                          py::str(py::str(path.path).cast<std::string>() + ": " + loaded->error)
                              .ptr());
          throw py::error_already_set();
        }
        // The gray array owns libvips' buffer: no copy of the whole image.
        void* const grayData = loaded->gray;
        loaded->gray = nullptr;
        const py::capsule owner(grayData, [](void* p) { g_free(p); });
        const py::array_t<std::uint8_t> gray({loaded->height, loaded->width},
                                             static_cast<const std::uint8_t*>(grayData), owner);
        py::array_t<std::uint8_t> grid({kImageRows, kImageCols});
        std::uint8_t* cell = grid.mutable_data();
        for (const ImageRow& row : loaded->grid) {
          for (const std::int32_t v : row) *cell++ = static_cast<std::uint8_t>(v);
        }
        const imageio::Square& r = loaded->region;
        const py::tuple region = fit == Fit::Crop
                                     ? py::make_tuple(r.left, r.top, r.side, r.side)
                                     : py::make_tuple(0, 0, loaded->width, loaded->height);
        const imageio::ImageHeader& h = loaded->header;
        return loadedType(grid, gray, h.format, h.width, h.height, h.bands,
                          h.bits == 0 ? py::object(py::none()) : py::int_(h.bits), fitName, region);
      },
      py::arg("path"), py::arg("fit") = "squash", py::kw_only(),
      py::arg("max_pixels") = std::uint64_t{1} << 31,
      "load(path, fit=\"squash\", *, max_pixels=2**31) -> LoadedImage\n\n"
      "Reads a PNG, JPEG, TIFF, WebP or PGM/PPM file and brings it to the 170 x 170 grid "
      "of the analysis as histseg-batch does: alpha dropped, 16-bit samples to their high "
      "byte, colour to gray by the Rec. 601 weights (rounded), with fit=\"crop\" the "
      "largest centred square, then area-averaged to 170 x 170 (a 170 x 170 image is "
      "taken pixel for pixel). Returns LoadedImage(image, gray, ...): analyse(image) and "
      "apply_levels(gray, result) give the class map at the file's own size. OSError when "
      "the file cannot be opened, histseg.ImageError (a ValueError) when it cannot be "
      "taken, ValueError for a .txt file (read_text reads those). The whole gray image is "
      "decoded into memory; the GIL is released meanwhile.");
}

}  // namespace histseg::python
