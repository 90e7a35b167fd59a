#include "load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "imageio/image_load.hpp"
#include "imageio/library.hpp"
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
  int level = 0;                 // the pyramid level of a TIFF or slide
  bool wholeImage = true;        // the histogram of every pixel, not the grid's
  SampleWindow window;           // for 16-bit samples; Auto is resolved by the load
  imageio::Channel channel;      // what of a colour image is analysed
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
  bool windowed = false;      // whether the gray went through it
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
// child's next such call would wait for them for ever. The WebP loader starts them
// whatever is asked of it; once a load has left such threads behind, a forked child
// refuses to load (see workersStarted) instead of waiting.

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

// The mask, the window, the gray image, the grid and the counts of an opened
// image, into `out`; throws ImageError (MaskShapeError for a mask array of another
// shape than the image).
void takeImage(const Request& request, imageio::ImageLoad& image, Loaded& out) {
  out.width = image.width();
  out.height = image.height();
  if (request.maskData != nullptr) {
    image.maskBy(request.maskData, request.maskRows, request.maskCols);
  } else if (!request.maskFile.empty()) {
    image.maskBy(request.maskFile);
    // Kept for the LoadedImage, one byte a pixel, 1 inside.
    const std::size_t size =
        static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    out.mask.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
    if (!out.mask) throw imageio::ImageError("mask: not enough memory for its pixels");
    const std::uint8_t* const grays = image.maskPixels();
    for (std::size_t i = 0; i < size; ++i) out.mask[i] = grays[i] != 0 ? 1 : 0;
  }
  image.channelBy(request.channel);
  image.makeGray(request.window);
  out.window = image.window();
  out.windowed = image.windowed();
  out.grid = image.grid(request.fit);
  out.region = request.fit == Fit::Crop ? imageio::centredSquare(out.width, out.height)
                                        : imageio::Square{0, 0, 0};
  if (request.wholeImage) {
    const imageio::GrayCounts counted = image.counts(out.region);
    out.counts = counted.counts;
    out.counted = counted.counted;
    if (out.counted == 0) throw imageio::ImageError("no pixel inside the mask");
  }
  out.gray = image.releaseGray();
}

// The image taken as histseg-batch takes it (imageio::ImageLoad), its gray image
// decoded once, into memory: the grid is averaged from that copy, the whole image's
// histogram counted from it, and the copy becomes the `gray` array.
void loadImage(const std::string& path, const Request& request, Loaded& out) {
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
    // Destroyed here, under the ImageLibraryUse: only its pixels leave.
    imageio::ImageLoad image = imageio::ImageLoad::open(path, maxPixels, true, out.header,
                                                               request.level);
    takeImage(request, image, out);
  } catch (const imageio::MaskShapeError& e) {
    out.error = e.what();
    out.badMask = true;
  } catch (const imageio::ImageError& e) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(out.header.width) *
                                 static_cast<std::uint64_t>(out.header.height);
    out.tooLarge = pixels > maxPixels;
    out.error = e.what();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    imageio::clearLibraryErrors();
    out.error = "the image cannot be read";
  }
  if (!workersStarted && hasLibraryWorkers()) {
    workersPid = ::getpid();
    workersStarted = true;
  }
}

