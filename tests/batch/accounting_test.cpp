// histseg-batch accounts for everything: every candidate of a scan gets a row, a run
// with nothing to do touches nothing, one run at a time writes into an output
// directory, failures show as they happen, and messages name the final files and the
// system's reasons.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch_support.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::makeImage;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::treeDifferences;
using testing::treeOf;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

std::string sampleText() { return readFile(HISTSEG_SAMPLE_IMAGE); }

std::map<std::string, json> rowsOf(const fs::path& jsonl) {
  std::map<std::string, json> rows;
  std::istringstream lines(readFile(jsonl.string()));
  for (std::string line; std::getline(lines, line);) {
    const json row = json::parse(line);
    rows[row["input"]] = row;
  }
  return rows;
}

// The tool's command line, run as an unprivileged user when the tests run as root
// (root lists any directory, whatever its permissions); empty when that cannot be.
std::vector<std::string> unprivileged(const std::vector<std::string>& args) {
  if (::geteuid() != 0) return args;
  if (!fs::exists("/usr/bin/setpriv")) return {};
  std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", kBatch};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

TEST(Accounting, EveryCandidateOfAScanGetsARow) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in / "nodir");
  fs::create_directories(dir.path() / "elsewhere");
  writeFile((in / "good.txt").string(), sampleText());
  writeFile((in / "nodir/hidden.txt").string(), sampleText());
  writeFile((dir.path() / "elsewhere/far.txt").string(), sampleText());
  ASSERT_EQ(::mkfifo((in / "fifo.png").c_str(), 0644), 0);
  fs::create_symlink("gone.png", in / "dangling.png");
  fs::create_symlink("loop.png", in / "loop.png");
  // -r does not follow links to directories.
  fs::create_symlink(dir.path() / "elsewhere", in / "linked");
  // A directory named like an image is a directory, not a candidate.
  fs::create_directories(in / "folder.png");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(in, fs::perms::all);
  fs::permissions(in / "nodir", fs::perms::none);

  const std::vector<std::string> args = unprivileged({"-r", "-j", "2", "-o", "out", "in"});
  if (args.empty()) GTEST_SKIP() << "running as root without setpriv";
  const std::string exe = ::geteuid() == 0 ? "/usr/bin/setpriv" : kBatch;
  const auto run = runTool(exe, args, dir.path());
  fs::permissions(in / "nodir", fs::perms::owner_all);

  EXPECT_EQ(run.status, 1) << run.err;
  const auto rows = rowsOf(dir.path() / "out/summary.jsonl");
  struct Case {
    const char* input;
    const char* message;  // "" for an image analysed
  };
  const Case cases[] = {
      {"in/good.txt", ""},
      {"in/fifo.png", "not a regular file"},
      {"in/dangling.png", "cannot open: No such file or directory"},
      {"in/loop.png", "cannot open: Too many levels of symbolic links"},
      {"in/nodir", "cannot list this directory: Permission denied"},
  };
  EXPECT_EQ(rows.size(), std::size(cases)) << run.err;
  for (const Case& c : cases) {
    ASSERT_EQ(rows.count(c.input), 1u) << c.input << "\n" << run.err;
    const json& row = rows.at(c.input);
    if (*c.message == '\0') {
      EXPECT_EQ(row["status"], "ok") << c.input;
      continue;
    }
    EXPECT_EQ(row["status"], "error") << c.input;
    EXPECT_EQ(row["message"], c.message) << c.input;
    EXPECT_NE(run.err.find(std::string("histseg-batch: ") + c.input + ": " + c.message + "\n"),
              std::string::npos)
        << run.err;
  }
}

