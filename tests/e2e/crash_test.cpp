// The real executable killed at every call that changes a file. A logging run lists
// the calls of a whole run; then, for each of them, a run starting from the same
// directory is killed just before that call (support/fault_shim.c sends SIGKILL).
// The run is to replace the outputs of one image ("old") with those of another
// ("new"), so after every kill each output must be byte for byte the old file or the
// new one, and exactly the one the log says: new once its rename has happened, old
// (the same file, not a copy) before. Temporaries are hidden ".<output>.tmp-<pid>-XXXXXX"
// files, present only between their creation and their rename. A clean run on the
// killed run's directory then writes the new outputs and removes what it left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "local_run.hpp"
#include "shim_run.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

namespace fs = std::filesystem;
using testing::LocalRun;
using testing::LoggedCall;
using testing::ScopedEnv;

const std::string kData = HISTSEG_LOCAL_DATA_DIR;
const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};

// Above the kernel's limit of 2^22 process ids: no process has it, now or later, so
// temporaries named with it are leftovers of a process that is gone.
constexpr long kDeadPid = (1L << 22) + 1;

// Past this many calls, the kills go to every call below kEveryCallBelow, every call
// on a named file and an even spread of the trace writes.
constexpr std::size_t kMaxKills = 400;
constexpr long kEveryCallBelow = 50;

// What a directory holds at the start of the runs killed and of the logging run.
struct Start {
  const char* name;
  bool oldOutputs;  // the outputs of the other image
  bool leftovers;   // temporaries of a dead run, and one of a live process
};

std::ostream& operator<<(std::ostream& os, const Start& s) { return os << s.name; }

const Start kStarts[] = {
    {"OutputsOfAnotherImage", true, false},
    {"EmptyDirectory", false, false},
    // The removal of the leftovers is killed too.
    {"OutputsAndLeftovers", true, true},
};

using Files = std::map<std::string, std::string>;  // name in the data directory -> bytes

struct Reference {
  std::string trace;
  Files outputs;
};

// A working directory for the executable with `input` as its image.
struct Work {
  testing::TempDir dir;
  fs::path data = dir.path() / kData;

  explicit Work(const std::string& input) {
    fs::create_directories(data);
    fs::create_directory(dir.path() / testing::kTmpName);
    put(kInputFile, input);
  }
  void put(const std::string& name, const std::string& bytes) const {
    testing::writeFile((data / name).string(), bytes);
  }
  std::string get(const std::string& name) const {
    return testing::readFile((data / name).string());
  }
  LocalRun run() const {
    return testing::runIn(HISTSEG_LOCAL_EXE, dir.path(), testing::StdinKind::EndOfFile,
                          testing::StdoutKind::File);
  }
  // Every entry of the data directory; links and directories marked as such.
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
  EXPECT_EQ(run.status, 0) << run.err;
  Reference ref;
  ref.trace = run.out;
  for (const char* name : kOutputs) ref.outputs[name] = work.get(name);
  return ref;
}

// Whether `entry` is named as a temporary of `output`: ".<output>.tmp-<pid>-XXXXXX",
// the tag being six lower-case letters or digits.
bool isTemporaryOf(const std::string& entry, const std::string& output) {
  const std::string prefix = "." + output + ".tmp-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t i = prefix.size();
  const std::size_t digits = i;
  while (i < entry.size() && std::isdigit(static_cast<unsigned char>(entry[i]))) ++i;
  if (i == digits || i >= entry.size() || entry[i] != '-') return false;
  const std::string tag = entry.substr(i + 1);
  return tag.size() == 6 && std::all_of(tag.begin(), tag.end(), [](char c) {
           return std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c));
         });
}

// The starting directory's extra files: a leftover of a dead run for every output
// (as a kill while writing leaves it: part of a file) and the temporary of a process
// that is alive (this one), which must survive every run.
struct Leftovers {
  Files dead;
  std::string liveName;
  std::string liveBytes = "being written by a live process";
};

