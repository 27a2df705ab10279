// Integrity check against `openssl dgst -sha256` on the same file in the same run: wall time of
// each as a process of its own (rounds taken in turn, so drift hits both alike), their ratio, and
// the peak resident memory of the check on a 1 MiB, a 16 MiB and a large file, which must not
// grow with the file once it is past the blocks read ahead (4 MiB). With --cpus, also the check's
// throughput against the SHA-256 kernel itself (`openssl speed -evp sha256` over 32 KiB blocks,
// the size the check hands the digest), both pinned with taskset: the check timed inside its
// process (bench_verify_time, beside this program), on the cores given, and the kernel on the
// first of them; then the check again with the first core alone.
//
//   bench_verify_file --dir <folder> [--size-mib N] [--rounds N] [--cpus A,B]
//   bench_verify_file --verify <path> <expected>   (one check; exit 0 on a match)
#include "app/verify_file.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/file.hpp"

extern char** environ;

namespace {

using tessaril::fs::File;

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
  std::string output;
};

// Runs argv[0] (looked up on PATH), its output to a pipe (its errors to /dev/null when
// `quiet`), and measures its wall time and peak resident memory.
Run spawn(const std::vector<std::string>& args, bool quiet = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, buf + n);
  ::close(out[0]);
  struct rusage usage {};
  int status = 0;
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file of `bytes` pseudo-random bytes, kept when one of that size is already there.
void makeFile(const std::string& path, std::uint64_t bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes) return;
  auto file = File::createTruncate(path);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().text().c_str());
    std::exit(2);
  }
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes - done, block.size() * sizeof block[0]));
    auto data = std::as_bytes(std::span(block)).first(n);
    if (auto s = file->writeAll(data); !s) {
      std::fprintf(stderr, "%s\n", s.error().text().c_str());
      std::exit(2);
    }
    done += n;
  }
  if (auto s = file->close(); !s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    std::exit(2);
  }
}

