// Runs the real executable in a working directory of the test's own. The build used
// here keeps its data directory relative to the working directory, so every test has
// a data directory nobody else touches, and tests may run side by side.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace histseg::testing {

enum class StdinKind {
  EndOfFile,       // /dev/null
  Closed,          // no descriptor 0 at all
  KeysOneAtATime,  // a pipe that gets one key per pause, and only once the run waits
};

enum class StdoutKind {
  File,     // kept in stdout.txt of the working directory
  DevFull,  // every write fails with "no space left"
};

struct LocalRun {
  int status = -1;       // exit status; -1 when the process did not exit by itself
  bool timedOut = false;
  std::string out;       // standard output (StdoutKind::File only)
  std::string err;
  std::string keyFault;  // what went wrong in the key exchange, if anything
};

inline constexpr char kStdoutName[] = "stdout.txt";
inline constexpr char kStderrName[] = "stderr.txt";
inline constexpr char kTmpName[] = "tmp";  // TMPDIR of the run: must stay empty

namespace detail {

using Clock = std::chrono::steady_clock;
// Far beyond a run's time even in a sanitized build; only a hang gets there.
inline constexpr std::chrono::seconds kRunLimit{300};
inline constexpr std::chrono::milliseconds kPoll{2};
// How long a run blocked at a pause is watched for output it should not produce.
inline constexpr std::chrono::milliseconds kSettle{30};
// A trace that stops growing for this long short of the next pause is waiting for a
// key somewhere else.
inline constexpr std::chrono::seconds kStall{60};

inline long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// True once the child has ended; `status` then holds its wait status.
inline bool reaped(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

[[noreturn]] inline void execChild(const std::string& exe, const std::filesystem::path& cwd,
                                   char** argv, StdinKind in, StdoutKind out, int keysRead,
                                   int keysWrite, char** envp) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  int fd0 = -1;
  switch (in) {
    case StdinKind::EndOfFile:
      fd0 = ::open("/dev/null", O_RDONLY);
      break;
    case StdinKind::Closed:
      break;
    case StdinKind::KeysOneAtATime:
      fd0 = keysRead;
      ::close(keysWrite);
      break;
  }
  const int fd1 = out == StdoutKind::File ? ::open(kStdoutName, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                          : ::open("/dev/full", O_WRONLY);
  const int fd2 = ::open(kStderrName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd1 < 0 || fd2 < 0 || (in != StdinKind::Closed && fd0 < 0)) ::_exit(126);
  if (::dup2(fd1, 1) < 0 || ::dup2(fd2, 2) < 0) ::_exit(126);
  if (in == StdinKind::Closed) {
    ::close(0);
  } else if (::dup2(fd0, 0) < 0) {
    ::_exit(126);
  }
  for (const int fd : {fd0, fd1, fd2}) {
    if (fd > 2) ::close(fd);
  }
  ::execve(exe.c_str(), argv, envp);
  ::_exit(127);
}

}  // namespace detail

// Runs `exe` with working directory `cwd` (which must hold "tmp/"), standard error
// in cwd/stderr.txt and standard output as `out` says. With KeysOneAtATime, `pauseAt`
// gives the trace length at each pause: the key for a pause is sent only once the run
// has flushed exactly that much and waits, and standard input stays open until the
// run has ended, so a run that waits for one key too many is caught as a hang.
// `args` follow the program's name on its command line.
inline LocalRun runIn(const std::string& exe, const std::filesystem::path& cwd, StdinKind in,
                      StdoutKind out, const std::vector<std::size_t>& pauseAt = {},
                      const std::vector<std::string>& args = {}) {
  using namespace detail;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + (cwd / kTmpName).string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {exe};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int keys[2] = {-1, -1};
  if (in == StdinKind::KeysOneAtATime && ::pipe(keys) != 0) return {};
  // A run that ends early must not kill the test with SIGPIPE when a key follows.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  const pid_t pid = ::fork();
  if (pid == 0) execChild(exe, cwd, argv.data(), in, out, keys[0], keys[1], envp.data());

  LocalRun result;
  const auto deadline = Clock::now() + kRunLimit;
  int status = 0;
  bool ended = false;
  if (in == StdinKind::KeysOneAtATime) {
    ::close(keys[0]);
    const std::string stdoutPath = (cwd / kStdoutName).string();
    for (std::size_t k = 0; k < pauseAt.size() && result.keyFault.empty(); ++k) {
      const auto want = static_cast<long long>(pauseAt[k]);
      long long seen = fileSize(stdoutPath);
      auto progress = Clock::now();
      while (!(ended = reaped(pid, status)) && seen < want && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        const long long now = fileSize(stdoutPath);
        if (now != seen) {
          seen = now;
          progress = Clock::now();
        } else if (Clock::now() - progress > kStall) {
          break;
        }
      }
      if (ended) {
        result.keyFault = "the run ended before pause " + std::to_string(k + 1);
        break;
      }
      if (seen < want) {
        result.keyFault = "pause " + std::to_string(k + 1) + ": the run waits at " +
                          std::to_string(seen) + " bytes of trace, not at " + std::to_string(want);
        break;
      }
      std::this_thread::sleep_for(kSettle);
      if (fileSize(stdoutPath) != want) {
        result.keyFault = "pause " + std::to_string(k + 1) + ": the trace ran on to " +
                          std::to_string(fileSize(stdoutPath)) + " bytes instead of waiting at " +
                          std::to_string(want);
        break;
      }
      if ((ended = reaped(pid, status))) {
        result.keyFault = "the run ended at pause " + std::to_string(k + 1) + " without a key";
        break;
      }
      if (::write(keys[1], "k", 1) != 1) {
        result.keyFault = "could not send key " + std::to_string(k + 1);
        break;
      }
    }
  }
  // After a fault in the key exchange the run may wait for a key forever.
  while (!ended && result.keyFault.empty() && !(ended = reaped(pid, status)) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.timedOut = result.keyFault.empty();
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  if (keys[1] >= 0) ::close(keys[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);

  if (out == StdoutKind::File) result.out = readFile((cwd / kStdoutName).string());
  result.err = readFile((cwd / kStderrName).string());
  return result;
}

}  // namespace histseg::testing
