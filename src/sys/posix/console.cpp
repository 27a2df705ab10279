#include "sys/console.hpp"

#include <unistd.h>

namespace tessaril::sys {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void useUtf8Console() {}

bool stderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool stdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

}  // namespace tessaril::sys
