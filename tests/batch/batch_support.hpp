// Fixtures of the batch tests: the image fixtures (tests/imageio), the tool run as a
// process, and output trees read back whole for comparison.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imageio/image_support.hpp"
#include "imageio/gray_image.hpp"
#include "histseg/types.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

// The batch tests call the image files library as the tool does.
namespace histseg::batch {
using namespace imageio;
}  // namespace histseg::batch

namespace histseg::batch::testing {

using histseg::testing::readFile;
using histseg::testing::TempDir;
using histseg::testing::writeFile;

using imageio::ImageError;
using imageio::testing::failureOf;
using imageio::testing::gridDifferences;
using imageio::testing::grayOfGrid;
using imageio::testing::kNoLimit;
using imageio::testing::makeImage;
using imageio::testing::pixelsOf;
using imageio::testing::referenceGrid;

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs `exe` with `args` in `cwd`, standard input from `input` (a file path, or
// /dev/null), standard output and error kept. Stops it with SIGKILL once `killWhen`
// (polled every millisecond) returns true.
inline ProcessResult runTool(const std::string& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::string& input = "/dev/null",
                             const std::function<bool()>& killWhen = nullptr) {
  static int serial = 0;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const std::string outPath = (std::filesystem::temp_directory_path() / ("batch-out-" + tag)).string();
  const std::string errPath = (std::filesystem::temp_directory_path() / ("batch-err-" + tag)).string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argvText{exe};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (killWhen) {
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (killWhen()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      ::usleep(1000);
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

// Every file under `root` by its relative path, with its content; directories as
// entries ending in "/".
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    // The empty lock files of the runs that wrote the tree (one per shard) are no
    // part of its content.
    if (rel.rfind(".histseg-batch", 0) == 0 && entry.path().extension() == ".lock") continue;
    if (entry.is_directory()) {
      tree[rel + "/"] = "";
    } else if (entry.path().filename() == "manifest.json") {
      // The time an image took and the memory of the run that made it are all that
      // may differ between two runs writing the same tree.
      std::string text = readFile(entry.path().string());
      const std::size_t at = text.find("\n  \"timing\": {");
      const std::size_t end = at == std::string::npos ? at : text.find("}", at);
      if (end != std::string::npos) text.erase(at, end + 1 - at);
      tree[rel] = text;
    } else {
      tree[rel] = readFile(entry.path().string());
    }
  }
  return tree;
}

// The names in which two trees differ (missing on either side or other content).
inline std::vector<std::string> treeDifferences(const std::map<std::string, std::string>& a,
                                                const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, content] : a) {
    const auto it = b.find(name);
    if (it == b.end()) out.push_back("only in the first: " + name);
    else if (it->second != content) out.push_back("differs: " + name);
  }
  for (const auto& [name, content] : b) {
    if (a.count(name) == 0) out.push_back("only in the second: " + name);
  }
  return out;
}

}  // namespace histseg::batch::testing
