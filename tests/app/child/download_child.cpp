// One download in a process of its own, for tests that kill it half-way or give it a file-size
// limit; a test process with threads of its own cannot fork to do that safely.
//
//   tessaril_download_child URL DESTINATION SHA256 TIMEOUT_MS [FILE_SIZE_LIMIT]
//
// Prints "<ok>" or the error text on stdout and exits with 0; 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "app/download_file.hpp"
#include "support/file_size_limit.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s URL DESTINATION SHA256 TIMEOUT_MS [FILE_SIZE_LIMIT]\n",
                 argv[0]);
    return 2;
  }
  if (argc == 6 && !tessaril::test::limitFileSize(std::stoull(argv[5]))) return 2;
  tessaril::AppConfig config;
  config.manifestUrl = "unused";
  config.manifestTimeout = config.downloadTimeout = std::chrono::milliseconds(std::stoll(argv[4]));
  const tessaril::Status st = tessaril::downloadFile(config, argv[1], argv[2], argv[3]);
  const std::string text = st.ok() ? "<ok>" : st.error().text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