std::string opensslDigest(const std::string& path) {
  Run r = spawn({"openssl", "dgst", "-sha256", "-r", path});
  if (r.status != 0 || r.output.size() < 64) {
    std::fprintf(stderr, "openssl dgst failed\n");
    std::exit(2);
  }
  return r.output.substr(0, 64);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The SHA-256 kernel on `cpu`, in bytes per second: `openssl speed` prints its figure in
// thousands of bytes per second on its last line ("sha256   1555120.13k").
double kernelBytesPerSecond(const std::string& cpu) {
  Run r = spawn({"taskset", "-c", cpu, "openssl", "speed", "-evp", "sha256", "-bytes", "32768",
                 "-seconds", "1"},
                /*quiet=*/true);
  const std::size_t line = r.output.rfind("sha256");
  const double k = line == std::string::npos ? 0 : std::atof(r.output.c_str() + line + 6);
  if (r.status != 0 || k <= 0) {
    std::fprintf(stderr, "openssl speed failed:\n%s\n", r.output.c_str());
    std::exit(2);
  }
  return k * 1000;
}

// One check of `path` timed inside its process on `cpus`, in bytes per second.
double checkBytesPerSecond(const std::string& timer, const std::string& cpus,
                           const std::string& path, const std::string& digest,
                           std::uint64_t bytes) {
  Run r = spawn({"taskset", "-c", cpus, timer, path, digest, "1"});
  const double seconds = std::atof(r.output.c_str());
  if (r.status != 0 || seconds <= 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", timer.c_str(), r.status);
    std::exit(2);
  }
  return static_cast<double>(bytes) / seconds;
}

int verifyOnce(const char* path, const char* expected) {
  auto r = tessaril::verifyFile(path, expected);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 2;
  }
  return *r ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--verify") == 0) return verifyOnce(argv[2], argv[3]);

  std::string dir, cpus;
  std::uint64_t sizeMiB = 1024;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0)
      dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--size-mib") == 0)
      sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--cpus") == 0)
      cpus = argv[i + 1];
  }
  if (dir.empty() || sizeMiB == 0 || rounds < 1) {
    std::fprintf(stderr, "usage: %s --dir <folder> [--size-mib N] [--rounds N] [--cpus A,B]\n",
                 argv[0]);
    return 2;
  }
  const std::string self = argv[0];
  const std::string big = dir + "/big.bin";
  const std::string small = dir + "/small.bin";
  const std::string mid = dir + "/mid.bin";

  makeFile(small, 1 << 20);
  makeFile(mid, 16 << 20);
  makeFile(big, sizeMiB << 20);
  const std::string bigDigest = opensslDigest(big);  // also warms the page cache
  const std::string smallDigest = opensslDigest(small);
  const std::string midDigest = opensslDigest(mid);

  std::vector<double> ours, theirs;
  long oursRss = 0, theirsRss = 0;
  for (int i = 0; i < rounds; ++i) {
    Run a = spawn({self, "--verify", big, bigDigest});
    Run b = spawn({"openssl", "dgst", "-sha256", big});
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a run failed (verifyFile %d, openssl %d)\n", a.status, b.status);
      return 1;
    }
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    oursRss = std::max(oursRss, a.maxRssKiB);
    theirsRss = std::max(theirsRss, b.maxRssKiB);
  }
  Run smallRun = spawn({self, "--verify", small, smallDigest});
  Run midRun = spawn({self, "--verify", mid, midDigest});
  if (smallRun.status != 0 || midRun.status != 0) return 1;

  const double mib = static_cast<double>(sizeMiB);
  const double oursMed = median(ours), theirsMed = median(theirs);
  const double oursBest = *std::min_element(ours.begin(), ours.end());
  const double theirsBest = *std::min_element(theirs.begin(), theirs.end());
  std::printf("file: %llu MiB, page cache warm, %d rounds each, taken in turn\n",
              static_cast<unsigned long long>(sizeMiB), rounds);
  std::printf("verifyFile          median %.3f s (%.0f MiB/s)  best %.3f s\n", oursMed,
              mib / oursMed, oursBest);
  std::printf("openssl dgst        median %.3f s (%.0f MiB/s)  best %.3f s\n", theirsMed,
              mib / theirsMed, theirsBest);
  std::printf("ratio verifyFile/openssl: median %.3f  best %.3f\n", oursMed / theirsMed,
              oursBest / theirsBest);
  std::printf(
      "peak RSS verifyFile: %ld KiB on 1 MiB, %ld KiB on 16 MiB, %ld KiB on %llu MiB (openssl: "
      "%ld KiB)\n",
      smallRun.maxRssKiB, midRun.maxRssKiB, oursRss, static_cast<unsigned long long>(sizeMiB),
      theirsRss);
  std::printf("memory ratio large/16 MiB file: %.3f\n",
              static_cast<double>(oursRss) / static_cast<double>(midRun.maxRssKiB));

  if (!cpus.empty()) {
    const std::string first = cpus.substr(0, cpus.find(','));
    const std::string timer = self.substr(0, self.rfind('/') + 1) + "bench_verify_time";
    const std::uint64_t bytes = sizeMiB << 20;
    std::vector<double> kernel, check, alone;
    for (int i = 0; i < rounds; ++i) {
      kernel.push_back(kernelBytesPerSecond(first));
      check.push_back(checkBytesPerSecond(timer, cpus, big, bigDigest, bytes));
      alone.push_back(checkBytesPerSecond(timer, first, big, bigDigest, bytes));
    }
    const double gib = 1024.0 * 1024 * 1024;
    const double k = median(kernel), c = median(check), a = median(alone);
    std::printf("SHA-256 kernel, openssl speed -evp sha256 -bytes 32768, cpu %s: %.3f GiB/s\n",
                first.c_str(), k / gib);
    std::printf("verifyFile in process, cpus %s: %.3f GiB/s; cpu %s alone: %.3f GiB/s\n",
                cpus.c_str(), c / gib, first.c_str(), a / gib);
    std::printf(
        "ratio verifyFile/SHA-256 kernel (median of %d, cpus %s): %.3f (goal: at least "
        "0.95); cpu %s alone: %.3f\n",
        rounds, cpus.c_str(), c / k, first.c_str(), a / k);
  }

  ::unlink(big.c_str());
  ::unlink(small.c_str());
  ::unlink(mid.c_str());
  return 0;
}
