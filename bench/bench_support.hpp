// Shared by the benchmarks: a small HTTP/1.1 server on 127.0.0.1 that serves files with sendfile
// (so the server costs next to nothing beside the client measured), and a runner that times a
// child process and reads its peak resident memory.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class FileServer {
 public:
  FileServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64)) {
      throw std::runtime_error("bench server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FileServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
  }

  // Serves the file at `file` for `path`; `body` instead when given.
  void file(const std::string& path, const std::string& file) {
    std::lock_guard lock(mu_);
    files_[path] = file;
  }
  void text(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    texts_[path] = std::move(body);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread([this, c] { serve(c); }).detach();
    }
  }

  static bool sendAll(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      req.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = req.find(' ');
    const std::string path = req.substr(sp1 + 1, req.find(' ', sp1 + 1) - sp1 - 1);
    std::string file, body;
    bool isText = false, found = false;
    {
      std::lock_guard lock(mu_);
      if (auto it = texts_.find(path); it != texts_.end()) {
        body = it->second;
        isText = found = true;
      } else if (auto f = files_.find(path); f != files_.end()) {
        file = f->second;
        found = true;
      }
    }
    if (!found) {
      sendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (isText) {
      sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
    } else {
      const int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(f, &st);
      if (sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                         "\r\nConnection: close\r\n\r\n")) {
        off_t off = 0;
        while (off < st.st_size) {
          const ssize_t n = ::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off));
          if (n <= 0) break;
        }
      }
      ::close(f);
    }
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::map<std::string, std::string> files_, texts_;
};

struct RunStats {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakRssKiB = 0;
  int exitCode = -1;
};

// Runs argv to its end with stdout and stderr kept, times it and reads its peak resident memory.
inline RunStats run(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    bool quiet = true) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (quiet) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror(args[0]);
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  RunStats s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.peakRssKiB = ru.ru_maxrss;
  s.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

// Writes `size` bytes of varied content to `path` in 1 MiB pieces, passing each piece to `seen`.
template <class Seen>
void makeFile(const std::string& path, std::size_t size, unsigned seed, Seen&& seen) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t done = 0; done < size; done += block.size() * 8) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::size_t n = std::min(block.size() * 8, size - done);
    std::fwrite(block.data(), 1, n, f);
    seen(reinterpret_cast<const std::byte*>(block.data()), n);
  }
  std::fclose(f);
}

// The machine's load averages, as /proc/loadavg gives them: benchmarks share the machine.
inline std::string loadAverage() {
  std::string out = "?\n";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, f)) out = buf;
    std::fclose(f);
  }
  return out;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