Leftovers leftoversFor(const Files& oldOutputs) {
  Leftovers l;
  for (const auto& [name, bytes] : oldOutputs) {
    l.dead["." + name + ".tmp-" + std::to_string(kDeadPid) + "-k1ll3d"] =
        bytes.substr(0, bytes.size() / 2);
  }
  l.liveName = std::string(".") + kRawHistFile + ".tmp-" + std::to_string(::getpid()) + "-a1ive0";
  return l;
}

// Where, in a run's log, each output's temporary is created and renamed over it, and
// each dead leftover removed.
struct Plan {
  std::vector<LoggedCall> calls;
  std::map<std::string, long> created;  // output -> number of the open of its temporary
  std::map<std::string, long> renamed;  // output -> number of the rename onto it
  std::map<std::string, long> removed;  // dead leftover -> number of its unlink
};

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Plan planOf(const std::vector<LoggedCall>& calls, const Leftovers* leftovers) {
  Plan plan;
  plan.calls = calls;
  for (const LoggedCall& c : calls) {
    for (const char* output : kOutputs) {
      const bool onTemporary = startsWith(c.what, kData + "." + output + ".tmp-");
      if (startsWith(c.name, "open") && onTemporary && plan.created.count(output) == 0) {
        plan.created[output] = c.number;
      }
      if (startsWith(c.name, "rename") && onTemporary &&
          endsWith(c.what, " -> " + kData + output)) {
        plan.renamed[output] = c.number;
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

// The calls a run is killed at: all of them, or, for a very long run, a sample that
// keeps every call on a named file (the shim names the others "fd N").
std::vector<long> killPoints(const Plan& plan) {
  std::vector<long> points;
  const std::size_t n = plan.calls.size();
  const std::size_t spread = n > kMaxKills ? n / (kMaxKills / 2) : 1;
  for (const LoggedCall& c : plan.calls) {
    if (c.number < kEveryCallBelow || !startsWith(c.what, "fd ") ||
        static_cast<std::size_t>(c.number) % spread == 0) {
      points.push_back(c.number);
    }
  }
  return points;
}

class Crash : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHIM();
    oldRun_ = cleanRun(testing::fixtureImage());
    newInput_ = testing::readFile(HISTSEG_GOLDEN_SAMPLE);
    newRun_ = cleanRun(newInput_);
    ASSERT_FALSE(HasFailure());
    // The images differ in every output some stage fills; out2.csv, which none fills,
    // is told apart by its file: the new one is another file than the old.
    for (const char* name : {kRawHistFile, kSmoothHistFile, kLevelledFile}) {
      ASSERT_TRUE(oldRun_.outputs[name] != newRun_.outputs[name]) << name << " is the same";
    }
    leftovers_ = leftoversFor(oldRun_.outputs);
  }

  // A directory as the case starts: the new image as input, and what the case says.
  std::unique_ptr<Work> start() const {
    auto work = std::make_unique<Work>(newInput_);
    if (GetParam().oldOutputs) {
      for (const auto& [name, bytes] : oldRun_.outputs) work->put(name, bytes);
    }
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

    for (const char* output : kOutputs) {
      const bool replaced = plan.renamed.at(output) < k;
      const bool present = take(output);
      const std::string bytes = work.get(output);
      if (replaced) {
        ASSERT_TRUE(present) << output << " is missing after its rename";
        EXPECT_TRUE(bytes == newRun_.outputs.at(output))
            << output << " is not the new file (" << bytes.size() << " bytes)";
        if (GetParam().oldOutputs) {
          EXPECT_NE(work.inode(output), oldInodes.at(output)) << output << " was written in place";
        }
      } else if (GetParam().oldOutputs) {
        ASSERT_TRUE(present) << output << " is missing before its rename";
        EXPECT_TRUE(bytes == oldRun_.outputs.at(output))
            << output << " is not the old file (" << bytes.size() << " bytes)";
        EXPECT_EQ(work.inode(output), oldInodes.at(output)) << output << " is another file";
      } else {
        EXPECT_FALSE(present) << output << " exists before its rename (" << bytes.size()
                              << " bytes)";
      }

      // The temporary exists from its creation to its rename, holding the start of
      // the new file (all of it once closed).
      const bool writing = plan.created.at(output) < k && k <= plan.renamed.at(output);
      std::vector<std::string> temporaries;
      for (const auto& [name, type] : entries) {
        if (isTemporaryOf(name, output) && leftovers_.dead.count(name) == 0 &&
            name != leftovers_.liveName) {
          temporaries.push_back(name);
        }
      }
      ASSERT_EQ(temporaries.size(), writing ? 1u : 0u) << "temporaries of " << output;
      if (writing) {
        const std::string part = work.get(temporaries[0]);
        const std::string& full = newRun_.outputs.at(output);
        EXPECT_TRUE(full.compare(0, part.size(), part) == 0 && part.size() <= full.size())
            << temporaries[0] << " is not the start of the new " << output;
        if (k == plan.renamed.at(output)) {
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

  // A clean run on the directory a killed run left: the new outputs, and nothing else
  // but the input and a live process's temporary.
  void checkRerun(const Work& work) const {
    const LocalRun run = work.run();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == newRun_.trace) << "the trace differs from a clean run's";
    std::set<std::string> expected = {kInputFile};
    for (const char* output : kOutputs) {
      expected.insert(output);
      EXPECT_TRUE(work.get(output) == newRun_.outputs.at(output)) << output;
    }
    if (GetParam().leftovers) expected.insert(leftovers_.liveName);
    std::set<std::string> seen;
    for (const auto& [name, type] : work.entries()) seen.insert(name);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(fs::is_empty(work.dir.path() / testing::kTmpName)) << "TMPDIR was used";
  }

  Reference oldRun_;
  Reference newRun_;
  std::string newInput_;
  Leftovers leftovers_;
};

TEST_P(Crash, EveryOutputIsOldOrNewAfterAKillAtAnyCall) {
  const Leftovers* leftovers = GetParam().leftovers ? &leftovers_ : nullptr;

  Plan plan;
  {
    const std::unique_ptr<Work> logged = start();
    const std::string log = logged->dir.file("calls.log");
    LocalRun run;
    {
      const ScopedEnv env({{"LD_PRELOAD", testing::kShim}, {"HISTSEG_FAULT_LOG", log}});
      run = logged->run();
    }
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* output : kOutputs) {
      ASSERT_TRUE(logged->get(output) == newRun_.outputs[output]) << output;
    }
    plan = planOf(testing::readLog(log), leftovers);
  }
  ASSERT_FALSE(plan.calls.empty()) << "the shim was not loaded";
  for (const char* output : kOutputs) {
    ASSERT_EQ(plan.created.count(output), 1u) << "no creation of a temporary of " << output;
    ASSERT_EQ(plan.renamed.count(output), 1u) << "no rename onto " << output;
    ASSERT_LT(plan.created[output], plan.renamed[output]) << output;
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
    for (const char* output : kOutputs) oldInodes[output] = work->inode(output);

    LocalRun run;
    {
      const ScopedEnv env(
          {{"LD_PRELOAD", testing::kShim}, {"HISTSEG_FAULT_KILL_AT", std::to_string(k)}});
      run = work->run();
    }
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, -1) << "the run was not killed";
    EXPECT_TRUE(newRun_.trace.compare(0, run.out.size(), run.out) == 0 &&
                run.out.size() <= newRun_.trace.size())
        << "the trace is not the start of a clean run's";
    checkKilled(*work, plan, k, oldInodes);
    checkRerun(*work);
    // One faulty kill point tells the story; the rest would repeat it.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, Crash, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace histseg
