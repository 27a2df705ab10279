// Two install runs, each against a reference tool measured in the same run, each program in a
// process of its own and timed the same way:
// - many files that are already up to date (so it reads and hashes them all and downloads
//   nothing) against `openssl dgst -sha256` over the same files in one process, with `sha256sum`
//   for scale;
// - many small files that are all missing, downloaded over loopback HTTP/2 (nghttpd, TLS with a
//   root made for the run) against one `curl` fetching the same files in one invocation: what
//   each file costs beside its bytes.
//
//   bench_install_run WORKDIR [FILES] [MiB]   both benchmarks (default 300 files of 5 MiB, then
//                                             200 files of 64 KiB)
//   bench_install_run WORKDIR --downloads [FILES] [KiB]   the second one alone
//   bench_install_run --client MANIFEST_URL [ROOT_PEM]    one run (APPDATA from the environment)
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "crypto/sha256.hpp"
#include "default_config.hpp"

namespace {

int client(const char* manifestUrl, const char* rootPemFile) {
  tessaril::AppConfig config = tessaril::defaultAppConfig();
  config.manifestUrl = manifestUrl;
  if (rootPemFile) {
    std::ifstream in(rootPemFile);
    std::stringstream pem;
    pem << in.rdbuf();
    config.extraRootPem = pem.str();
  }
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

// A certificate authority and a server certificate for 127.0.0.1, made with the openssl tool.
void makeTls(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string ec = "ec:" + dir + "/params.pem";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "ecparam", "-name", "prime256v1", "-out", dir + "/params.pem"},
      {"openssl", "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir + "/root.key", "-out",
       dir + "/root.pem", "-days", "2", "-subj", "/CN=Tessaril bench root", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
      {"openssl", "req", "-newkey", ec, "-nodes", "-keyout", dir + "/server.key", "-out",
       dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/root.pem", "-CAkey",
       dir + "/root.key", "-CAcreateserial", "-days", "2", "-out", dir + "/server.pem", "-extfile",
       dir + "/ext.cnf"},
  };
  std::ofstream(dir + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  for (const auto& step : steps) {
    const auto r = bench::run(step);
    if (r.exitCode != 0) throw std::runtime_error("openssl " + step[1] + " failed");
  }
}

// nghttpd serving a folder over HTTP/2 with TLS on 127.0.0.1; stopped with the object.
class Nghttpd {
 public:
  Nghttpd(const std::string& docroot, const std::string& tls) {
    port_ = freePort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string port = std::to_string(port_), key = tls + "/server.key",
                        cert = tls + "/server.pem";
      ::execlp("nghttpd", "nghttpd", "-a", "127.0.0.1", "-d", docroot.c_str(), port.c_str(),
               key.c_str(), cert.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      if (accepts()) return;
      ::usleep(10000);
    }
    throw std::runtime_error("nghttpd does not start");
  }
  ~Nghttpd() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

// Every file missing: the run downloads each one, then checks it on disk.
void downloadsCase(const std::string& self, const std::string& work, int count, std::size_t kib) {
  const std::string tls = work + "/tls", docroot = work + "/h2", appdata = work + "/h2-appdata";
  const std::string mods = appdata + "/.minecraft/mods", curlOut = work + "/h2-curl";
  makeTls(tls);
  std::filesystem::create_directories(docroot + "/files");
  std::filesystem::create_directories(docroot + "/releases");
  Nghttpd server(docroot, tls);

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  std::vector<std::string> curl = {"curl",         "-s",       "--fail",
                                   "--http2",      "--cacert", tls + "/root.pem",
                                   "--output-dir", curlOut,    "--remote-name-all"};
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mod-%03d.jar", i);
    tessaril::crypto::Sha256 sha;
    bench::makeFile(docroot + "/files/" + name, kib << 10, static_cast<unsigned>(i) + 7,
                    [&](const std::byte* p, std::size_t n) {
                      sha.update({p, n});
                    });
    const std::string url = server.url(std::string("/files/") + name);
    files.push_back(
        {{"path", name}, {"url", url}, {"sha256", tessaril::crypto::digestText(sha.finish())}});
    curl.push_back(url);
  }
  std::ofstream(docroot + "/releases/manifest.json")
      << nlohmann::ordered_json{{"version", "bench"}, {"files", files}}.dump();
  const std::string manifestUrl = server.url("/releases/manifest.json");

  std::vector<double> ours, ref;
  long oursRss = 0;
  for (int r = 0; r < 5; ++r) {
    std::filesystem::remove_all(appdata);
    std::filesystem::remove_all(curlOut);
    std::filesystem::create_directories(mods);
    std::filesystem::create_directories(curlOut);
    const auto a = bench::run({self, "--client", manifestUrl, tls + "/root.pem"},
                              {{"APPDATA", appdata}}, false);
    if (a.exitCode != 0) throw std::runtime_error("the install run over HTTP/2 failed");
    const auto b = bench::run(curl);
    if (b.exitCode != 0) throw std::runtime_error("curl failed");
    ours.push_back(a.seconds);
    ref.push_back(b.seconds);
    oursRss = std::max(oursRss, a.peakRssKiB);
  }
  const double o = bench::median(ours), c = bench::median(ref);
  std::printf(
      "install run downloading %d missing files of %zu KiB over loopback HTTP/2 "
      "(median of 5, alternating):\n",
      count, kib);
  std::printf("  UpdateMods                %7.3f s   peak RSS %6.1f MiB\n", o, oursRss / 1024.0);
  std::printf("  curl, one invocation      %7.3f s\n", c);
  std::printf("  ratio UpdateMods / curl: %.2fx (goal: at most 1.50x)\n", o / c);
  std::printf("  load average while measured: %s", bench::loadAverage().c_str());
  std::filesystem::remove_all(appdata);
  std::filesystem::remove_all(curlOut);
  std::filesystem::remove_all(docroot);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--client")
    return client(argv[2], argc == 4 ? argv[3] : nullptr);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [FILES] [MiB] | WORKDIR --downloads [FILES] [KiB]\n",
                 argv[0]);
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string work = argv[1];
  if (argc > 2 && std::string(argv[2]) == "--downloads") {
    try {
      downloadsCase(self, work, argc > 3 ? std::stoi(argv[3]) : 200,
                    argc > 4 ? std::stoul(argv[4]) : 64);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_install_run: %s\n", e.what());
      return 1;
    }
    return 0;
  }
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
    downloadsCase(self, work, 200, 64);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_install_run: %s\n", e.what());
    return 1;
  }
  return 0;
}