TEST(Accounting, ARunWithNoInputTouchesNothing) {
  TempDir dir;
  writeFile(dir.file("a.txt"), sampleText());
  writeFile(dir.file("b.txt"), sampleText());
  ASSERT_EQ(runTool(kBatch, {"-q", "-o", "r", "a.txt", "b.txt"}, dir.path()).status, 0);
  const auto before = treeOf(dir.path() / "r");
  fs::create_directories(dir.path() / "e");
  writeFile(dir.file("e/notes.md"), "not an image");
  writeFile(dir.file("empty-list"), "\n\n");

  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"-o", "r", "e"}, "/dev/null"},
      {{"-q", "-o", "r", "e"}, "/dev/null"},
      {{"-o", "r", "-"}, dir.file("empty-list")},
      {{"-o", "fresh", "e"}, "/dev/null"},
  };
  for (const Case& c : cases) {
    const auto run = runTool(kBatch, c.args, dir.path(), c.input);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err, "histseg-batch: no input images: nothing to do\n");
  }
  // Names that are all mistyped: each said, and nothing touched either. One that
  // exists makes it a run, in which the missing ones are error rows.
  writeFile(dir.file("typos"), "a.tx\nb.tx\n");
  const std::string a = "histseg-batch: a.tx: cannot open: No such file or directory\n";
  const std::string b = "histseg-batch: b.tx: cannot open: No such file or directory\n";
  const std::string none = "histseg-batch: no input exists: nothing to do\n";
  struct Missing {
    std::vector<std::string> args;
    std::string input, err;
  };
  const Missing missing[] = {
      {{"-o", "r", "a.tx"}, "/dev/null", a + none},
      {{"-q", "-o", "r", "b.tx", "a.tx"}, "/dev/null", a + b + none},
      {{"-o", "r", "-"}, dir.file("typos"), a + b + none},
      {{"-o", "fresh", "a.tx"}, "/dev/null", a + none},
  };
  for (const Missing& c : missing) {
    const auto run = runTool(kBatch, c.args, dir.path(), c.input);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(treeDifferences(before, treeOf(dir.path() / "r")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir.path() / "fresh"));
  const auto some = runTool(kBatch, {"-q", "-o", "r", "a.txt", "a.tx"}, dir.path());
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(rowsOf(dir.path() / "r/summary.jsonl").at("a.tx")["message"],
            "cannot open: No such file or directory");
}

// Holds a flock on `path` as another run would.
class HeldLock {
 public:
  HeldLock(const fs::path& path, int operation)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    locked_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
  }
  ~HeldLock() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Whether a process is blocked waiting for a flock on the file at `path`, as the
// kernel's table of locks lists it ("1: -> FLOCK  ADVISORY  WRITE pid maj:min:inode").
bool hasWaiter(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> withShard(const std::string& shard, const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {"-q", "--shard", shard, "-o", "out"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

TEST(Accounting, OneRunAtATimePerOutputDirectory) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) writeFile(dir.file(name), sampleText());
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // A temporary of the run holding the directory: a second run must not touch it.
  fs::create_directories(out / ".a.tmp-Abc123");
  const std::string busy = "histseg-batch: out is in use by another histseg-batch (pid " +
                           std::to_string(::getpid()) + ")\n";
  {
    HeldLock other(out / ".histseg-batch.lock", LOCK_EX);
    ASSERT_TRUE(other.locked());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "out", "a.txt", "b.txt"},
          std::vector<std::string>{"--shard", "1/2", "-o", "out", "a.txt", "b.txt"}}) {
      const auto run = runTool(kBatch, args, dir.path());
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, busy);
    }
    EXPECT_TRUE(fs::exists(out / ".a.tmp-Abc123"));
    EXPECT_FALSE(fs::exists(out / "summary.csv"));
    EXPECT_FALSE(fs::exists(out / "a"));

    // --wait: the run goes on once the other is done.
    std::atomic<bool> finished{false};
    testing::ProcessResult waited;
    std::thread waiter([&] {
      waited = runTool(kBatch, {"-q", "--wait", "-o", "out", "a.txt", "b.txt"}, dir.path());
      finished = true;
    });
    // The run is let go only once the kernel lists it as waiting for the lock (it may
    // take a while to start on a loaded machine); however long it waits, it does
    // not start while the other holds the directory.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hasWaiter(out / ".histseg-batch.lock") && !finished &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(hasWaiter(out / ".histseg-batch.lock")) << "the run never waited for the lock";
    EXPECT_FALSE(finished.load());
    EXPECT_FALSE(fs::exists(out / "a"));
    other.release();
    waiter.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.err, "histseg-batch: out is in use by another histseg-batch (pid " +
                              std::to_string(::getpid()) + "); waiting for it to finish\n");
    EXPECT_TRUE(fs::exists(out / "a/result.json"));
    EXPECT_FALSE(fs::exists(out / ".a.tmp-Abc123"));  // its own leftovers, once it holds the lock
  }

  // Shards share the directory: a shard held elsewhere turns away only itself and an
  // unsharded run.
  HeldLock shardOne(out / ".histseg-batch-shard-1-of-2.lock", LOCK_EX);
  HeldLock shardsShare(out / ".histseg-batch.lock", LOCK_SH);
  ASSERT_TRUE(shardOne.locked() && shardsShare.locked());
  const std::vector<std::string> inputs = {"a.txt", "b.txt", "c.txt", "d.txt"};
  const auto two = runTool(kBatch, withShard("2/2", inputs), dir.path());
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(fs::exists(out / "summary-shard-2-of-2.csv"));
  const auto one = runTool(kBatch, withShard("1/2", inputs), dir.path());
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, busy);
  std::vector<std::string> whole = {"-q", "-o", "out"};
  whole.insert(whole.end(), inputs.begin(), inputs.end());
  const auto all = runTool(kBatch, whole, dir.path());
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, busy);
}

