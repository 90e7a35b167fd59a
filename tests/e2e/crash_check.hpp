// A real tool killed at every call that changes a file. A logging run lists the calls
// of a whole run; then, for each of them, a run starting from the same directory is
// killed just before that call (support/fault_shim.c sends SIGKILL). The run is to
// replace the files of one image ("old") in the data directory with those of another
// ("new"), so after every kill each file must be byte for byte the old file or the new
// one, and exactly the one the log says: new once its rename has happened, old (the
// same file, not a copy) before; absent before its rename when the directory started
// without it. Temporaries are hidden ".<file>.tmp-<pid>-XXXXXX" files, present only
// between their creation and their rename. A clean run on the killed run's directory
// then writes the new files exactly and removes what the killed run left.
//
// A test names the tool, its files and its images (Subject, Start), derives from
// CrashTest and calls prepare() from its SetUp and checkEveryKill() from its body.
#pragma once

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
#include <utility>
#include <vector>

#include "histseg/constants.hpp"
#include "local_run.hpp"
#include "shim_run.hpp"
#include "support/temp_dir.hpp"

namespace histseg::testing::crash {

namespace fs = std::filesystem;

// Above the kernel's limit of 2^22 process ids: no process has it, now or later, so
// temporaries named with it are leftovers of a process that is gone.
inline constexpr long kDeadPid = (1L << 22) + 1;

// Past this many calls, the kills go to every call on a named file, every call below
// Subject::everyCallBelow and an even spread of the others (the shim names those "fd N").
inline constexpr std::size_t kMaxKills = 400;

// The tool under test and what it writes.
struct Subject {
  std::string exe;
  std::vector<std::string> args;   // after the program's name
  std::string data;                // the data directory in the working directory, with its '/'
  std::vector<std::string> files;  // the files of the data directory a run replaces whole
  std::string unfilled;            // the one of them no stage fills: alike for both images
  std::string liveOf;              // the file a live process's temporary belongs to
  long everyCallBelow;             // these first calls are all killed at, however long the run
  bool quiet;  // a rerun writes nothing on standard error (else: what a clean run wrote)
};

// What a directory holds at the start of the runs killed and of the logging run.
struct Start {
  const char* name;
  bool oldFiles;   // the files of the other image
  bool leftovers;  // temporaries of a dead run beside every file, and one of a live process
};

inline std::ostream& operator<<(std::ostream& os, const Start& s) { return os << s.name; }

inline std::string startName(const ::testing::TestParamInfo<Start>& info) {
  return info.param.name;
}

using Files = std::map<std::string, std::string>;  // name in the data directory -> bytes

// A clean run from a directory holding only the input.
struct Reference {
  std::string out;
  std::string err;
  Files files;
};

// A working directory for the tool with `input` as the image of its data directory.
struct Work {
  const Subject& subject;
  TempDir dir;
  fs::path data = dir.path() / subject.data;

