// The real histseg-report killed at every call that changes a file. The tool rewrites
// the four outputs of histseg in its data directory and writes the page and its two
// pictures beside it, each file replaced whole. A logging run lists the calls of a
// whole run; then, for each of them, a run starting from the same directory is killed
// just before that call (support/fault_shim.c sends SIGKILL). The directory starts
// with the seven files of another image ("old"), so after every kill each of them must
// be byte for byte the old file or the new one, and exactly the one the log says: new
// once its rename has happened, old (the same file, not a copy) before. Temporaries
// are hidden ".<file>.tmp-<pid>-XXXXXX" files, present only between their creation and
// their rename. A clean run on the killed run's directory then writes the new files
// exactly and removes what the killed run left.
//
// The page names the data directory as the command line gives it. Every run here is
// started in a scratch directory of its own with the relative "data", so every page
// says "data/", and the new page made in one directory is the new page of any other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/local_run.hpp"
#include "e2e/shim_run.hpp"
#include "histseg/constants.hpp"
#include "report/run.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg::report {
namespace {

namespace fs = std::filesystem;
using histseg::testing::LocalRun;
using histseg::testing::LoggedCall;
using histseg::testing::ScopedEnv;

const std::string kData = "data/";
// Without its separator: the tool adds it, and the page shows the directory with it.
const std::string kDataArgument = "data";
constexpr char kReportName[] = "report.html";  // the report's name when no -o is given
const char* const kFiles[] = {kRawHistFile,  kSmoothHistFile,  kOutHistFile, kLevelledFile,
                              kInputPngName, kLevelledPngName, kReportName};

// Above the kernel's limit of 2^22 process ids: no process has it, now or later, so
// temporaries named with it are leftovers of a process that is gone.
constexpr long kDeadPid = (1L << 22) + 1;

// Past this many calls, the kills go to every call on a named file and an even spread
// of the others (the shim names those "fd N").
constexpr std::size_t kMaxKills = 400;

struct Start {
  const char* name;
  bool leftovers;  // temporaries of a dead run beside every file, and one of a live process
};

std::ostream& operator<<(std::ostream& os, const Start& s) { return os << s.name; }

const Start kStarts[] = {
    {"ReportOfAnotherImage", false},
    // The removal of the leftovers is killed too.
    {"ReportOfAnotherImageAndLeftovers", true},
};

using Files = std::map<std::string, std::string>;  // name in the data directory -> bytes

struct Reference {
  std::string out;
  std::string err;
  Files files;
};

// A working directory for the tool with `input` as the image of its data directory.
struct Work {
  histseg::testing::TempDir dir;
  fs::path data = dir.path() / kData;

