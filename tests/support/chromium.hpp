// Headless Chromium for the tests that look at a page in a real browser: finding the
// browser and running it once on a URL with the flags every such test needs.
//
// Contract: findChromium() returns "" when no browser is to be had, and the tests
// then exit with kSkipped; runHeadless() blocks until the browser exits or the
// timeout kills it and returns the shell's status (0 when the browser succeeded).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace histseg::testing {

// The exit status CTest takes for a skipped test (SKIP_RETURN_CODE).
inline constexpr int kSkipped = 77;

// `text` as one word for /bin/sh, whatever it holds.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// HISTSEG_CHROMIUM when it is set (and "" if it names no executable), else the first
// chromium or chromium-browser on PATH, else "".
inline std::string findChromium() {
  if (const char* given = std::getenv("HISTSEG_CHROMIUM"); given != nullptr && *given != '\0') {
    return access(given, X_OK) == 0 ? given : "";
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dir + "/" + name;
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// One headless run of `browser` on `url` with `mode` (--dump-dom or
// --screenshot=FILE) in a window of width × height, with its own profile directory
// and `extraFlags` (already quoted), standard output to `outFile` and standard error
// to `logFile`. A browser that hangs is killed after two minutes.
inline int runHeadless(const std::string& browser, const std::string& mode, const std::string& url,
                       const std::string& outFile, const std::string& logFile,
                       const std::string& profile, int width, int height,
                       const std::string& extraFlags = "") {
  std::string command = "timeout 120 " + shellQuoted(browser) +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --hide-scrollbars --allow-file-access-from-files"
                        " --user-data-dir=" +
                        shellQuoted(profile) + " --window-size=" + std::to_string(width) + "," +
                        std::to_string(height);
  if (!extraFlags.empty()) command += " " + extraFlags;
  // The sandbox cannot start as root; anyone else keeps it.
  if (geteuid() == 0) command += " --no-sandbox";
  command += " " + mode + " " + shellQuoted(url) + " >" + shellQuoted(outFile) + " 2>" +
             shellQuoted(logFile);
  return std::system(command.c_str());
}

}  // namespace histseg::testing
