// FIFOs on POSIX systems.
#include <sys/stat.h>

#include "support/files.hpp"

namespace tessaril::test {

bool makeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0644) == 0;
}

}  // namespace tessaril::test
