// The test servers' sockets on POSIX systems.
#include "support/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessaril::test {
namespace sock {
namespace {

int fd(Socket s) {
  return static_cast<int>(s);
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A socket bound to 127.0.0.1 at a port the system picks; the port is stored in `port`.
Socket bindLoopback(int& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("test socket: socket");
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    throw std::runtime_error("test socket: bind");
  }
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

Socket listenLoopback(int backlog, int& port) {
  Socket s = bindLoopback(port);
  if (::listen(fd(s), backlog) != 0) {
    ::close(fd(s));
    throw std::runtime_error("test socket: listen");
  }
  return s;
}

Socket connectLoopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("test socket: socket");
  sockaddr_in addr = loopback(port);
  int r;
  do r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(s);
    throw std::runtime_error("test socket: connect to port " + std::to_string(port));
  }
  return s;
}

Socket acceptWithin(Socket listener, std::chrono::milliseconds wait) {
  if (!readable(listener, wait)) return kNoSocket;
  int c = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

bool readable(Socket s, std::chrono::milliseconds wait) {
  pollfd p{fd(s), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

long receive(Socket s, char* buffer, std::size_t size, bool nonBlocking) {
  for (;;) {
    ssize_t n = ::recv(fd(s), buffer, size, nonBlocking ? MSG_DONTWAIT : 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void shutDown(Socket s) {
  ::shutdown(fd(s), SHUT_RDWR);
}

void closeSocket(Socket s) {
  ::close(fd(s));
}

void shutDownConnectionsOn(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int s = std::atoi(entry.path().filename().c_str());
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    int local = addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                : addr.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : -1;
    if (local == port) ::shutdown(s, SHUT_RDWR);
  }
}

}  // namespace sock

// Linux answers a connection to a bound port that does not listen with a reset.
ClosedPort::ClosedPort() {
  socket_ = sock::bindLoopback(port_);
}

ClosedPort::~ClosedPort() {
  sock::closeSocket(socket_);
}

}  // namespace tessaril::test