  Work(const Subject& s, const std::string& input) : subject(s) {
    fs::create_directories(data);
    fs::create_directory(dir.path() / kTmpName);
    put(kInputFile, input);
  }
  void put(const std::string& name, const std::string& bytes) const {
    writeFile((data / name).string(), bytes);
  }
  std::string get(const std::string& name) const { return readFile((data / name).string()); }
  LocalRun run() const {
    return runIn(subject.exe, dir.path(), StdinKind::EndOfFile, StdoutKind::File, {},
                 subject.args);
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

inline bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
inline bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether `entry` is named as a temporary of `file`: ".<file>.tmp-<pid>-XXXXXX", the
// tag being six lower-case letters or digits.
inline bool isTemporaryOf(const std::string& entry, const std::string& file) {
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

inline Leftovers leftoversFor(const Files& oldFiles, const std::string& liveOf) {
  Leftovers l;
  for (const auto& [name, bytes] : oldFiles) {
    l.dead["." + name + ".tmp-" + std::to_string(kDeadPid) + "-k1ll3d"] =
        bytes.substr(0, bytes.size() / 2);
  }
  l.liveName = "." + liveOf + ".tmp-" + std::to_string(::getpid()) + "-a1ive0";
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

inline Plan planOf(const Subject& subject, const std::vector<LoggedCall>& calls,
                   const Leftovers* leftovers) {
  Plan plan;
  plan.calls = calls;
  for (const LoggedCall& c : calls) {
    for (const std::string& file : subject.files) {
      const bool onTemporary = startsWith(c.what, subject.data + "." + file + ".tmp-");
      if (startsWith(c.name, "open") && onTemporary && plan.created.count(file) == 0) {
        plan.created[file] = c.number;
      }
      if (startsWith(c.name, "rename") && onTemporary &&
          endsWith(c.what, " -> " + subject.data + file)) {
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

// The calls a run is killed at: all of them, or, for a very long run, a deterministic
// sample that keeps every call on a named file (the shim names the others "fd N").
inline std::vector<long> killPoints(const Plan& plan, long everyCallBelow) {
  std::vector<long> points;
  const std::size_t n = plan.calls.size();
  const std::size_t spread = n > kMaxKills ? n / (kMaxKills / 2) : 1;
  for (const LoggedCall& c : plan.calls) {
    if (c.number < everyCallBelow || !startsWith(c.what, "fd ") ||
        static_cast<std::size_t>(c.number) % spread == 0) {
      points.push_back(c.number);
    }
  }
  return points;
}

class CrashTest : public ::testing::TestWithParam<Start> {
 protected:
  // The clean runs of the old and the new image; for SetUp, once the shim is known to
  // be there.
  void prepare(Subject subject, const std::string& oldInput, const std::string& newInput) {
    subject_ = std::move(subject);
    oldRun_ = cleanRun(oldInput);
    newInput_ = newInput;
    newRun_ = cleanRun(newInput_);
    ASSERT_FALSE(HasFailure());
    // The images differ in every file some stage fills; the one none fills is told
    // apart by its file: the new one is another file than the old.
    for (const std::string& file : subject_.files) {
      if (file == subject_.unfilled) continue;
      ASSERT_TRUE(oldRun_.files[file] != newRun_.files[file]) << file << " is the same";
    }
    leftovers_ = leftoversFor(oldRun_.files, subject_.liveOf);
  }

  // The logging run, then a run killed at each call it lists, each checked and rerun.
  void checkEveryKill() {
    const Leftovers* leftovers = GetParam().leftovers ? &leftovers_ : nullptr;

    Plan plan;
    {
      const std::unique_ptr<Work> logged = start();
      const std::string log = logged->dir.file("calls.log");
      LocalRun run;
      {
        const ScopedEnv env({{"LD_PRELOAD", kShim}, {"HISTSEG_FAULT_LOG", log}});
        run = logged->run();
      }
      ASSERT_FALSE(run.timedOut);
      ASSERT_EQ(run.status, 0) << run.err;
      for (const std::string& file : subject_.files) {
        ASSERT_TRUE(logged->get(file) == newRun_.files[file]) << file;
      }
      plan = planOf(subject_, readLog(log), leftovers);
    }
    ASSERT_FALSE(plan.calls.empty()) << "the shim was not loaded";
    for (const std::string& file : subject_.files) {
      ASSERT_EQ(plan.created.count(file), 1u) << "no creation of a temporary of " << file;
      ASSERT_EQ(plan.renamed.count(file), 1u) << "no rename onto " << file;
      ASSERT_LT(plan.created[file], plan.renamed[file]) << file;
    }
    if (leftovers != nullptr) {
      for (const auto& [name, bytes] : leftovers->dead) {
        ASSERT_EQ(plan.removed.count(name), 1u) << "the run does not remove " << name;
      }
    }

    const std::vector<long> points = killPoints(plan, subject_.everyCallBelow);
    RecordProperty("calls", static_cast<int>(plan.calls.size()));
    RecordProperty("kills", static_cast<int>(points.size()));
    for (const long k : points) {
      const LoggedCall& call = plan.calls[static_cast<std::size_t>(k - 1)];
      SCOPED_TRACE("killed at call " + std::to_string(k) + " of " +
                   std::to_string(plan.calls.size()) + ": " + call.name + " " + call.what);
      const std::unique_ptr<Work> work = start();
      std::map<std::string, ino_t> oldInodes;
      for (const std::string& file : subject_.files) oldInodes[file] = work->inode(file);

      LocalRun run;
      {
        const ScopedEnv env({{"LD_PRELOAD", kShim}, {"HISTSEG_FAULT_KILL_AT", std::to_string(k)}});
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

 private:
  Reference cleanRun(const std::string& input) const {
    const Work work(subject_, input);
    const LocalRun run = work.run();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    Reference ref;
    ref.out = run.out;
    ref.err = run.err;
    for (const std::string& file : subject_.files) ref.files[file] = work.get(file);
    return ref;
  }

  // A directory as the case starts: the new image as input, and what the case says.
  std::unique_ptr<Work> start() const {
    auto work = std::make_unique<Work>(subject_, newInput_);
    if (GetParam().oldFiles) {
      for (const auto& [name, bytes] : oldRun_.files) work->put(name, bytes);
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

    for (const std::string& file : subject_.files) {
      const bool replaced = plan.renamed.at(file) < k;
      const bool present = take(file);
      const std::string bytes = work.get(file);
      if (replaced) {
        ASSERT_TRUE(present) << file << " is missing after its rename";
        EXPECT_TRUE(bytes == newRun_.files.at(file))
            << file << " is not the new file after its rename (" << bytes.size() << " bytes)";
        if (GetParam().oldFiles) {
          EXPECT_NE(work.inode(file), oldInodes.at(file)) << file << " was written in place";
        }
      } else if (GetParam().oldFiles) {
        ASSERT_TRUE(present) << file << " is missing before its rename";
        EXPECT_TRUE(bytes == oldRun_.files.at(file))
            << file << " is not the old file before its rename (" << bytes.size() << " bytes)";
        EXPECT_EQ(work.inode(file), oldInodes.at(file)) << file << " is another file";
      } else {
        EXPECT_FALSE(present) << file << " exists before its rename (" << bytes.size()
                              << " bytes)";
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
    EXPECT_EQ(run.err, subject_.quiet ? std::string() : newRun_.err);
    EXPECT_TRUE(run.out == newRun_.out) << "the output differs from a clean run's";
    std::set<std::string> expected = {kInputFile};
    for (const std::string& file : subject_.files) {
      expected.insert(file);
      EXPECT_TRUE(work.get(file) == newRun_.files.at(file)) << file << " is not the new file";
    }
    if (GetParam().leftovers) expected.insert(leftovers_.liveName);
    std::set<std::string> seen;
    for (const auto& [name, type] : work.entries()) seen.insert(name);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(fs::is_empty(work.dir.path() / kTmpName)) << "TMPDIR was used";
  }

  Subject subject_;
  Reference oldRun_;
  Reference newRun_;
  std::string newInput_;
  Leftovers leftovers_;
};

}  // namespace histseg::testing::crash
