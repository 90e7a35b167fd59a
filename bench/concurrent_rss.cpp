// What N analyses at once cost in memory, and what they give in throughput: N threads,
// each with an Analyser of its own, analyse the bundled sample (Analyser::analyse,
// without a console) a number of times each. For every N the measurement runs in a
// fresh process of its own (this program started again), so that each peak is that
// of N analysers alone:
//
//   histseg_concurrent [--images K] [N ...]     N defaults to 1 2 4 8, K to 200
//
// Per N it prints the wall time from the start of the first analysis to the end of
// the last one, the images per second over all threads, the peak resident set size
// of the process (getrusage ru_maxrss) and its value before any analyser existed, and
// the pages of exponential rows each analyser touched (mincore over its pool). Every
// thread's result is compared with that of a single analysis done afterwards; any
// difference ends the program with status 1.
//
// The rows' pools are found by their size: this program replaces the global array
// allocation so that every block of 16 MiB or more is a mapping of its own (as the C
// library's allocator makes it anyway at that size) whose address is kept.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "histseg/histseg.hpp"
#include "histseg/result.hpp"
#include "histseg/types.hpp"

extern char** environ;

namespace {

// ---- Large array blocks as mappings of their own, with their places kept.

constexpr std::size_t kLargeBlock = std::size_t{16} << 20;
constexpr int kMaxLargeBlocks = 64;

struct LargeBlock {
  void* start = nullptr;
  std::size_t bytes = 0;
};

std::mutex& largeBlockLock() {
  static std::mutex lock;
  return lock;
}

LargeBlock largeBlocks[kMaxLargeBlocks];

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void* allocateArray(std::size_t bytes) {
  if (bytes < kLargeBlock) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const std::lock_guard<std::mutex> guard(largeBlockLock());
  for (LargeBlock& block : largeBlocks) {
    if (block.start == nullptr) {
      block = LargeBlock{p, bytes};
      return p;
    }
  }
  ::munmap(p, bytes);
  throw std::bad_alloc();
}

void releaseArray(void* p) noexcept {
  if (p == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(largeBlockLock());
    for (LargeBlock& block : largeBlocks) {
      if (block.start == p) {
        ::munmap(p, block.bytes);
        block = LargeBlock{};
        return;
      }
    }
  }
  std::free(p);
}

// Resident pages of every large block now, one entry per block, in no order.
std::vector<std::size_t> residentPagesOfLargeBlocks() {
  std::vector<std::size_t> pages;
  const std::size_t page = pageSize();
  const std::lock_guard<std::mutex> guard(largeBlockLock());
  for (const LargeBlock& block : largeBlocks) {
    if (block.start == nullptr) continue;
    const std::size_t count = (block.bytes + page - 1) / page;
    std::vector<unsigned char> resident(count);
    if (::mincore(block.start, block.bytes, resident.data()) != 0) continue;
    std::size_t touched = 0;
    for (const unsigned char r : resident) touched += r & 1u;
    pages.push_back(touched);
  }
  return pages;
}

// ---- Measurement of one N, in a process of its own.

long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool sameAnalysis(const histseg::Result& a, const histseg::Result& b) {
  return a.status == b.status && a.completed == b.completed && a.levelled == b.levelled &&
         a.widenMarks == b.widenMarks && a.b_min == b.b_min &&
         std::memcmp(a.errors_min.data(), b.errors_min.data(), sizeof a.errors_min) == 0 &&
         a.fits.size() == b.fits.size() && a.widenings.size() == b.widenings.size();
}

int measure(int threads, int images) {
  std::ifstream in(HISTSEG_SAMPLE_IMAGE, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    std::fprintf(stderr, "histseg_concurrent: cannot read %s\n", HISTSEG_SAMPLE_IMAGE);
    return 1;
  }
  auto image = std::make_unique<histseg::Image>();
  histseg::ReadSummary summary;
  std::vector<std::string> messages;
  histseg::readText(text, "sample", *image, summary, messages);

  const long before = peakRssKiB();

  std::vector<std::unique_ptr<histseg::Result>> results;
  for (int t = 0; t < threads; ++t) results.push_back(std::make_unique<histseg::Result>());
  std::latch ready(threads + 1);
  std::latch start(1);
  std::latch done(threads + 1);
  std::latch leave(1);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      histseg::Analyser analyser;
      ready.arrive_and_wait();
      start.wait();
      for (int i = 0; i < images; ++i) analyser.analyse(*image, *results[static_cast<std::size_t>(t)]);
      done.count_down();
      // The analyser stays until its rows have been looked at.
      leave.wait();
    });
  }
  ready.arrive_and_wait();
  const auto t0 = std::chrono::steady_clock::now();
  start.count_down();
  done.arrive_and_wait();
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<std::size_t> rowPages = residentPagesOfLargeBlocks();
  const long peak = peakRssKiB();
  leave.count_down();
  for (std::thread& w : workers) w.join();

  // The reference, once the measurement is over.
  auto reference = std::make_unique<histseg::Result>();
  {
    histseg::Analyser analyser;
    analyser.analyse(*image, *reference);
  }
  for (int t = 0; t < threads; ++t) {
    if (!sameAnalysis(*results[static_cast<std::size_t>(t)], *reference)) {
      std::fprintf(stderr, "histseg_concurrent: thread %d of %d analysed the sample differently\n",
                   t, threads);
      return 1;
    }
  }
  if (rowPages.size() != static_cast<std::size_t>(threads)) {
    std::fprintf(stderr, "histseg_concurrent: found %zu row pools for %d analysers\n",
                 rowPages.size(), threads);
    return 1;
  }

  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  std::size_t pagesLow = rowPages[0];
  std::size_t pagesHigh = rowPages[0];
  std::size_t pagesAll = 0;
  for (const std::size_t p : rowPages) {
    pagesLow = p < pagesLow ? p : pagesLow;
    pagesHigh = p > pagesHigh ? p : pagesHigh;
    pagesAll += p;
  }
  const double rowsKiB = static_cast<double>(pagesAll * pageSize()) / 1024.0;
  std::printf("%7d %7d %9.3f %10.0f %10ld %10ld %12.0f %6zu-%zu %10.0f\n", threads,
              threads * images, seconds, threads * images / seconds, peak, before,
              static_cast<double>(peak - before) / threads, pagesLow, pagesHigh, rowsKiB);
  return 0;
}

