// Decodes image files and nothing else: the time of reading their pixels, as the
// baseline histseg-batch is measured against. libvips is set up as histseg-batch sets
// it up (one libvips thread per image, no operation cache), every file is opened
// with sequential access and read from the top in strips of about a megabyte, and N
// threads take the files one after the other.
//
//   decode_only [-j N] FILE...
//
// Prints the number of files decoded and a checksum of their pixels (so that the
// reading is not optimised away); exit status 1 when a file cannot be decoded.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips8>

namespace {

// The sum of every byte of `path`'s pixels; false when it cannot be decoded.
bool decode(const std::string& path, std::uint64_t& sum) {
  try {
    const vips::VImage image = vips::VImage::new_from_file(
        path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    vips::VRegion region = vips::VRegion::new_from_image(image);
    const int width = image.width();
    const std::size_t rowBytes = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
    const int strip = std::clamp((1 << 20) / std::max(width, 1), 1, 256);
    for (int top = 0; top < image.height(); top += strip) {
      const int rows = std::min(strip, image.height() - top);
      region.prepare(0, top, width, rows);
      for (int y = top; y < top + rows; ++y) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(
            VIPS_REGION_ADDR(region.get_region(), 0, y));
        sum += p[0] + p[rowBytes - 1];
      }
    }
    return true;
  } catch (const vips::VError&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  int jobs = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      std::uint64_t sum = 0;
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        if (!decode(files[i], sum)) {
          std::fprintf(stderr, "decode_only: %s cannot be decoded\n", files[i].c_str());
          failed = true;
        }
      }
      total += sum;
      vips_thread_shutdown();
    });
  }
  for (std::thread& t : workers) t.join();
  std::printf("%zu files, checksum %llu\n", files.size(),
              static_cast<unsigned long long>(total.load()));
  return failed ? 1 : 0;
}