TEST(Accounting, RunsStartedTogetherNeverUndoEachOther) {
  // The same command twice at once, several times over: each run either does the
  // whole batch or is turned away at once, and the summary always lists every image
  // as analysed with its folder present.
  TempDir dir;
  std::vector<std::string> args = {"-q", "-j", "2", "-o", "out"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "img" + std::to_string(i) + ".txt";
    writeFile(dir.file(name), sampleText());
    args.push_back(name);
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), "--force");
    testing::ProcessResult a, b;
    std::thread first([&] { a = runTool(kBatch, forced, dir.path()); });
    std::thread second([&] { b = runTool(kBatch, forced, dir.path()); });
    first.join();
    second.join();
    for (const auto* run : {&a, &b}) {
      // The pid is named unless the other run ended while it was being looked up.
      static const std::regex busy(
          "histseg-batch: out is in use by another histseg-batch( \\(pid [0-9]+\\))?\n");
      EXPECT_TRUE(run->status == 0 || (run->status == 1 && std::regex_match(run->err, busy)))
          << run->status << ": " << run->err;
    }
    EXPECT_TRUE(a.status == 0 || b.status == 0);
    const auto rows = rowsOf(dir.path() / "out/summary.jsonl");
    ASSERT_EQ(rows.size(), 12u);
    for (const auto& [input, row] : rows) {
      EXPECT_EQ(row["status"], "ok") << input << ": " << row["message"];
      EXPECT_TRUE(fs::exists(dir.path() / "out" / row["folder"].get<std::string>() / "result.json"));
    }
  }
}

TEST(Accounting, FailuresShowAsTheyHappen) {
  // One worker, the damaged file first in input order: its message must be on
  // standard error before the run is killed in the middle of the images after it.
  TempDir dir;
  writeFile(dir.file("a-broken.png"), "\x89PNG\r\n\x1a\n not really");
  std::vector<std::string> args = {"-j", "1", "-o", "out", "a-broken.png"};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "b" + std::to_string(100 + i) + ".txt";
    writeFile(dir.file(name), sampleText());
    args.push_back(name);
  }
  const fs::path third = dir.path() / "out/b102";
  const auto run = runTool(kBatch, args, dir.path(), "/dev/null", [&] { return fs::exists(third); });
  EXPECT_EQ(run.status, -1) << "the run ended before it could be killed";
  EXPECT_EQ(run.err.rfind("histseg-batch: a-broken.png: corrupt png file", 0), 0u) << run.err;
}