// The file at `file` opened and closed again, so that a missing one is
// FileNotFoundError and a directory IsADirectoryError before any decoding.
void checkOpenable(const PathArgument& file) {
  const int fd = ::open(file.bytes.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raiseOSError(errno, file);
  struct stat st {};
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (directory) raiseOSError(EISDIR, file);
}

// The mask argument into `request`: None, a path or a C-contiguous 2-D array of one
// byte a pixel; returns the array (kept alive by the caller for the load) or None.
py::object takeMask(const py::object& mask, Request& request) {
  if (py::isinstance<py::array>(mask)) {
    const auto array = py::reinterpret_borrow<py::array>(mask);
    // What the package's load() makes of a mask array; anything else would be
    // read out of its bounds.
    if (array.ndim() != 2 || array.itemsize() != 1 || !(array.flags() & py::array::c_style)) {
      throw py::type_error(
          "histseg.load: a mask array must be 2-D, C-contiguous and of one byte a pixel");
    }
    request.maskData = static_cast<const std::uint8_t*>(array.data());
    request.maskRows = static_cast<std::size_t>(array.shape(0));
    request.maskCols = static_cast<std::size_t>(array.shape(1));
    return array;
  }
  if (!mask.is_none()) {
    const PathArgument maskPath = pathArgument(mask);
    checkOpenable(maskPath);
    request.maskFile = maskPath.bytes;
  }
  return py::none();
}

// Raises what a failed load says: ValueError for a mask array of another shape,
// RuntimeError for a refused forked child, else `errorType` naming the file.
[[noreturn]] void raiseLoadError(const Loaded& loaded, const std::string& shown,
                                 std::uint64_t maxPixels, const py::handle& errorType) {
  if (loaded.badMask) throw py::value_error("histseg.load: " + loaded.error);
  const imageio::ImageHeader& h = loaded.header;
  const std::string message =
      loaded.tooLarge
          ? std::to_string(h.width) + " x " + std::to_string(h.height) + " = " +
                std::to_string(static_cast<std::uint64_t>(h.width) *
                               static_cast<std::uint64_t>(h.height)) +
                " pixels, more than max_pixels=" + std::to_string(maxPixels)
          : loaded.error;
  if (loaded.refused) throw std::runtime_error("histseg.load: " + message);
  PyErr_SetObject(errorType.ptr(), py::str(shown + ": " + message).ptr());
  throw py::error_already_set();
}

// `bytes` (width x height, taken over) as a 2-D array of `type` that owns them.
py::array ownedArray(std::unique_ptr<std::uint8_t[]> bytes, int height, int width,
                     const py::dtype& type) {
  std::uint8_t* const data = bytes.release();
  const py::capsule owner(data, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
  return py::array(type, {height, width}, {}, data, owner);
}

// As histseg-batch's source.window: for 16-bit samples and a stain's only.
py::object windowTuple(const Loaded& loaded) {
  if (!loaded.windowed) return py::none();
  const SampleWindow& used = loaded.window;
  const char* kind = used.kind == SampleWindow::Kind::Auto    ? "auto"
                     : used.kind == SampleWindow::Kind::Full  ? "full"
                     : used.kind == SampleWindow::Kind::Fixed ? "fixed"
                                                              : "high-byte";
  return py::make_tuple(kind, used.lo, used.hi);
}

// The LoadedImage of a load that succeeded; its arrays own the decoded buffers (no
// copy of the whole image).
py::object loadedImage(Loaded& loaded, const Request& request, const std::string& fitName,
                       const py::object& maskArray) {
  const py::array gray = ownedArray(std::move(loaded.gray), loaded.height, loaded.width,
                                    py::dtype::of<std::uint8_t>());
  py::array_t<std::uint8_t> grid({kImageRows, kImageCols});
  std::uint8_t* cell = grid.mutable_data();
  for (const ImageRow& row : loaded.grid) {
    for (const std::int32_t v : row) *cell++ = static_cast<std::uint8_t>(v);
  }
  const imageio::Square& r = loaded.region;
  const py::tuple region = request.fit == Fit::Crop
                               ? py::make_tuple(r.left, r.top, r.side, r.side)
                               : py::make_tuple(0, 0, loaded.width, loaded.height);
  py::object maskOut = maskArray;
  if (loaded.mask) {
    maskOut = ownedArray(std::move(loaded.mask), loaded.height, loaded.width,
                         py::dtype::of<bool>());
  }
  py::object counts = py::none(), counted = py::none();
  if (request.wholeImage) {
    py::array_t<std::uint64_t> c(kLevels);
    std::copy(loaded.counts.begin(), loaded.counts.end(), c.mutable_data());
    counts = c;
    counted = py::int_(loaded.counted);
  }
  const imageio::ImageHeader& h = loaded.header;
  return recordType("LoadedImage")(grid, gray, h.format, h.width, h.height, h.bands,
                                   h.bits == 0 ? py::object(py::none()) : py::int_(h.bits),
                                   fitName, region, request.wholeImage ? "image" : "grid",
                                   windowTuple(loaded), maskOut, counts, counted);
}

imageio::Channel channelArgument(const std::string& name, const char* function) {
  imageio::Channel channel;
  std::string why;
  if (!imageio::parseChannel(name, channel, why)) {
    throw py::value_error(std::string(function) + ": channel " + name + ": " + why);
  }
  return channel;
}

// A C-contiguous (height, width, bands) uint8 or uint16 array, checked by the package.
struct Pixels {
  py::array array;
  int width = 0, height = 0, bands = 0, bits = 0;
};

Pixels pixelsOf(const py::array& rgb) {
  Pixels p;
  p.array = rgb;
  if (rgb.ndim() != 3 || !(rgb.flags() & py::array::c_style)) {
    throw py::value_error("a C-contiguous (height, width, channels) array is needed");
  }
  p.height = static_cast<int>(rgb.shape(0));
  p.width = static_cast<int>(rgb.shape(1));
  p.bands = static_cast<int>(rgb.shape(2));
  p.bits = rgb.dtype().is(py::dtype::of<std::uint16_t>()) ? 16 : 8;
  return p;
}

// The library used from this thread, started once, without the GIL; `work` may throw
// imageio's errors, raised as `errorType` after.
template <class Work>
void withLibrary(const py::handle errorType, Work&& work) {
  std::string error;
  withoutGil([&] {
    const ImageLibraryUse use;
    if (!vipsStarted()) {
      error = "libvips could not start";
      return;
    }
    try {
      work();
    } catch (const imageio::ImageError& e) {
      error = e.what();
    }
  });
  if (!error.empty()) {
    PyErr_SetString(errorType.ptr(), error.c_str());
    throw py::error_already_set();
  }
}

// The gray of a colour array as histseg-batch makes that of a file of its pixels
// (to_gray), and a channel's own samples before the window (analyse_image).
void bindChannels(py::module_& m, const py::handle errorType) {
  m.def("_to_gray", [errorType](const py::array& rgb, const std::string& name, int kind,
                                std::uint32_t lo, std::uint32_t hi) {
    const imageio::Channel channel = channelArgument(name, "histseg.to_gray");
    const Pixels p = pixelsOf(rgb);
    SampleWindow window{static_cast<SampleWindow::Kind>(kind), lo, hi};
    std::vector<std::uint8_t> gray;
    withLibrary(errorType, [&] {
      gray = imageio::grayOfPixels(p.array.data(), p.width, p.height, p.bands, p.bits, channel,
                                   window);
    });
    py::array_t<std::uint8_t> out({p.height, p.width});
    std::copy(gray.begin(), gray.end(), out.mutable_data());
    return out;
  });
  m.def("_channel_samples", [errorType](const py::array& rgb, const std::string& name) {
    const imageio::Channel channel = channelArgument(name, "histseg.analyse_image");
    const Pixels p = pixelsOf(rgb);
    std::vector<std::uint16_t> samples;
    int bits = 8;
    withLibrary(errorType, [&] {
      samples = imageio::channelSamples(p.array.data(), p.width, p.height, p.bands, p.bits,
                                        channel, bits);
    });
    if (bits == 8) {
      py::array_t<std::uint8_t> out({p.height, p.width});
      std::copy(samples.begin(), samples.end(), out.mutable_data());
      return py::array(out);
    }
    py::array_t<std::uint16_t> out({p.height, p.width});
    std::copy(samples.begin(), samples.end(), out.mutable_data());
    return py::array(out);
  });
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
                  int windowKind, std::uint32_t lo, std::uint32_t hi, const std::string& channel,
                  int level) {
        if (windowKind < 0 || windowKind > 3 || (windowKind == 1 && !(lo < hi && hi <= 65535))) {
          throw py::value_error("histseg.load: not a window");
        }
        if (level < 0) throw py::value_error("histseg.load: not a level");
        Request request;
        request.fit = imageio::fitFromName(fitName).value_or(Fit::Squash);
        request.maxPixels = maxPixels;
        request.level = level;
        request.wholeImage = histogram != "grid";
        request.window = SampleWindow{static_cast<SampleWindow::Kind>(windowKind), lo, hi};
        request.channel = channelArgument(channel, "histseg.load");
        const PathArgument path = pathArgument(pathObject);
        const std::string shown = py::str(path.path).cast<std::string>();
        if (imageio::isTextImage(path.bytes)) {
          throw py::value_error("histseg.load: " + shown +
                                " is a text image: read it with histseg.read_text or "
                                "histseg.analyse_text");
        }
        // The files themselves first, so that a missing one is FileNotFoundError.
        checkOpenable(path);
        const py::object maskArray = takeMask(mask, request);
        auto loaded = std::make_unique<Loaded>();
        withoutGil([&] { loadImage(path.bytes, request, *loaded); });
        if (!loaded->error.empty()) raiseLoadError(*loaded, shown, maxPixels, errorType);
        return loadedImage(*loaded, request, fitName, maskArray);
      });
  bindChannels(m, errorType);
}

}  // namespace histseg::python
