// Windows' named pipes live in their own namespace (\\.\pipe\), never at a path in a folder.
#include "support/files.hpp"

namespace tessaril::test {

bool makeFifo(const std::string&) {
  return false;
}

}  // namespace tessaril::test
