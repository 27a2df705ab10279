// A TCP server on 127.0.0.1 at an ephemeral port whose replies a test writes by hand: for stalls,
// bodies cut short, malformed responses, and servers that never finish a TLS handshake. Each
// connection runs the handler on a thread of its own. The destructor shuts every socket down
// (so a handler blocked in read() or wait() returns) and joins the threads.
//
//   test::RawServer srv([](test::RawConnection& c) {
//     c.readRequest();
//     c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");  // then close: cut short
//   });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessaril::test {

class RawServer;

class RawConnection {
 public:
  // Reads up to the end of the request head (the blank line) and returns the head; empty when
  // the peer closed first or the server is stopping.
  std::string readRequest();
  // Sends all of data; false when the peer is gone.
  bool write(std::string_view data);
  // Waits for the given time, or less when the server stops; true when it stops.
  bool wait(std::chrono::milliseconds duration);
  // Waits until the peer closes the connection (or the server stops, or the time passes); true
  // when the peer closed it.
  bool waitForPeerClose(std::chrono::milliseconds limit);
  // Closes the connection now (the handler's return closes it too).
  void close();

 private:
  friend class RawServer;
  RawConnection(RawServer& server, int fd) : server_(server), fd_(fd) {}
  RawServer& server_;
  int fd_;
  std::string pending_;  // bytes read past the last request head
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const noexcept { return port_; }
  // "<scheme>://127.0.0.1:<port><pathAndQuery>"
  std::string url(std::string_view pathAndQuery = "/", std::string_view scheme = "http") const;
  // Connections accepted so far.
  int connections() const noexcept { return accepted_.load(); }

 private:
  friend class RawConnection;
  void acceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::condition_variable stopCv_;
  std::list<int> fds_;  // open connection sockets, shut down on stop
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tessaril::test
