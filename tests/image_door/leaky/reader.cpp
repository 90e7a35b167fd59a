// A source that opens an image itself: what the check of the image door must refuse.
#include <vips/vips8>

int widthOf(const char* path) {
  const vips::VImage image = vips::VImage::new_from_file(path);
  VipsImage* raw = image.get_image();
  vips_error_clear();
  return raw != nullptr ? image.width() : 0;
}
