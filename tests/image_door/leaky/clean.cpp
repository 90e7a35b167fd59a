// A source that names libvips only in prose and in its strings: what the check of
// the image door lets through ("libvips could not start").
const char* kMessage = "libvips could not start";
