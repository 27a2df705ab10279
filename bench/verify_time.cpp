// The integrity check timed inside the process, for comparing builds of it with each other (the
// Linux and the Windows program on the same file): the median of N checks, in seconds, with no
// process start-up in the figure.
//
//   bench_verify_time <path> <expected digest> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/verify_file.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <path> <expected digest> [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = tessaril::verifyFile(argv[1], argv[2]);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 2;
    }
    if (!*r) {
      std::fprintf(stderr, "digest differs\n");
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%.4f\n", times[times.size() / 2]);
  return 0;
}