TEST(Accounting, ControlCharactersInNamesNeverReachStandardErrorRaw) {
  // A newline would split a message in two, an ESC or CSI sequence would clear the
  // terminal: each is written \xHH, in the message, the summaries and the folder.
  TempDir dir;
  writeFile(dir.file("new\nline.png"), "\x89PNG\r\n\x1a\n not really");
  writeFile(dir.file("clear\x1b[2J.txt"), sampleText());
  makeImage<std::uint8_t>(30, 20, 1, [](int x, int, int) { return x * 8; })
      .pngsave(dir.file("tab\tbed.png").c_str());
  const auto run = runTool(kBatch, {"-o", "out", "--mask-suffix", "\xc2\x9b" "m", "new\nline.png",
                                    "clear\x1b[2J.txt", "tab\tbed.png"},
                           dir.path());
  EXPECT_EQ(run.status, 1);
  for (const char c : run.err) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u != 0x7F)) << "raw byte " << int{u} << " in\n" << run.err;
  }
  // The mask suffix is U+009B (CSI, a C1 control character, UTF-8 C2 9B).
  for (const char* line : {"histseg-batch: new\\x0Aline.png: mask: new\\x0Aline\\xC2\\x9Bm.png: ",
                           "histseg-batch: tab\\x09bed.png: mask: tab\\x09bed\\xC2\\x9Bm.png: "}) {
    EXPECT_NE(run.err.find(std::string(line) + "cannot open: No such file or directory\n"),
              std::string::npos)
        << run.err;
  }
  const auto rows = rowsOf(dir.path() / "out/summary.jsonl");
  ASSERT_EQ(rows.count("clear\\x1B[2J.txt"), 1u) << run.err;
  EXPECT_EQ(rows.at("clear\\x1B[2J.txt")["folder"], "clear\\x1B[2J");
  EXPECT_TRUE(fs::exists(dir.path() / "out/clear\\x1B[2J/result.json"));
  EXPECT_EQ(readFile(dir.file("out/summary.csv")).find('\x1b'), std::string::npos);
}

TEST(Accounting, ASummaryThatCannotBeWrittenIsNotClaimed) {
  TempDir dir;
  writeFile(dir.file("a.txt"), sampleText());
  fs::create_directories(dir.path() / "out/summary.csv");  // in the way
  const auto run = runTool(kBatch, {"-o", "out", "a.txt"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("histseg-batch: cannot write out/summary.csv: "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 image: 1 analysed, 0 up to date, 0 failed; the summary could not be "
                         "written;"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("summary in"), std::string::npos) << run.err;
}

TEST(Accounting, AFullDiskIsSaidWithTheFinalFileAndTheReason) {
  // A small file system of its own in a mount namespace of its own; the output
  // cannot be looked at afterwards, so the run lists it.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root";
  TempDir dir;
  writeFile(dir.file("sample.txt"), sampleText());
  // The sample's grays, shuffled so that its many classes lie in noise the levelled
  // image cannot be compressed from into the little room left.
  Image grid{};
  {
    ReadSummary summary;
    std::vector<std::string> messages;
    readText(sampleText(), "sample", grid, summary, messages);
  }
  makeImage<std::uint8_t>(700, 700, 1, [&](int x, int y, int) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    const std::uint32_t cell = (h >> 8) % kPixelCount;
    return grid[cell / kImageCols][cell % kImageCols];
  }).pngsave(dir.file("wide.png").c_str());
  fs::create_directories(dir.path() / "out");
  const std::string script =
      "mount -t tmpfs -o size=64k histseg-test out || exit 77; \"$@\"; echo \"status $?\"; "
      "ls -A out";
  for (const std::vector<std::string>& inputs :
       {std::vector<std::string>{"--trace", "sample.txt"}, std::vector<std::string>{"wide.png"}}) {
    std::vector<std::string> args = {"-m", "/bin/sh", "-c", script, "sh", kBatch, "-q", "-o", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto run = runTool("/usr/bin/unshare", args, dir.path());
    if (run.status == 77) GTEST_SKIP() << "no tmpfs could be mounted: " << run.err;
    EXPECT_NE(run.out.find("status 1\n"), std::string::npos) << run.out << run.err;
    const std::string image = fs::path(inputs.back()).stem().string();
    // The file that could not be written, by its own name, and the system's reason.
    const std::regex said("histseg-batch: " + inputs.back() +
                          ": [^\n]*[a-z0-9_]+\\.(csv|txt|json|png)[^\n]*: No space left on device\n");
    EXPECT_TRUE(std::regex_search(run.err, said)) << run.err;
    EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
    // The failed folder is gone, with its temporary.
    EXPECT_EQ(run.out.find(image + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(".tmp-"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace histseg::batch
