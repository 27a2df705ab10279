// A TCP server on 127.0.0.1 at an ephemeral port whose replies a test writes by hand: for stalls,
// bodies cut short, malformed responses, reason phrases of its own, and servers that never finish
// a TLS handshake. Each connection runs the handler on a thread of its own. stop() (or the
// destructor) shuts every socket down, so a handler blocked in a read or in wait() returns, and
// joins the threads.
//
//   test::RawServer srv([](test::RawConnection& c) {
//     c.readRequest();
//     c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");  // then close: cut short
//   });
//
// ScriptServer, below, reads the head of each connection's first request before its handler runs,
// and PathServer serves fixed responses by path; both are this server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/socket.hpp"

namespace tessaril::test {

class RawServer;

class RawConnection {
 public:
  // Reads up to the end of the next request head (the blank line) and returns the head; empty
  // when the peer closed first or the server is stopping. method(), target() and head() then
  // describe that request.
  std::string readRequest();
  const std::string& method() const noexcept { return method_; }
  const std::string& target() const noexcept { return target_; }
  // The last request's header block, lines as received, without the blank line.
  const std::string& head() const noexcept { return head_; }

  // Sends all of data; false when the peer is gone or the server is stopping.
  bool write(std::string_view data);
  // A whole response with Content-Length and "Connection: close"; extraHeaders are whole lines.
  bool respond(int code, std::string_view reason, std::string_view body,
               std::string_view extraHeaders = {});
  // Waits for the given time, or less when the server stops; true when it stops.
  bool wait(std::chrono::milliseconds duration);
  // Waits until the peer closes the connection (or the server stops, or the time passes); true
  // when the peer closed it.
  bool waitForPeerClose(std::chrono::milliseconds limit);
  // Closes the connection now (the handler's return closes it too).
  void close();

 private:
  friend class RawServer;
  RawConnection(RawServer& server, sock::Socket s) : server_(server), socket_(s) {}
  RawServer& server_;
  sock::Socket socket_;
  std::string pending_;  // bytes read past the last request head
  std::string method_, target_, head_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  explicit RawServer(Handler handler) : RawServer(std::move(handler), false) {}
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const noexcept { return port_; }
  // "<scheme>://127.0.0.1:<port><pathAndQuery>"
  std::string url(std::string_view pathAndQuery = "/", std::string_view scheme = "http") const;
  // Connections accepted so far.
  int connections() const noexcept { return accepted_.load(); }
  // Request heads read so far.
  int requests() const noexcept { return requests_.load(); }
  // Cuts every open connection, stops accepting and waits for the handlers. Idempotent.
  void stop();

 protected:
  RawServer(Handler handler, bool readRequestFirst);

 private:
  friend class RawConnection;
  void acceptLoop();

  Handler handler_;
  bool readRequestFirst_;
  sock::Socket listener_ = sock::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::condition_variable stopCv_;
  std::list<sock::Socket> open_;  // connection sockets, shut down on stop
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

// A RawServer whose handler sees the connection once its first request head has been read
// (method(), target(), head()); connections that close before one never reach the handler.
class ScriptServer : public RawServer {
 public:
  explicit ScriptServer(Handler handler) : RawServer(std::move(handler), true) {}
};

// Fixed responses by path (the request target), each sent whole with "Connection: close";
// anything else is a 404. Entries may change while it runs. Counts the requests for each path.
class PathServer {
 public:
  PathServer();
  void put(const std::string& path, std::string body, int code = 200, std::string reason = "OK",
           std::string extraHeaders = {});
  int hits(const std::string& path) const;
  int port() const noexcept { return server_->port(); }
  std::string url(std::string_view path) const { return server_->url(path); }
  void stop() { server_->stop(); }

 private:
  struct Entry {
    int code = 200;
    std::string reason;
    std::string body;
    std::string extraHeaders;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, int> hits_;
  std::unique_ptr<ScriptServer> server_;
};

}  // namespace tessaril::test
