#include "load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/gray_image.hpp"
#include "imageio/text_input.hpp"
#include "fork_guard.hpp"
#include "gil.hpp"
#include "path_argument.hpp"
#include "result_object.hpp"

namespace py = pybind11;

namespace histseg::python {
namespace {

using imageio::Fit;

// What a load is asked for besides the file. The mask array's bytes belong to a
// numpy array the caller keeps alive for the whole load.
struct Request {
  Fit fit = Fit::Squash;
  std::uint64_t maxPixels = 0;
  bool wholeImage = true;        // the histogram of every pixel, not the grid's
  SampleWindow window;           // for 16-bit samples; Auto is resolved by the load
  std::string maskFile;          // a mask file, or ""
  const std::uint8_t* maskData = nullptr;  // or a mask array: rows x cols, C order
  std::size_t maskRows = 0;
  std::size_t maskCols = 0;
};

// What one load found; filled without the GIL.
struct Loaded {
  imageio::ImageHeader header;
  imageio::Square region;
  Image grid{};
  std::unique_ptr<std::uint8_t[]> gray;  // width x height bytes
  std::unique_ptr<std::uint8_t[]> mask;  // width x height 0/1 bytes, of a mask file
  int width = 0;
  int height = 0;
  SampleWindow window;        // the window used (16-bit samples)
  WideCounts counts{};        // whole image: the pixels of each gray in the region and mask
  std::uint64_t counted = 0;  // and their sum
  bool tooLarge = false;      // more pixels than max_pixels
  bool refused = false;       // a forked child that cannot use libvips' threads
  bool badMask = false;       // a mask array of another shape than the image
  std::string error;          // set when the file could not be taken
};

// Started once, by the first load; the start itself is inside the library, so it
// happens under an ImageLibraryUse like every other call.
bool vipsStarted() {
  static bool started = imageio::startVips("histseg");
  return started;
}

// No libvips worker thread is ever started by a load of PNG, JPEG, TIFF or PGM/PPM:
// the pixels are decoded by the calling thread through a region, top to bottom, and
// imageio::grayOf makes them gray in the same pass. Writing the image to memory, or
// libvips' recomb (whose matrix goes through a sink), would hand work to libvips'
// threads, which a forked child inherits as idle but which do not run there: the
// child's next such call would wait for them for ever. The WebP loader starts them whatever is asked of it;
// once a load has left such threads behind, a forked child refuses to load (see
// workersStarted) instead of waiting.

// The rows of `image` (uint8, gray) into `out`, one byte a pixel, about a megabyte
// of rows a request.
void decodeRows(const vips::VImage& image, std::uint8_t* out) {
  const int width = image.width();
  const int height = image.height();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(image.bands());
  vips::VRegion region = vips::VRegion::new_from_image(image);
  const int strip = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(rowBytes, 1), 1, 256));
  for (int top = 0; top < height; top += strip) {
    const int rows = std::min(strip, height - top);
    region.prepare(0, top, width, rows);
    for (int y = top; y < top + rows; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * rowBytes,
                  VIPS_REGION_ADDR(region.get_region(), 0, y), rowBytes);
    }
  }
}

// Whether this process has libvips worker threads (they name themselves so); looked
// at after each load until they are found, since a forked child must then refuse.
std::atomic<bool> workersStarted{false};

bool hasLibraryWorkers() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char name[32] = {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n > 0 && std::strncmp(name, "libvips", 7) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(tasks);
  return found;
}

// The pid of the process whose libvips threads exist: a child forked after they
// started finds another pid.
std::atomic<pid_t> workersPid{0};

// The mask of a load in memory, one byte a pixel, 0 outside: a mask file decoded
// (kept in `out.mask` for the LoadedImage) or the caller's array; an empty image for
// none. Throws ImageError for a mask file that cannot be taken.
vips::VImage maskImage(const Request& request, Loaded& out) {
  const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
  if (!request.maskFile.empty()) {
    const vips::VImage decoded = imageio::decodedInMemory(
        imageio::openMask(request.maskFile, out.width, out.height, request.maxPixels));
    out.mask.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
    if (!out.mask) throw imageio::ImageError("mask: not enough memory for its pixels");
    const auto* grays = static_cast<const std::uint8_t*>(decoded.data());
    for (std::size_t i = 0; i < size; ++i) out.mask[i] = grays[i] != 0 ? 1 : 0;
    return vips::VImage::new_from_memory(out.mask.get(), size, out.width, out.height, 1,
                                         VIPS_FORMAT_UCHAR);
  }
  if (request.maskData != nullptr) {
    return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(request.maskData), size,
                                         out.width, out.height, 1, VIPS_FORMAT_UCHAR);
  }
  return vips::VImage();
}

