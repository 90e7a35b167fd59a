#include "imageio/jpeg.hpp"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "imageio/gray_image.hpp"

namespace histseg::imageio {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back
// to the frame that set `jump`. Warnings do the same (every one is taken as an
// error); trace messages are dropped. The text is kept in `message`.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) errorExit(cinfo);
}

void outputMessage(j_common_ptr) {}

// One file and its decompressor. Every request is served under the mutex: libvips
// may ask from more than one thread.
struct JpegSource {
  explicit JpegSource(FILE* f) : file(f) {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&errors, 0, sizeof errors);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.emit_message = emitMessage;
    errors.pub.output_message = outputMessage;
  }
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;
  ~JpegSource() {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
  }

  FILE* file;
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  std::mutex mutex;
  int bands = 0;
  bool started = false;            // jpeg_start_decompress called
  int nextRow = 0;                 // the row libjpeg gives next
  std::vector<JSAMPLE> row;        // one decoded row
  std::string failure;             // once it failed, every request fails so
};

// The frames below call libjpeg, which may jump out of them to their setjmp: they
// hold nothing that needs a destructor.

// The header, from the start of the file. False with errors.message set.
bool readHeader(JpegSource& s) {
  if (setjmp(s.errors.jump) != 0) return false;
  jpeg_create_decompress(&s.cinfo);
  jpeg_stdio_src(&s.cinfo, s.file);
  jpeg_read_header(&s.cinfo, TRUE);
  return true;
}

// Decodes the rows of `out`'s area, from the row libjpeg stands before; after the
// last row, reads the file to its end marker (data left before it is a warning).
bool decodeRows(JpegSource& s, VipsRegion* out) {
  if (setjmp(s.errors.jump) != 0) return false;
  if (!s.started) {
    jpeg_start_decompress(&s.cinfo);
    s.started = true;
  }
  const VipsRect& r = out->valid;
  const int height = static_cast<int>(s.cinfo.output_height);
  while (s.nextRow < r.top + r.height) {
    JSAMPROW into = s.row.data();
    if (jpeg_read_scanlines(&s.cinfo, &into, 1) != 1) return false;
    if (s.nextRow >= r.top) {
      std::memcpy(VIPS_REGION_ADDR(out, r.left, s.nextRow),
                  s.row.data() + static_cast<std::size_t>(r.left) * static_cast<std::size_t>(s.bands),
                  static_cast<std::size_t>(r.width) * static_cast<std::size_t>(s.bands));
    }
    ++s.nextRow;
    if (s.nextRow == height) jpeg_finish_decompress(&s.cinfo);
  }
  return true;
}

// Back to the start of the file, for rows above those decoded.
bool restart(JpegSource& s) {
  jpeg_destroy_decompress(&s.cinfo);
  std::memset(&s.cinfo, 0, sizeof s.cinfo);
  s.cinfo.err = &s.errors.pub;
  s.started = false;
  s.nextRow = 0;
  if (std::fseek(s.file, 0, SEEK_SET) != 0) {
    std::snprintf(s.errors.message, sizeof s.errors.message, "%s", std::strerror(errno));
    return false;
  }
  return readHeader(s);
}

constexpr char kUndecodable[] = "the pixels cannot be decoded: truncated or corrupt file";

int generate(VipsRegion* out, void*, void* a, void*, gboolean*) {
  auto* s = static_cast<JpegSource*>(a);
  std::string failure;
  {
    const std::lock_guard<std::mutex> lock(s->mutex);
    if (s->failure.empty()) {
      const bool back = out->valid.top < s->nextRow;
      if ((back && !restart(*s)) || !decodeRows(*s, out)) {
        s->failure = std::string(kUndecodable) + ": " + s->errors.message;
      }
    }
    failure = s->failure;
  }
  if (failure.empty()) return 0;
  reportDecodeFailure(failure);
  vips_error("histseg", "%s", failure.c_str());
  return -1;
}

void deleteSource(gpointer source) { delete static_cast<JpegSource*>(source); }

}  // namespace

bool hasJpegMagic(const unsigned char* start, std::size_t size) {
  return size >= 2 && start[0] == 0xFF && start[1] == 0xD8;
}

vips::VImage jpegImage(int fd) {
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    throw ImageError(std::string("cannot read: ") + std::strerror(error));
  }
  std::unique_ptr<JpegSource> source;
  try {
    source = std::make_unique<JpegSource>(file);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  if (!readHeader(*source)) {
    throw ImageError(std::string("corrupt jpeg file: the header cannot be read: ") +
                     source->errors.message);
  }
  const jpeg_decompress_struct& c = source->cinfo;
  VipsInterpretation kind = VIPS_INTERPRETATION_B_W;
  switch (c.out_color_space) {
    case JCS_GRAYSCALE: source->bands = 1; break;
    case JCS_RGB: source->bands = 3; kind = VIPS_INTERPRETATION_sRGB; break;
    case JCS_CMYK: source->bands = 4; kind = VIPS_INTERPRETATION_CMYK; break;
    default:
      throw ImageError("unsupported jpeg file: " + std::to_string(c.num_components) +
                       " colour components (gray and RGB are read)");
  }
  const int width = static_cast<int>(c.image_width);
  const int height = static_cast<int>(c.image_height);
  source->row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(source->bands));

  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, width, height, source->bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         kind, 1.0, 1.0);
  // The image owns the source from here on.
  JpegSource* const s = source.release();
  g_object_set_data_full(G_OBJECT(image), "histseg-jpeg-source", s, deleteSource);
  if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(image, nullptr, generate, nullptr, s, nullptr) != 0) {
    g_object_unref(image);
    vips_error_clear();
    throw ImageError("the jpeg file cannot be set up for reading");
  }
  return vips::VImage(image);
}

}  // namespace histseg::imageio
