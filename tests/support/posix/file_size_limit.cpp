#include "support/file_size_limit.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace tessaril::test {

bool limitFileSize(std::uint64_t bytes) {
  // Writes past the limit fail with EFBIG once the signal that would end the process is ignored.
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace tessaril::test