  explicit Work(const std::string& input) {
    fs::create_directories(data);
    fs::create_directory(dir.path() / histseg::testing::kTmpName);
    put(kInputFile, input);
  }
  void put(const std::string& name, const std::string& bytes) const {
    histseg::testing::writeFile((data / name).string(), bytes);
  }
  std::string get(const std::string& name) const {
    return histseg::testing::readFile((data / name).string());
  }
  LocalRun run() const {
    return histseg::testing::runIn(HISTSEG_REPORT_EXE, dir.path(),
                                   histseg::testing::StdinKind::EndOfFile,
                                   histseg::testing::StdoutKind::File, {}, {kDataArgument});
  }
  // Every entry of the data directory, links and directories marked as such.
  std::map<std::string, fs::file_type> entries() const {
    std::map<std::string, fs::file_type> all;
    for (const fs::directory_entry& e : fs::directory_iterator(data)) {
      all[e.path().filename().string()] = e.symlink_status().type();
    }
    return all;
  }
  ino_t inode(const std::string& name) const {
    struct stat st;
    return ::lstat((data / name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

Reference cleanRun(const std::string& input) {
  Work work(input);
  const LocalRun run = work.run();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  Reference ref;
  ref.out = run.out;
  ref.err = run.err;
  for (const char* name : kFiles) ref.files[name] = work.get(name);
  return ref;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether `entry` is named as a temporary of `file`: ".<file>.tmp-<pid>-XXXXXX", the
// tag being six lower-case letters or digits.
bool isTemporaryOf(const std::string& entry, const std::string& file) {
  const std::string prefix = "." + file + ".tmp-";
  if (!startsWith(entry, prefix)) return false;
  std::size_t i = prefix.size();
  while (i < entry.size() && std::isdigit(static_cast<unsigned char>(entry[i]))) ++i;
  if (i == prefix.size() || i >= entry.size() || entry[i] != '-') return false;
  const std::string tag = entry.substr(i + 1);
  return tag.size() == 6 && std::all_of(tag.begin(), tag.end(), [](char c) {
           return std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c));
         });
}

// The starting directory's extra files: a leftover of a dead run for every file (as a
// kill while writing leaves it: part of a file), and the temporary of a process that
// is alive (this one), which every run must leave alone.
struct Leftovers {
  Files dead;
  std::string liveName;
  std::string liveBytes = "being written by a live process";
};

Leftovers leftoversFor(const Files& oldFiles) {
  Leftovers l;
  for (const auto& [name, bytes] : oldFiles) {
    l.dead["." + name + ".tmp-" + std::to_string(kDeadPid) + "-k1ll3d"] =
        bytes.substr(0, bytes.size() / 2);
  }
  l.liveName = std::string(".") + kReportName + ".tmp-" + std::to_string(::getpid()) + "-a1ive0";
  return l;
}

// Where, in a run's log, each file's temporary is created and renamed over it, and
// each dead leftover removed.
struct Plan {
  std::vector<LoggedCall> calls;
  std::map<std::string, long> created;  // file -> number of the open of its temporary
  std::map<std::string, long> renamed;  // file -> number of the rename onto it
  std::map<std::string, long> removed;  // dead leftover -> number of its unlink
};

Plan planOf(const std::vector<LoggedCall>& calls, const Leftovers* leftovers) {
  Plan plan;
  plan.calls = calls;
  for (const LoggedCall& c : calls) {
    for (const char* file : kFiles) {
      const bool onTemporary = startsWith(c.what, kData + "." + file + ".tmp-");
      if (startsWith(c.name, "open") && onTemporary && plan.created.count(file) == 0) {
        plan.created[file] = c.number;
      }
      if (startsWith(c.name, "rename") && onTemporary && endsWith(c.what, " -> " + kData + file)) {
        EXPECT_EQ(plan.renamed.count(file), 0u) << file << " is renamed onto twice";
        plan.renamed[file] = c.number;
      }
    }
    if (leftovers != nullptr && startsWith(c.name, "unlink")) {
      for (const auto& [name, bytes] : leftovers->dead) {
        if (c.what == name || endsWith(c.what, "/" + name)) plan.removed[name] = c.number;
      }
      EXPECT_FALSE(endsWith(c.what, leftovers->liveName))
          << "call " << c.number << " removes a live process's temporary";
    }
  }
  return plan;
}

// The calls a run is killed at: all of them, or, for a run far longer than this one,
// a deterministic sample that keeps every call on a named file.
std::vector<long> killPoints(const Plan& plan) {
  std::vector<long> points;
  const std::size_t n = plan.calls.size();
  const std::size_t spread = n > kMaxKills ? n / (kMaxKills / 2) : 1;
  for (const LoggedCall& c : plan.calls) {
    if (!startsWith(c.what, "fd ") || static_cast<std::size_t>(c.number) % spread == 0) {
      points.push_back(c.number);
    }
  }
  return points;
}

class ReportCrash : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHIM();
    oldRun_ = cleanRun(histseg::testing::fixtureImage());
    newInput_ = histseg::testing::readFile(HISTSEG_SAMPLE_IMAGE);
    newRun_ = cleanRun(newInput_);
    ASSERT_FALSE(HasFailure());
    // The images differ in every file but out2.csv, which no stage fills; that one is
    // told apart by its file: the new one is another file than the old.
    for (const char* name : kFiles) {
      if (std::string(name) == kOutHistFile) continue;
      ASSERT_TRUE(oldRun_.files[name] != newRun_.files[name]) << name << " is the same";
    }
    leftovers_ = leftoversFor(oldRun_.files);
  }

  // A directory as the case starts: the new image as input, the seven files of the
  // old one, and leftovers when the case has them.
  std::unique_ptr<Work> start() const {
    auto work = std::make_unique<Work>(newInput_);
    for (const auto& [name, bytes] : oldRun_.files) work->put(name, bytes);
    if (GetParam().leftovers) {
      for (const auto& [name, bytes] : leftovers_.dead) work->put(name, bytes);
      work->put(leftovers_.liveName, leftovers_.liveBytes);
    }
    return work;
  }

  // The directory after a run killed at call `k` of `plan`.
  void checkKilled(const Work& work, const Plan& plan, long k,
                   const std::map<std::string, ino_t>& oldInodes) const {
    std::map<std::string, fs::file_type> entries = work.entries();
    auto take = [&](const std::string& name) {
      const auto it = entries.find(name);
      if (it == entries.end()) return false;
      EXPECT_EQ(it->second, fs::file_type::regular) << name;
      entries.erase(it);
      return true;
    };
    ASSERT_TRUE(take(kInputFile));
    EXPECT_TRUE(work.get(kInputFile) == newInput_) << "the input changed";

    for (const char* file : kFiles) {
      const bool replaced = plan.renamed.at(file) < k;
      ASSERT_TRUE(take(file)) << file << " is missing";
      const std::string bytes = work.get(file);
      if (replaced) {
        EXPECT_TRUE(bytes == newRun_.files.at(file))
            << file << " is not the new file after its rename (" << bytes.size() << " bytes)";
        EXPECT_NE(work.inode(file), oldInodes.at(file)) << file << " was written in place";
      } else {
        EXPECT_TRUE(bytes == oldRun_.files.at(file))
            << file << " is not the old file before its rename (" << bytes.size() << " bytes)";
        EXPECT_EQ(work.inode(file), oldInodes.at(file)) << file << " is another file";
      }

      // The temporary exists from its creation to its rename, holding the start of
      // the new file (all of it once closed).
      const bool writing = plan.created.at(file) < k && k <= plan.renamed.at(file);
      std::vector<std::string> temporaries;
      for (const auto& [name, type] : entries) {
        if (isTemporaryOf(name, file) && leftovers_.dead.count(name) == 0 &&
            name != leftovers_.liveName) {
          temporaries.push_back(name);
        }
      }
      ASSERT_EQ(temporaries.size(), writing ? 1u : 0u) << "temporaries of " << file;
      if (writing) {
        const std::string part = work.get(temporaries[0]);
        const std::string& full = newRun_.files.at(file);
        EXPECT_TRUE(part.size() <= full.size() && full.compare(0, part.size(), part) == 0)
            << temporaries[0] << " is not the start of the new " << file;
        if (k == plan.renamed.at(file)) {
          EXPECT_EQ(part.size(), full.size()) << temporaries[0] << " is short at its rename";
        }
        take(temporaries[0]);
      }
    }

    if (GetParam().leftovers) {
      for (const auto& [name, bytes] : leftovers_.dead) {
        const bool kept = plan.removed.at(name) >= k;
        EXPECT_EQ(take(name), kept) << name;
        if (kept) {
          EXPECT_TRUE(work.get(name) == bytes) << name << " changed";
        }
      }
      ASSERT_TRUE(take(leftovers_.liveName)) << "a live process's temporary was removed";
      EXPECT_EQ(work.get(leftovers_.liveName), leftovers_.liveBytes);
    }
    for (const auto& [name, type] : entries) ADD_FAILURE() << "unexpected entry " << name;
  }

  // A clean run on the directory a killed run left: the new files, and nothing else
  // but the input and a live process's temporary.
  void checkRerun(const Work& work) const {
    const LocalRun run = work.run();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, newRun_.err);
    EXPECT_EQ(run.out, newRun_.out);
    std::set<std::string> expected = {kInputFile};
    for (const char* file : kFiles) {
      expected.insert(file);
      EXPECT_TRUE(work.get(file) == newRun_.files.at(file)) << file << " is not the new file";
    }
    if (GetParam().leftovers) expected.insert(leftovers_.liveName);
    std::set<std::string> seen;
    for (const auto& [name, type] : work.entries()) seen.insert(name);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(fs::is_empty(work.dir.path() / histseg::testing::kTmpName)) << "TMPDIR was used";
  }

