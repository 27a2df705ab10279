// An install run whose manifest retires 10 000 entries, against the same run with 100 000: the
// whole run in this process (manifest over loopback HTTP, decoding, 100 listed files already in
// place, then the retirement), so the ratio shows whether the work grows with the entries alone.
// Of the retired entries, one in a hundred has its file in the folder with the retired bytes
// (removed), one in a hundred has other bytes there (kept), one in a hundred names a listed file
// (skipped); the rest name nothing. Prints the median times and their ratio (linear: about 10).
//
//   bench_retire WORKDIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "crypto/sha256.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kListed = 100;

std::string sha(const std::string& bytes) {
  tessaril::crypto::Sha256 h;
  h.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return tessaril::crypto::digestText(h.finish());
}

void write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string listedName(int i) {
  return "lib-" + std::to_string(i) + ".jar";
}

struct Release {
  std::string manifest;
  std::vector<std::pair<std::string, std::string>> placed;  // retired files put back each round
};

Release makeRelease(int retired, const std::string& mods) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (int i = 0; i < kListed; ++i) {
    const std::string bytes = "listed " + std::to_string(i) + std::string(1000, 'x');
    write(mods + "/" + listedName(i), bytes);
    files.push_back({{"path", listedName(i)},
                     {"url", "http://127.0.0.1:1/unused/" + listedName(i)},
                     {"sha256", sha(bytes)}});
  }
  Release r;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < retired; ++i) {
    const std::string bytes = "old version " + std::to_string(i);
    std::string path = "old/mod-" + std::to_string(i) + "-1.20.1.jar";
    if (i % 100 == 0) r.placed.emplace_back(mods + "/" + path, bytes);
    if (i % 100 == 1) write(mods + "/" + path, "the player's own " + std::to_string(i));
    if (i % 100 == 2) path = "LIB-" + std::to_string(i / 100 % kListed) + ".JAR";
    list.push_back({{"path", path}, {"sha256", sha(bytes)}});
  }
  r.manifest =
      nlohmann::ordered_json{{"version", "bench"}, {"files", files}, {"retired", list}}.dump(2);
  return r;
}

// One run, with the files it retires put back first; its time in milliseconds.
double timedRun(const std::string& url, const Release& release) {
  for (const auto& [path, bytes] : release.placed) write(path, bytes);
  tessaril::AppConfig config;
  config.manifestUrl = url;
  config.manifestTimeout = config.downloadTimeout = std::chrono::seconds(60);
  tessaril::App app(config);
  const auto start = Clock::now();
  const std::string status = app.UpdateMods();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (status != "Mise à jour terminée") {
    std::fprintf(stderr, "bench_retire: %s\n", status.c_str());
    std::exit(1);
  }
  for (const auto& [path, bytes] : release.placed) {
    if (std::filesystem::exists(path)) {
      std::fprintf(stderr, "bench_retire: %s was not retired\n", path.c_str());
      std::exit(1);
    }
  }
  return ms;
}

// Built piece by piece: g++ 12 warns wrongly about "/" + std::to_string(...) at -O3.
std::string manifestPath(int count) {
  std::string path = "/";
  path += std::to_string(count);
  path += "/manifest.json";
  return path;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORKDIR\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int counts[] = {10'000, 100'000};
  bench::FileServer server;
  std::vector<Release> releases;
  for (int count : counts) {
    const std::string appdata = work + "/" + std::to_string(count);
    releases.push_back(makeRelease(count, appdata + "/.minecraft/mods"));
    server.text(manifestPath(count), releases.back().manifest);
  }
  std::vector<double> times[2];
  for (int round = 0; round < 5; ++round) {
    // Alternate which goes first so neither always meets a warm or a cold cache.
    for (int k = 0; k < 2; ++k) {
      const int which = (round + k) % 2;
      const std::string appdata = work + "/" + std::to_string(counts[which]);
      ::setenv("APPDATA", appdata.c_str(), 1);
      times[which].push_back(timedRun(server.url(manifestPath(counts[which])), releases[which]));
    }
  }
  const double small = median(times[0]), large = median(times[1]);
  std::printf("install run retiring %d entries: %.1f ms (manifest %.1f MB)\n", counts[0], small,
              static_cast<double>(releases[0].manifest.size()) / 1e6);
  std::printf("install run retiring %d entries: %.1f ms (manifest %.1f MB)\n", counts[1], large,
              static_cast<double>(releases[1].manifest.size()) / 1e6);
  std::printf("ratio %d / %d entries: %.2f (linear: about 10)\n", counts[1], counts[0],
              large / small);
  return 0;
}
