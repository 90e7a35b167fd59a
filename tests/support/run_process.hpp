// Runs the real executable through the shell, with its streams redirected to files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace histseg::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// `stdinRedirect` is the shell text after the command, e.g. "</dev/null".
inline ProcessResult runProcess(const std::string& exe, const std::string& stdinRedirect,
                                const TempDir& scratch, const std::string& stdoutTarget = "") {
  const std::string outPath = scratch.file("stdout.txt");
  const std::string errPath = scratch.file("stderr.txt");
  const std::string target = stdoutTarget.empty() ? "'" + outPath + "'" : stdoutTarget;
  const std::string command =
      "'" + exe + "' " + stdinRedirect + " >" + target + " 2>'" + errPath + "'";
  const int raw = std::system(command.c_str());
  ProcessResult result;
  result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  if (stdoutTarget.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace histseg::testing
