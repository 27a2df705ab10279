// The memory a manifest load adds, whatever the release host sends: endless bodies (1 GiB of
// blanks, a gzip bomb, a JSON string that never ends), with and without a key, a small manifest
// followed by endless bytes, and for scale a small manifest, a real 100,000-entry one and the
// largest real one a program takes. The last lines are what a host without a key could make the
// decoder keep within the 32 MiB it reads (an entry for each "null," of an array, three bytes of
// U+FFFD for each byte of invalid UTF-8), held to the decoder's room. With a key nothing is
// decoded unsigned; a signed release of 32 MiB holds its bytes and its records together. Each
// load runs in a child process of its own with no window (this program again, `--child`), which
// measures its own peak resident memory from just before the load (the peak is reset first) to
// its end; the small manifest's figure is the reference. Plain HTTP on loopback: TLS would add
// its buffers, the same for every case.
//   bench_manifest_bound            prints one line per case
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "crypto/minisign.hpp"
#include "crypto/sha256.hpp"

namespace {

using namespace tessaril;
namespace minisign = crypto::minisign;

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// The child: warm the client up on the small manifest, reset the peak, load, report.
int child(const std::string& base, const std::string& folder, const std::string& key) {
  AppConfig c;
  c.manifestTimeout = std::chrono::seconds(60);
  c.manifestPublicKey = key == "-" ? "" : key;
  c.manifestUrl = base + "/small/manifest.json";
  if (!App(c).LoadManifest()) return 3;
  c.manifestUrl = base + "/" + folder + "/manifest.json";
  App app(c);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = statusKiB("VmRSS:");
  Result<Manifest> m = app.LoadManifest();
  const long peak = statusKiB("VmHWM:");
  std::string outcome =
      m ? "taken, " + std::to_string(m->Files.size()) + " entries" : m.error().text();
  std::printf("%ld\t%s\n", peak - before, outcome.c_str());
  return 0;
}

// gzip of `size` blanks, made in pieces.
std::string gzipBlanks(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string in(1 << 20, ' '), out;
  std::vector<unsigned char> buf(1 << 16);
  for (std::size_t done = 0; done < size; done += in.size()) {
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    const int flush = done + in.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A release host on loopback: fixed bodies, and bodies that go on until the client hangs up.
class Host {
 public:
  std::map<std::string, std::string> fixed;                            // path -> whole response
  std::map<std::string, std::pair<std::string, std::string>> endless;  // path -> head, filler

  Host() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  void start() {
    std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([this, c] { serve(c); }).detach();
      }
    }).detach();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static std::string response(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
  }

 private:
  static bool sendAll(int c, const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
      const ssize_t n = ::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
    const std::string path = sp2 == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
    if (auto it = fixed.find(path); it != fixed.end()) {
      sendAll(c, it->second);
    } else if (auto e = endless.find(path); e != endless.end()) {
      if (sendAll(c, e->second.first)) {
        while (sendAll(c, e->second.second)) {
        }
      }
    } else {
      sendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
};

std::string signatureOf(const minisign::SecretKey& key, const std::string& body) {
  return *minisign::sign(
      key, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
      "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:manifest.json");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);

  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 2;
  const std::string self(path, static_cast<std::size_t>(n));
  const minisign::SecretKey key = *minisign::generateKey();
  const std::string pub = minisign::publicKeyBase64(key.publicPart());
  Host host;
  const std::string small =
      R"({"version":"1","files":[{"path":"a.jar","url":"https://cdn.example/a.jar","sha256":")" +
      std::string(64, '0') + R"("}]})";
  std::string real = R"({"version":"1","files":[)";
  for (int i = 0; i < 100000; ++i) {
    crypto::Sha256 sha;
    const std::string name = "mods/mod-" + std::to_string(i) + "-1.20.1-fabric.jar";
    sha.update(std::as_bytes(std::span(name)));
    real += std::string(i ? "," : "") + "\n  {\"path\": \"" + name +
            "\", \"url\": \"https://cdn.example.org/pack/1.20.1/" + name + "\", \"sha256\": \"" +
            crypto::digestText(sha.finish()) + "\"}";
  }
  real += "\n]}\n";
  // The same shape up to just under the 32 MiB bound: the largest release a program takes.
  std::string largest = R"({"version":"1","files":[)";
  for (int i = 0; largest.size() < (std::size_t{32} << 20) - 512; ++i) {
    const std::string name = "mods/mod-" + std::to_string(i) + "-1.20.1-fabric.jar";
    largest += std::string(i ? "," : "") + "\n  {\"path\": \"" + name +
               "\", \"url\": \"https://cdn.example.org/pack/1.20.1/" + name + "\", \"sha256\": \"" +
               std::string(64, 'a') + "\"}";
  }
  largest += "\n]}\n";
  const std::string gib =
      "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nConnection: close\r\n\r\n";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  auto chunk = [](char c) { return "100000\r\n" + std::string(1 << 20, c) + "\r\n"; };
  host.fixed["/small/manifest.json"] = Host::response(small);
  host.fixed["/small/manifest.json.minisig"] = Host::response(signatureOf(key, small));
  host.fixed["/real/manifest.json"] = Host::response(real);
  host.fixed["/real/manifest.json.minisig"] = Host::response(signatureOf(key, real));
  host.fixed["/largest/manifest.json"] = Host::response(largest);
  host.fixed["/largest/manifest.json.minisig"] = Host::response(signatureOf(key, largest));
  host.fixed["/bomb/manifest.json"] =
      Host::response(gzipBlanks(std::size_t{1} << 30), "Content-Encoding: gzip\r\n");
  host.endless["/blanks/manifest.json"] = {gib, std::string(1 << 20, ' ')};
  host.endless["/string/manifest.json"] = {chunked + "c\r\n{\"version\":\"\r\n", chunk('a')};
  host.endless["/after-value/manifest.json"] = {gib + small, std::string(1 << 20, 'x')};
  host.endless["/nulls/manifest.json"] = {
      chunked + "18\r\n{\"version\":\"1\",\"files\":[\r\n", "fff\r\n" + [] {
        std::string s;  // 819 whole "null," in a chunk of 4095 bytes
        while (s.size() < 4095) s += "null,";
        return s;
      }() + "\r\n"};
  {
    std::string entries;  // whole entries of the real release's shape, 1 MiB or so at a time
    for (int i = 0; entries.size() < (1 << 20); ++i)
      entries += "{\"path\": \"mods/mod-" + std::to_string(i) +
                 "-1.20.1-fabric.jar\", \"url\": \"https://cdn.example.org/pack/1.20.1/mods/mod-" +
                 std::to_string(i) + "-1.20.1-fabric.jar\", \"sha256\": \"" + std::string(64, 'a') +
                 "\"},\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", entries.size());
    host.endless["/entries/manifest.json"] = {chunked + "18\r\n{\"version\":\"1\",\"files\":[\r\n",
                                              size + entries + "\r\n"};
  }
  host.endless["/invalid-utf8/manifest.json"] = {chunked + "c\r\n{\"version\":\"\r\n",
                                                 chunk('\xff')};
  host.start();

  struct Case {
    const char* folder;
    const char* what;
  };
  const Case cases[] = {
      {"small", "small manifest (reference)"},
      {"blanks", "1 GiB body (blanks)"},
      {"bomb", "gzip bomb (1 GiB of blanks, 1 MiB sent)"},
      {"string", "JSON string that never ends"},
      {"after-value", "small manifest, then endless bytes"},
      {"real", "100,000 entries (20 MB, a real release)"},
      {"largest", "a real release just under 32 MiB"},
      {"entries", "array of entries that never ends"},
      {"nulls", "array of null that never ends"},
      {"invalid-utf8", "string of invalid UTF-8 that never ends"},
  };
  const long budget = 64 * 1024;
  std::printf("memory a manifest load adds (peak resident, KiB; budget %ld KiB = 64 MiB)\n",
              budget);
  for (const Case& c : cases) {
    for (bool withKey : {false, true}) {
      if (withKey &&
          (std::string(c.folder) == "after-value" || std::string(c.folder) == "nulls" ||
           std::string(c.folder) == "entries" || std::string(c.folder) == "invalid-utf8"))
        continue;  // a key refuses these as it refuses any long body: the "blanks" line
      const std::string cmd =
          self + " --child " + host.base() + " " + c.folder + " " + (withKey ? pub : "-");
      std::FILE* p = ::popen(cmd.c_str(), "r");
      char line[4096] = "";
      const bool got = p && std::fgets(line, sizeof line, p) != nullptr;
      const int status = p ? ::pclose(p) : -1;
      long kib = -1;
      std::string outcome = got ? line : "child failed (" + std::to_string(status) + ")";
      if (got) {
        kib = std::atol(line);
        outcome = outcome.substr(outcome.find('\t') + 1);
        if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
      }
      std::printf("%-42s %-7s %8ld KiB  %5.2f of budget  %s\n", c.what, withKey ? "key" : "no key",
                  kib, static_cast<double>(kib) / budget, outcome.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
