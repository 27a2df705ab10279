// startup_timer PROGRAM [ARGS...]: starts PROGRAM and prints the milliseconds from the start to
// the mapping of its first top-level window, as the X server reports it; then ends it (SIGTERM).
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_timer PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup_timer: no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  double ms = -1;
  auto deadline = start + std::chrono::seconds(60);
  while (ms < 0 && std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, 100);
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // ended without a window
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == MapNotify && !e.xmap.override_redirect) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
    }
  }
  // Printed before the program is ended: a program that outlives its SIGTERM (a Windows one
  // under Wine) can then be ended by whoever reads this line.
  if (ms >= 0) {
    std::printf("%.1f\n", ms);
    std::fflush(stdout);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (ms < 0) {
    std::fprintf(stderr, "startup_timer: %s showed no window\n", argv[1]);
    return 1;
  }
  return 0;
}
