// The test servers' sockets on Windows (Winsock). Every connection is non-blocking, and a call
// that must wait does so in short polls, trying its operation again after each: Wine can leave a
// blocking send waiting for ever when the peer's reset, or a cancellation, comes while it is
// retrying the send (its request then counts as neither pending nor done), and a wait that is
// always bounded cannot be caught out like that.
#include "support/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace tessaril::test {
namespace sock {
namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

SOCKET handle(Socket s) {
  return static_cast<SOCKET>(s);
}

// How long a waiting call polls before it tries its operation again.
constexpr INT kPollSlice = 100;

void makeNonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

// Waits up to one slice for `events`; the caller tries its operation whatever the answer.
void pollSlice(Socket s, SHORT events) {
  WSAPOLLFD p{handle(s), events, 0};
  ::WSAPoll(&p, 1, kPollSlice);
}

sockaddr_in loopback(int port) {
  static const Winsock started;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

Socket bindLoopback(int& port) {
  sockaddr_in addr = loopback(0);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("test socket: socket");
  // Exclusive, so no other program can bind the same port meanwhile.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    throw std::runtime_error("test socket: bind");
  }
  port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

}  // namespace

Socket listenLoopback(int backlog, int& port) {
  Socket s = bindLoopback(port);
  if (::listen(handle(s), backlog) != 0) {
    ::closesocket(handle(s));
    throw std::runtime_error("test socket: listen");
  }
  return s;
}

Socket connectLoopback(int port) {
  sockaddr_in addr = loopback(port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("test socket: socket");
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    throw std::runtime_error("test socket: connect to port " + std::to_string(port));
  }
  makeNonBlocking(s);
  return static_cast<Socket>(s);
}

Socket acceptWithin(Socket listener, std::chrono::milliseconds wait) {
  if (!readable(listener, wait)) return kNoSocket;
  SOCKET c = ::accept(handle(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoSocket;
  makeNonBlocking(c);
  BOOL one = TRUE;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Socket>(c);
}

bool readable(Socket s, std::chrono::milliseconds wait) {
  WSAPOLLFD p{handle(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0;
}

long receive(Socket s, char* buffer, std::size_t size, bool nonBlocking) {
  for (;;) {
    int n = ::recv(handle(s), buffer, static_cast<int>(size), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() != WSAEWOULDBLOCK || nonBlocking) return -1;
    pollSlice(s, POLLRDNORM);
  }
}

// Once shutDown has run, send fails at once, so a sender in another thread returns within a
// slice.
bool sendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    int n = ::send(handle(s), data.data(), static_cast<int>(data.size()), 0);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
      return false;
    } else {
      pollSlice(s, POLLWRNORM);
    }
  }
  return true;
}

void shutDown(Socket s) {
  ::shutdown(handle(s), SD_BOTH);
}

void closeSocket(Socket s) {
  ::closesocket(handle(s));
}

// Windows offers no way to find a process's sockets by port. The Windows test servers keep
// connections alive for one second only (see tests/windows_tests.cmake), so a stopping server
// waits at most that long for them.
void shutDownConnectionsOn(int) {}

}  // namespace sock

ClosedPort::ClosedPort() {
  socket_ = sock::bindLoopback(port_);
}

ClosedPort::~ClosedPort() {
  sock::closeSocket(socket_);
}

}  // namespace tessaril::test
