// Headless Chromium driven through the DevTools protocol over a pipe
// (--remote-debugging-pipe: commands in on the browser's descriptor 3, replies and
// events out on 4, each a JSON text ended by a NUL byte), so that a test can click
// with the mouse, scroll with the wheel and take screenshots while the page runs in
// real time (a frame is drawn whenever the page needs one, which --dump-dom with a
// virtual time budget does not do).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace histseg::testing {

class DevtoolsBrowser {
 public:
  // Starts `chromium` headless with a profile in `profileDir`; ok() tells whether it
  // runs. Every wait gives up after `patience` (a guard against a hung browser,
  // never a measure of speed).
  DevtoolsBrowser(const std::string& chromium, const std::string& profileDir,
                  std::chrono::seconds patience = std::chrono::seconds(60))
      : patience_(patience) {
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) return;
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
      ::close(toBrowser[0]);
      ::close(toBrowser[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--allow-file-access-from-files",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profileDir};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, chromium.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
    if (spawned != 0) pid_ = -1;
  }

  ~DevtoolsBrowser() {
    if (pid_ > 0) {
      nlohmann::json ignored;
      send("Browser.close", nlohmann::json::object(), false, ignored);
      ::close(out_);
      out_ = -1;
      // Closing takes a moment; a browser that does not go is stopped.
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(20000);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  DevtoolsBrowser(const DevtoolsBrowser&) = delete;
  DevtoolsBrowser& operator=(const DevtoolsBrowser&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // Opens a page of width x height CSS pixels (one device pixel each) and attaches
  // to it; later commands go to that page.
  bool openPage(int width, int height) {
    nlohmann::json reply;
    if (!send("Target.createTarget", {{"url", "about:blank"}}, false, reply)) return false;
    const std::string target = reply.value("targetId", "");
    if (!send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false, reply)) {
      return false;
    }
    session_ = reply.value("sessionId", "");
    return command("Page.enable", nlohmann::json::object(), reply) &&
           command("Emulation.setDeviceMetricsOverride",
                   {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
                   reply);
  }

  // Navigates to `url` and waits for its load event.
  bool navigate(const std::string& url) {
    nlohmann::json reply;
    if (!command("Page.navigate", {{"url", url}}, reply)) return false;
    return waitForEvent("Page.loadEventFired");
  }

  // The value of a script expression (a promise is awaited); null on failure.
  nlohmann::json evaluate(const std::string& expression) {
    nlohmann::json reply;
    if (!command("Runtime.evaluate",
                 {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                 reply)) {
      return nullptr;
    }
    if (reply.contains("exceptionDetails")) {
      error_ = reply["exceptionDetails"].dump();
      return nullptr;
    }
    return reply["result"].value("value", nlohmann::json());
  }

  // A left click at (x, y) of the page, as the mouse gives it: move, press, release.
  bool click(double x, double y) {
    nlohmann::json reply;
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
      nlohmann::json params = {{"type", type}, {"x", x}, {"y", y}};
      if (std::string(type) != "mouseMoved") {
        params["button"] = "left";
        params["clickCount"] = 1;
      }
      if (!command("Input.dispatchMouseEvent", params, reply)) return false;
    }
    return true;
  }

  // Turns the mouse wheel over (x, y) by `deltaY` pixels.
  bool wheel(double x, double y, double deltaY) {
    nlohmann::json reply;
    return command("Input.dispatchMouseEvent",
                   {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", deltaY}},
                   reply);
  }

  // The page as drawn now, a PNG file's bytes ("" on failure).
  std::string screenshot() {
    nlohmann::json reply;
    if (!command("Page.captureScreenshot", {{"format", "png"}}, reply)) return "";
    const std::string data = reply.value("data", "");
    gsize size = 0;
    guchar* bytes = g_base64_decode(data.c_str(), &size);
    std::string png(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return png;
  }

 private:
  bool command(const std::string& method, const nlohmann::json& params, nlohmann::json& reply) {
    return send(method, params, true, reply);
  }

  bool send(const std::string& method, const nlohmann::json& params, bool inSession,
            nlohmann::json& reply) {
    if (out_ < 0) return false;
    const int id = ++lastId_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (inSession) message["sessionId"] = session_;
    std::string text = message.dump();
    text.push_back('\0');
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = "cannot write to the browser";
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (method == "Browser.close") return true;
    for (;;) {
      nlohmann::json m;
      if (!next(m)) return false;
      if (m.value("id", -1) != id) {
        events_.push_back(std::move(m));
        continue;
      }
      if (m.contains("error")) {
        error_ = method + ": " + m["error"].dump();
        return false;
      }
      reply = m.value("result", nlohmann::json::object());
      return true;
    }
  }

  bool waitForEvent(const std::string& method) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->value("method", "") == method) {
        events_.erase(it);
        return true;
      }
    }
    for (;;) {
      nlohmann::json m;
      if (!next(m)) return false;
      if (m.value("method", "") == method) return true;
    }
  }

  // The next message from the browser.
  bool next(nlohmann::json& message) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
      const std::size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        message = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (message.is_discarded()) {
          error_ = "the browser sent something that is not JSON";
          return false;
        }
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "no answer from the browser";
        return false;
      }
      pollfd p{in_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[1 << 16];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = "the browser closed its pipe";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int lastId_ = 0;
  std::string session_;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
  std::string error_;
  std::chrono::seconds patience_;
};

}  // namespace histseg::testing