  Reference oldRun_;
  Reference newRun_;
  std::string newInput_;
  Leftovers leftovers_;
};

TEST_P(ReportCrash, EveryFileIsOldOrNewAfterAKillAtAnyCall) {
  const Leftovers* leftovers = GetParam().leftovers ? &leftovers_ : nullptr;

  Plan plan;
  {
    const std::unique_ptr<Work> logged = start();
    const std::string log = logged->dir.file("calls.log");
    LocalRun run;
    {
      const ScopedEnv env({{"LD_PRELOAD", histseg::testing::kShim}, {"HISTSEG_FAULT_LOG", log}});
      run = logged->run();
    }
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* file : kFiles) {
      ASSERT_TRUE(logged->get(file) == newRun_.files[file]) << file;
    }
    plan = planOf(histseg::testing::readLog(log), leftovers);
  }
  ASSERT_FALSE(plan.calls.empty()) << "the shim was not loaded";
  for (const char* file : kFiles) {
    ASSERT_EQ(plan.created.count(file), 1u) << "no creation of a temporary of " << file;
    ASSERT_EQ(plan.renamed.count(file), 1u) << "no rename onto " << file;
    ASSERT_LT(plan.created[file], plan.renamed[file]) << file;
  }
  if (leftovers != nullptr) {
    for (const auto& [name, bytes] : leftovers->dead) {
      ASSERT_EQ(plan.removed.count(name), 1u) << "the run does not remove " << name;
    }
  }

  const std::vector<long> points = killPoints(plan);
  RecordProperty("calls", static_cast<int>(plan.calls.size()));
  RecordProperty("kills", static_cast<int>(points.size()));
  for (const long k : points) {
    const LoggedCall& call = plan.calls[static_cast<std::size_t>(k - 1)];
    SCOPED_TRACE("killed at call " + std::to_string(k) + " of " +
                 std::to_string(plan.calls.size()) + ": " + call.name + " " + call.what);
    const std::unique_ptr<Work> work = start();
    std::map<std::string, ino_t> oldInodes;
    for (const char* file : kFiles) oldInodes[file] = work->inode(file);

    LocalRun run;
    {
      const ScopedEnv env({{"LD_PRELOAD", histseg::testing::kShim},
                           {"HISTSEG_FAULT_KILL_AT", std::to_string(k)}});
      run = work->run();
    }
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, -1) << "the run was not killed";
    EXPECT_TRUE(run.out.size() <= newRun_.out.size() &&
                newRun_.out.compare(0, run.out.size(), run.out) == 0)
        << "the output is not the start of a clean run's: " << run.out;
    checkKilled(*work, plan, k, oldInodes);
    checkRerun(*work);
    // One faulty kill point tells the story; the rest would repeat it.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, ReportCrash, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace histseg::report
