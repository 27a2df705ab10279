// Runs shell_gui_host (the real shell, a test page, a test backend object) on the X display and
// checks it from outside: the page's own reports of the bridge checks, and the window as the X
// server sees it (hidden until the page has loaded, then its title, size and position).
// GoogleTest before Xlib, whose macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The host process, its standard output read line by line.
class Host {
 public:
  explicit Host(std::vector<std::string> env) {
    char dataHome[] = "/tmp/tessaril-gui-XXXXXX";
    dataDir_ = mkdtemp(dataHome);
    env.push_back("XDG_DATA_HOME=" + dataDir_);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies (an assertion in a fixture, an X error) must not leave its window on
      // the display for the next GUI test.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      // The web view's helper processes inherit the streams; keep them off the test runner's.
      int err = open((dataDir_ + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      close(out[0]);
      close(out[1]);
      for (auto& e : env) putenv(e.data());
      execl(SHELL_GUI_HOST, SHELL_GUI_HOST, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Host() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
    if (std::system(("rm -rf '" + dataDir_ + "'").c_str()) != 0) ADD_FAILURE() << dataDir_;
  }

  pid_t pid() const { return pid_; }

  // The next line, or nothing when none comes within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Reads until `line` comes; the lines before it are kept in `seen`.
  bool waitFor(const std::string& line, std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto l =
          readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!l) return false;
      if (*l == line) return true;
      seen.push_back(*l);
    }
    return false;
  }
  // The exit status, or nothing when it is still running after `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return std::nullopt;
  }

  std::vector<std::string> seen;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
  std::string dataDir_;
};

struct WindowState {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
};

// The X server's view of the host's top-level window titled "Tessaril".
class XView {
 public:
  XView() : display_(XOpenDisplay(nullptr)) {
    // Other GUI tests share the display: a window of theirs can vanish between the tree query
    // and a property read. Xlib's default handler would end this test for that.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XView() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Window> find(pid_t pid) {
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      if (cardinal(children[i], "_NET_WM_PID") == static_cast<long>(pid) &&
          title(children[i]) == "Tessaril") {
        found = children[i];
      }
    }
    if (children) XFree(children);
    return found;
  }

  WindowState state(Window w) {
    WindowState s;
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    s.viewable = a.map_state == IsViewable;
    s.width = a.width;
    s.height = a.height;
    Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &s.x, &s.y, &child);
    s.title = title(w);
    return s;
  }

  // The work area: the window manager's, or the whole screen when there is none.
  void workArea(int& x, int& y, int& width, int& height) {
    x = y = 0;
    width = DisplayWidth(display_, DefaultScreen(display_));
    height = DisplayHeight(display_, DefaultScreen(display_));
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && n >= 4) {
      long* v = reinterpret_cast<long*>(data);
      x = static_cast<int>(v[0]);
      y = static_cast<int>(v[1]);
      width = static_cast<int>(v[2]);
      height = static_cast<int>(v[3]);
    }
    if (data) XFree(data);
  }

  // What the close button does: asks the window to close.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  long cardinal(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1) {
      value = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return value;
  }
  std::string title(Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      value.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    return value;
  }

  Display* display_;
};

// Polls until the host's window is viewable.
std::optional<WindowState> waitViewable(XView& x, pid_t pid, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto w = x.find(pid)) {
      WindowState s = x.state(*w);
      if (s.viewable) return s;
    }
    usleep(20000);
  }
  return std::nullopt;
}

void expectCentred(XView& x, const WindowState& s, int width, int height) {
  int ax, ay, aw, ah;
  x.workArea(ax, ay, aw, ah);
  EXPECT_EQ(s.title, "Tessaril");
  EXPECT_EQ(s.width, width);
  EXPECT_EQ(s.height, height);
  EXPECT_EQ(s.x, ax + aw / 2 - width / 2);
  EXPECT_EQ(s.y, ay + ah / 2 - height / 2);
}

class ShellGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    ASSERT_TRUE(x.ok());
  }
  XView x;
};

TEST_F(ShellGui, BridgeWindowAndClose) {
  Host host({"GDK_SCALE=1"});
  // The page holds its load for 1.5 s after this mark: the window must not be visible yet.
  ASSERT_TRUE(host.waitFor("MARK before-load", std::chrono::seconds(60)));
  if (auto w = x.find(host.pid())) {
    EXPECT_FALSE(x.state(*w).viewable) << "shown before the load";
  }

  ASSERT_TRUE(host.waitFor("MARK done", std::chrono::seconds(60)));
  std::map<std::string, std::string> reports;
  for (const std::string& line : host.seen) {
    if (!line.starts_with("REPORT ")) continue;
    // {"detail":"...","name":"...","verdict":"..."}: compact, keys sorted.
    auto field = [&](const std::string& key) {
      auto at = line.find("\"" + key + "\":\"");
      auto from = at + key.size() + 4;
      return line.substr(from, line.find("\",\"", from) == std::string::npos
                                   ? line.rfind('"') - from
                                   : line.find('"', from) - from);
    };
    reports[field("name")] = line;
    EXPECT_NE(line.find("\"verdict\":\"pass\""), std::string::npos) << line;
  }
  for (const char* name :
       {"answer shapes", "VerifyFile with one argument", "null argument is the empty text",
        "texts cross unchanged", "event texts cross unchanged",
        "events arrive before the answer, in order", "one-delivery listener",
        "events before subscription are not replayed", "cancelled listener gets nothing",
        "page world has no direct handler", "messages from another origin are ignored",
        "the page's own scripts only", "no navigation away, no new window"}) {
    EXPECT_TRUE(reports.count(name)) << "no report for " << name;
  }

  std::optional<WindowState> shown = waitViewable(x, host.pid(), std::chrono::seconds(10));
  ASSERT_TRUE(shown) << "the window was never shown";
  expectCentred(x, *shown, 600, 420);

  // The page has a call running for ten minutes: closing the window ends the process without
  // waiting for it. The limit leaves a loaded machine time to tear the web view down.
  std::optional<Window> w = x.find(host.pid());
  ASSERT_TRUE(w);
  x.close(*w);
  std::optional<int> status = host.waitExit(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "still running 60 s after the window was closed";
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellGui, ScaleTwoDoublesTheDevicePixelsAndTerminationQuits) {
  Host host({"GDK_SCALE=2"});
  std::optional<WindowState> shown = waitViewable(x, host.pid(), std::chrono::seconds(60));
  ASSERT_TRUE(shown) << "the window was never shown";
  expectCentred(x, *shown, 1200, 840);
  kill(host.pid(), SIGTERM);
  std::optional<int> status = host.waitExit(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "still running 60 s after SIGTERM";
  EXPECT_EQ(*status, 0);
}

}  // namespace
