#include "sys/password.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaril::sys {
namespace {

// One line from the descriptor, byte by byte so nothing past it is taken from the input.
Result<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("read password: ") + std::strerror(errno));
    if (n == 0) {
      if (line.empty()) return Error("read password: end of input");
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> readPassword(std::string_view prompt) {
  if (::isatty(STDIN_FILENO) != 1) return readLine(STDIN_FILENO);
  (void)!::write(STDERR_FILENO, prompt.data(), prompt.size());
  termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0)
    return Error(std::string("read password: ") + std::strerror(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  Result<std::string> line = readLine(STDIN_FILENO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

}  // namespace tessaril::sys