// ---- The driver: one process per N.

int runChild(const char* self, int threads, int images) {
  const std::string n = std::to_string(threads);
  const std::string k = std::to_string(images);
  char* const argv[] = {const_cast<char*>(self), const_cast<char*>("--measure"),
                        const_cast<char*>(n.c_str()), const_cast<char*>("--images"),
                        const_cast<char*>(k.c_str()), nullptr};
  std::fflush(stdout);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    std::perror("histseg_concurrent: posix_spawn");
    return 1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int positive(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && v > 0 && v <= 4096 ? static_cast<int>(v) : 0;
}

void usage() {
  std::fprintf(stderr, "usage: histseg_concurrent [--images K] [N ...]\n");
}

}  // namespace

void* operator new[](std::size_t bytes) { return allocateArray(bytes); }
void operator delete[](void* p) noexcept { releaseArray(p); }
void operator delete[](void* p, std::size_t) noexcept { releaseArray(p); }

int main(int argc, char** argv) {
  int images = 200;
  int measureThreads = 0;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc) {
      images = positive(argv[++i]);
    } else if (std::strcmp(argv[i], "--measure") == 0 && i + 1 < argc) {
      measureThreads = positive(argv[++i]);
      if (measureThreads == 0) {
        usage();
        return 2;
      }
    } else {
      const int n = positive(argv[i]);
      if (n == 0) {
        usage();
        return 2;
      }
      counts.push_back(n);
    }
  }
  if (images == 0) {
    usage();
    return 2;
  }
  if (measureThreads > 0) return measure(measureThreads, images);

  if (counts.empty()) counts = {1, 2, 4, 8};
  std::printf("sample %s, %d analyses per thread, page size %zu bytes\n", HISTSEG_SAMPLE_IMAGE,
              images, pageSize());
  std::printf("%7s %7s %9s %10s %10s %10s %12s %9s %10s\n", "threads", "images", "seconds",
              "images/s", "peak KiB", "before KiB", "KiB/thread", "row pages", "rows KiB");
  for (const int n : counts) {
    if (runChild(argv[0], n, images) != 0) return 1;
  }
  return 0;
}