// The histogram of the whole image as histseg-batch takes it: every gray of the
// region (the whole image, or the crop's square) inside the mask.
void countGrays(const std::uint8_t* gray, const std::uint8_t* mask, Loaded& out) {
  const imageio::Square& r = out.region;
  const int left = r.side != 0 ? r.left : 0, top = r.side != 0 ? r.top : 0;
  const int width = r.side != 0 ? r.side : out.width;
  const int height = r.side != 0 ? r.side : out.height;
  for (int y = top; y < top + height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
    for (int x = left; x < left + width; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      if (mask == nullptr || mask[i] != 0) ++out.counts[gray[i]];
    }
  }
  for (const std::uint64_t n : out.counts) out.counted += n;
}

// The gray image is decoded once, into memory: the grid is averaged from that copy,
// the whole image's histogram counted from it, and the copy becomes the `gray`
// array. For 16-bit samples under an automatic window the file is read once more
// before, to find their range inside the mask, as histseg-batch does.
void loadImage(const std::string& path, const Request& request, Loaded& out) {
  const Fit fit = request.fit;
  const std::uint64_t maxPixels = request.maxPixels;
  const ImageLibraryUse use;
  if (workersStarted && workersPid != ::getpid()) {
    out.error = "libvips started its worker threads in the parent process before this process "
                "was forked (a WebP file was loaded there), and a forked child cannot use them: "
                "load images only after the fork, or start the processes with \"spawn\" or "
                "\"forkserver\"";
    out.refused = true;
    return;
  }
  if (!vipsStarted()) {
    out.error = "libvips could not start";
    return;
  }
  try {
    const vips::VImage image = imageio::openImage(path, maxPixels, out.header);
    out.width = image.width();
    out.height = image.height();
    if (request.maskData != nullptr &&
        (request.maskRows != static_cast<std::size_t>(out.height) ||
         request.maskCols != static_cast<std::size_t>(out.width))) {
      out.error = "the mask is (" + std::to_string(request.maskRows) + ", " +
                  std::to_string(request.maskCols) + "), the image (" +
                  std::to_string(out.height) + ", " + std::to_string(out.width) + ")";
      out.badMask = true;
      return;
    }
    const std::size_t size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    const vips::VImage mask = maskImage(request, out);
    out.window = request.window;
    vips::VImage samples = image;
    if (image.format() == VIPS_FORMAT_USHORT && (out.window.kind == SampleWindow::Kind::Auto ||
                                                 out.window.kind == SampleWindow::Kind::Full)) {
      // The decoder reads the rows top to bottom once: the samples are held in memory
      // for both passes when they fit, else read from the file opened once more.
      if (imageio::samplesFitInMemory(image)) {
        samples = imageio::decodedInMemory(image);
        out.window = imageio::resolvedWindow(samples, mask.is_null() ? nullptr : &mask, out.window);
      } else {
        imageio::ImageHeader again;
        out.window = imageio::resolvedWindow(imageio::openImage(path, maxPixels, again),
                                             mask.is_null() ? nullptr : &mask, out.window);
      }
    }
    out.gray.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
    if (!out.gray) {
      out.error = "not enough memory for its " + std::to_string(size) + " pixels";
      return;
    }
    try {
      decodeRows(imageio::grayOf(samples, out.window), out.gray.get());
    } catch (const vips::VError&) {
      vips_error_clear();
      throw imageio::ImageError("the pixels cannot be decoded: truncated or corrupt file");
    }
    const vips::VImage inMemory = vips::VImage::new_from_memory(
        out.gray.get(), size, out.width, out.height, 1, VIPS_FORMAT_UCHAR);
    out.grid = imageio::analysisGrid(inMemory, fit);
    out.region = fit == Fit::Crop ? imageio::centredSquare(out.width, out.height)
                                  : imageio::Square{0, 0, 0};
    if (request.wholeImage) {
      countGrays(out.gray.get(), request.maskFile.empty() ? request.maskData : out.mask.get(), out);
      if (out.counted == 0) throw imageio::ImageError("no pixel inside the mask");
    }
  } catch (const imageio::ImageError& e) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(out.header.width) *
                                 static_cast<std::uint64_t>(out.header.height);
    out.tooLarge = pixels > maxPixels;
    out.error = e.what();
  } catch (const vips::VError&) {
    vips_error_clear();
    out.error = "the image cannot be read";
  }
  if (!workersStarted && hasLibraryWorkers()) {
    workersPid = ::getpid();
    workersStarted = true;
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

  // Arguments are checked by the package's load(); this takes them as they come:
  // `mask` None, a path or a C-contiguous 2-D bool array (True inside), the window as
  // analyse_image's (kind 0 auto, 1 fixed lo..hi, 2 high-byte, 3 full).
  m.def(
      "load",
      [errorType](const py::object& pathObject, const std::string& fitName,
                  std::uint64_t maxPixels, const std::string& histogram, const py::object& mask,
                  int windowKind, std::uint32_t lo, std::uint32_t hi) {
        if (windowKind < 0 || windowKind > 3 || (windowKind == 1 && !(lo < hi && hi <= 65535))) {
          throw py::value_error("histseg.load: not a window");
        }
        Request request;
        request.fit = imageio::fitFromName(fitName).value_or(Fit::Squash);
        request.maxPixels = maxPixels;
        request.wholeImage = histogram != "grid";
        request.window = SampleWindow{static_cast<SampleWindow::Kind>(windowKind), lo, hi};
        const PathArgument path = pathArgument(pathObject);
        const std::string shown = py::str(path.path).cast<std::string>();
        if (imageio::isTextImage(path.bytes)) {
          throw py::value_error("histseg.load: " + shown +
                                " is a text image: read it with histseg.read_text or "
                                "histseg.analyse_text");
        }
        // The files themselves first, so that a missing one is FileNotFoundError.
        const auto openable = [](const PathArgument& file) {
          const int fd = ::open(file.bytes.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) raiseOSError(errno, file);
          struct stat st {};
          const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
          ::close(fd);
          if (directory) raiseOSError(EISDIR, file);
        };
        openable(path);
        py::object maskArray = py::none();
        if (py::isinstance<py::array>(mask)) {
          const auto array = py::reinterpret_borrow<py::array>(mask);
          // What the package's load() makes of a mask array; anything else would be
          // read out of its bounds.
          if (array.ndim() != 2 || array.itemsize() != 1 ||
              !(array.flags() & py::array::c_style)) {
            throw py::type_error("histseg.load: a mask array must be 2-D, C-contiguous and of one byte a pixel");
          }
          request.maskData = static_cast<const std::uint8_t*>(array.data());
          request.maskRows = static_cast<std::size_t>(array.shape(0));
          request.maskCols = static_cast<std::size_t>(array.shape(1));
          maskArray = array;
        } else if (!mask.is_none()) {
          const PathArgument maskPath = pathArgument(mask);
          openable(maskPath);
          request.maskFile = maskPath.bytes;
        }

        auto loaded = std::make_unique<Loaded>();
        withoutGil([&] { loadImage(path.bytes, request, *loaded); });
        if (loaded->badMask) throw py::value_error("histseg.load: " + loaded->error);
        if (!loaded->error.empty()) {
          const imageio::ImageHeader& h = loaded->header;
          const std::string message =
              loaded->tooLarge
                  ? std::to_string(h.width) + " x " + std::to_string(h.height) + " = " +
                        std::to_string(static_cast<std::uint64_t>(h.width) *
                                       static_cast<std::uint64_t>(h.height)) +
                        " pixels, more than max_pixels=" + std::to_string(maxPixels)
                  : loaded->error;
          if (loaded->refused) throw std::runtime_error("histseg.load: " + message);
          PyErr_SetObject(errorType.ptr(), py::str(shown + ": " + message).ptr());
          throw py::error_already_set();
        }
        // The gray array owns the decoded buffer: no copy of the whole image.
        std::uint8_t* const grayData = loaded->gray.release();
        const py::capsule owner(grayData, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
        const py::array_t<std::uint8_t> gray({loaded->height, loaded->width}, grayData, owner);
        py::array_t<std::uint8_t> grid({kImageRows, kImageCols});
        std::uint8_t* cell = grid.mutable_data();
        for (const ImageRow& row : loaded->grid) {
          for (const std::int32_t v : row) *cell++ = static_cast<std::uint8_t>(v);
        }
        const imageio::Square& r = loaded->region;
        const py::tuple region = request.fit == Fit::Crop
                                     ? py::make_tuple(r.left, r.top, r.side, r.side)
                                     : py::make_tuple(0, 0, loaded->width, loaded->height);
        const imageio::ImageHeader& h = loaded->header;
        // As histseg-batch's source.window: for 16-bit samples only.
        py::object window = py::none();
        if (h.bits == 16) {
          const SampleWindow& used = loaded->window;
          const char* kind = used.kind == SampleWindow::Kind::Auto    ? "auto"
                             : used.kind == SampleWindow::Kind::Full  ? "full"
                             : used.kind == SampleWindow::Kind::Fixed ? "fixed"
                                                                      : "high-byte";
          window = py::make_tuple(kind, used.lo, used.hi);
        }
        py::object maskOut = maskArray;
        if (loaded->mask) {
          std::uint8_t* const maskData = loaded->mask.release();
          const py::capsule maskOwner(maskData, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
          maskOut = py::array(py::dtype::of<bool>(), {loaded->height, loaded->width}, {},
                              maskData, maskOwner);
        }
        py::object counts = py::none(), counted = py::none();
        if (request.wholeImage) {
          py::array_t<std::uint64_t> c(kLevels);
          std::copy(loaded->counts.begin(), loaded->counts.end(), c.mutable_data());
          counts = c;
          counted = py::int_(loaded->counted);
        }
        return recordType("LoadedImage")(grid, gray, h.format, h.width, h.height, h.bands,
                                         h.bits == 0 ? py::object(py::none()) : py::int_(h.bits),
                                         fitName, region, request.wholeImage ? "image" : "grid",
                                         window, maskOut, counts, counted);
      });
}

}  // namespace histseg::python
