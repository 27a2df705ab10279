// An install run over many files that are already up to date (so it reads and hashes them all and
// downloads nothing) against `openssl dgst -sha256` over the same files in one process, with
// `sha256sum` for scale. Each runs in a process of its own, timed the same way.
//
//   bench_install_run WORKDIR [FILES] [MiB]   the benchmark (default 300 files of 5 MiB)
//   bench_install_run --client MANIFEST_URL   one run (APPDATA from the environment)
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "crypto/sha256.hpp"

namespace {

int client(const char* manifestUrl) {
  tessaril::AppConfig config = tessaril::defaultAppConfig();
  config.manifestUrl = manifestUrl;
  tessaril::App app(config);
  const std::string status = app.UpdateMods();
  if (status != "Mise à jour terminée") {
    std::fprintf(stderr, "%s\n", status.c_str());
    return 1;
  }
  return 0;
}

struct Tree {
  std::string appdata;
  std::vector<std::string> files;
  std::string manifest;
};

Tree makeTree(const std::string& root, int count, std::size_t mib, const std::string& baseUrl) {
  Tree t;
  t.appdata = root;
  const std::string mods = root + "/.minecraft/mods";
  std::filesystem::create_directories(mods);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mod-%03d.jar", i);
    const std::string path = mods + "/" + name;
    tessaril::crypto::Sha256 sha;
    bench::makeFile(path, mib << 20, static_cast<unsigned>(i) + 1,
                    [&](const std::byte* p, std::size_t n) {
                      sha.update({p, n});
                    });
    t.files.push_back(path);
    files.push_back({{"path", name},
                     {"url", baseUrl + "/files/" + name},
                     {"sha256", tessaril::crypto::digestText(sha.finish())}});
  }
  t.manifest = nlohmann::ordered_json{{"version", "bench"}, {"files", files}}.dump();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--client") return client(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [FILES] [MiB]\n", argv[0]);
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string work = argv[1];
  const int count = argc > 2 ? std::stoi(argv[2]) : 300;
  const std::size_t mib = argc > 3 ? std::stoul(argv[3]) : 5;
  try {
    bench::FileServer server;
    const std::string manifestUrl = server.url("/releases/manifest.json");
    const std::string baseUrl = server.url("");

    Tree tree = makeTree(work + "/many", count, mib, baseUrl);
    server.text("/releases/manifest.json", tree.manifest);
    std::vector<std::string> openssl = {"openssl", "dgst", "-sha256"};
    std::vector<std::string> sha256sum = {"sha256sum"};
    for (const auto& f : tree.files) {
      openssl.push_back(f);
      sha256sum.push_back(f);
    }

    std::vector<double> ours, ref, scale;
    long oursRss = 0;
    for (int r = 0; r < 5; ++r) {
      const auto a =
          bench::run({self, "--client", manifestUrl}, {{"APPDATA", tree.appdata}}, false);
      if (a.exitCode != 0) throw std::runtime_error("the install run failed");
      const auto b = bench::run(openssl);
      const auto c = bench::run(sha256sum);
      if (b.exitCode != 0 || c.exitCode != 0) throw std::runtime_error("a reference failed");
      ours.push_back(a.seconds);
      ref.push_back(b.seconds);
      scale.push_back(c.seconds);
      oursRss = std::max(oursRss, a.peakRssKiB);
    }
    std::filesystem::remove_all(work + "/many");

    // The same amount of data in a few large files: memory must not follow the file size.
    const int fewCount = 3;
    const std::size_t fewMib = static_cast<std::size_t>(count) * mib / fewCount;
    Tree few = makeTree(work + "/few", fewCount, fewMib, baseUrl);
    server.text("/releases/manifest.json", few.manifest);
    const auto big = bench::run({self, "--client", manifestUrl}, {{"APPDATA", few.appdata}}, false);
    if (big.exitCode != 0) throw std::runtime_error("the install run over large files failed");
    std::filesystem::remove_all(work + "/few");

    const double o = bench::median(ours), s = bench::median(ref), h = bench::median(scale);
    std::printf("install run over %d up-to-date files of %zu MiB (median of 5, alternating):\n",
                count, mib);
    std::printf("  UpdateMods                %7.3f s   peak RSS %6.1f MiB\n", o, oursRss / 1024.0);
    std::printf("  openssl dgst -sha256      %7.3f s\n", s);
    std::printf("  sha256sum                 %7.3f s\n", h);
    std::printf("  ratio UpdateMods / openssl: %.2fx (goal: at most 1.10x); / sha256sum: %.2fx\n",
                o / s, o / h);
    std::printf("  load average while measured: %s", bench::loadAverage().c_str());
    std::printf(
        "  peak RSS over %d files of %zu MiB: %.1f MiB (goal: below 32 MiB, independent "
        "of size)\n",
        fewCount, fewMib, big.peakRssKiB / 1024.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_install_run: %s\n", e.what());
    return 1;
  }
  return 0;
}
