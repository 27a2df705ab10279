#include "support/file_size_limit.hpp"

namespace tessaril::test {

// Windows limits no file's size per process.
bool limitFileSize(std::uint64_t) {
  return false;
}

}  // namespace tessaril::test
