// DownloadFile of a large file over loopback against `curl -s -o` of the same URL, each in a
// process of its own so that time and peak resident memory are measured the same way.
//
//   bench_download WORKDIR [MiB]            the benchmark (default 1024 MiB, plus 64 MiB for
//   memory) bench_download --client URL DEST SHA256   one download, as the benchmark runs it
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/download_file.hpp"
#include "bench_support.hpp"
#include "crypto/sha256.hpp"
#include "default_config.hpp"

namespace {

int client(const char* url, const char* dest, const char* sha) {
  tessaril::AppConfig config = tessaril::defaultAppConfig();
  const tessaril::Status st = tessaril::downloadFile(config, url, dest, sha);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}

struct Measure {
  double ours = 0, curl = 0;
  double oursCpu = 0, curlCpu = 0;
  long oursRss = 0, curlRss = 0;
};

Measure measure(const std::string& self, const std::string& work, std::size_t mib, int rounds) {
  bench::FileServer server;
  const std::string source = work + "/source-" + std::to_string(mib) + ".bin";
  tessaril::crypto::Sha256 sha;
  bench::makeFile(source, mib << 20, static_cast<unsigned>(mib),
                  [&](const std::byte* p, std::size_t n) {
                    sha.update({p, n});
                  });
  const std::string digest = tessaril::crypto::digestText(sha.finish());
  server.file("/mod.jar", source);
  const std::string url = server.url("/mod.jar");
  const std::string out = work + "/mod.jar";

  std::vector<double> ours, curl, oursCpu, curlCpu;
  Measure m;
  for (int r = 0; r < rounds; ++r) {
    const auto a = bench::run({self, "--client", url, out, digest}, {}, false);
    if (a.exitCode != 0 || std::filesystem::file_size(out) != (mib << 20)) {
      throw std::runtime_error("our download failed");
    }
    std::filesystem::remove(out);
    const auto b = bench::run({"curl", "-s", "-o", out, url});
    if (b.exitCode != 0 || std::filesystem::file_size(out) != (mib << 20)) {
      throw std::runtime_error("curl failed");
    }
    std::filesystem::remove(out);
    ours.push_back(a.seconds);
    curl.push_back(b.seconds);
    oursCpu.push_back(a.cpuSeconds);
    curlCpu.push_back(b.cpuSeconds);
    m.oursRss = std::max(m.oursRss, a.peakRssKiB);
    m.curlRss = std::max(m.curlRss, b.peakRssKiB);
  }
  std::filesystem::remove(source);
  m.ours = bench::median(ours);
  m.curl = bench::median(curl);
  m.oursCpu = bench::median(oursCpu);
  m.curlCpu = bench::median(curlCpu);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return client(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--serve") {
    bench::FileServer server;
    server.file("/mod.jar", argv[2]);
    std::printf("%s\n", server.url("/mod.jar").c_str());
    std::fflush(stdout);
    ::pause();
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [MiB]\n", argv[0]);
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string work = argv[1];
  const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 1024;
  try {
    const Measure big = measure(self, work, mib, 5);
    std::printf("download of %zu MiB over loopback (median of 5, alternating):\n", mib);
    std::printf("  DownloadFile        %7.3f s   CPU %6.3f s   peak RSS %6.1f MiB\n", big.ours,
                big.oursCpu, big.oursRss / 1024.0);
    std::printf("  curl -s -o          %7.3f s   CPU %6.3f s   peak RSS %6.1f MiB\n", big.curl,
                big.curlCpu, big.curlRss / 1024.0);
    std::printf(
        "  ratio DownloadFile / curl: %.2fx wall time (goal: at most 1.25x), %.2fx CPU time\n",
        big.ours / big.curl, big.oursCpu / big.curlCpu);
    // Hashing costs CPU that curl does not spend: on a busy machine the helper thread cannot
    // hide it, and the wall-time ratio drifts toward the CPU ratio.
    std::printf("  load average while measured: %s", bench::loadAverage().c_str());
    const Measure small = measure(self, work, 64, 3);
    std::printf(
        "  peak RSS at 64 MiB: %.1f MiB, at %zu MiB: %.1f MiB (goal: below 32 MiB, "
        "independent of size)\n",
        small.oursRss / 1024.0, mib, big.oursRss / 1024.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
  return 0;
}
