// TCP on 127.0.0.1 for the test servers, reduced to the few calls they make. The system calls
// live in one platform file (support/posix/socket.cpp); everything above it is plain C++.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::test {
namespace sock {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 at a port chosen by the system; throws when none can be made.
Socket listenLoopback(int backlog, int& port);
// A connection to 127.0.0.1:port; throws when it is refused.
Socket connectLoopback(int port);
// The next connection, or kNoSocket when none arrives within `wait`.
Socket acceptWithin(Socket listener, std::chrono::milliseconds wait);
// True when data (or the peer's close) can be read within `wait`.
bool readable(Socket s, std::chrono::milliseconds wait);
// Bytes read; 0 when the peer closed; -1 on an error. `nonBlocking` returns -1 when nothing waits.
long receive(Socket s, char* buffer, std::size_t size, bool nonBlocking = false);
// Sends all of data; false when the peer is gone.
bool sendAll(Socket s, std::string_view data);
// Ends both directions, so a thread blocked on the socket returns; the socket stays open.
void shutDown(Socket s);
void closeSocket(Socket s);

// Ends both directions of every connection of this process whose local port is `port`: the
// connections a server on that port accepted.
void shutDownConnectionsOn(int port);

}  // namespace sock

// A port on 127.0.0.1 that refuses connections for as long as this object lives: the port is
// bound, so no other program can take it, but nothing listens on it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const noexcept { return port_; }
  // "<scheme>://<userinfo>127.0.0.1:<port><path>"
  std::string url(std::string_view path = "/", std::string_view scheme = "http",
                  std::string_view userinfo = "") const;

 private:
  sock::Socket socket_ = sock::kNoSocket;
  int port_ = 0;
};

}  // namespace tessaril::test
