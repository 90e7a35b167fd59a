// Runs of the real executable with support/fault_shim.c preloaded: whether the shim can
// be used in this build, the environment that drives it, and its log of counted calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace histseg::testing {

#if defined(HISTSEG_FAULT_SHIM) && !defined(HISTSEG_SANITIZED)
inline constexpr const char* kShim = HISTSEG_FAULT_SHIM;
#else
inline constexpr const char* kShim = nullptr;
#endif

// Why the shim cannot be used in this build; empty when it can.
inline std::string shimMissing() {
#ifdef HISTSEG_SANITIZED
  return "sanitized build: its runtime does not allow a preloaded library";
#else
  if (kShim == nullptr) return "this build has no fault shim";
  if (!std::filesystem::exists(kShim)) return std::string("the fault shim is not built: ") + kShim;
  return "";
#endif
}

#define SKIP_WITHOUT_SHIM()                                                      \
  do {                                                                           \
    if (const std::string why = ::histseg::testing::shimMissing(); !why.empty()) { \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
  } while (0)

// Environment variables set for the runs started while the object lives (runIn
// hands the test's own environment to the child).
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One line of the shim's log: "K NAME WHAT".
struct LoggedCall {
  long number;
  std::string name;
  std::string what;
};

inline std::vector<LoggedCall> readLog(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    LoggedCall c;
    fields >> c.number >> c.name;
    std::getline(fields >> std::ws, c.what);
    calls.push_back(c);
  }
  return calls;
}

}  // namespace histseg::testing
