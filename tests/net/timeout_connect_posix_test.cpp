// The connection attempt's own time-out, against a listener whose queue is full: connecting to it
// hangs on Linux, where the test fills the queue with POSIX sockets (Windows refuses such a
// connection at once, so nothing there would be left to time out).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http_test_util.hpp"
#include "net/http.hpp"

namespace tessaril::net {
namespace {

using namespace std::chrono_literals;
using test::testOptions;

constexpr const char* kHeadersNote = " (Client.Timeout exceeded while awaiting headers)";

// A listening socket whose accept queue is full and never drained: connecting to it hangs.
class FullBacklog {
 public:
  FullBacklog() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::vector<pollfd> waiting;
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
      waiting.push_back({c, POLLOUT, 0});
    }
    // The queue is full once a filler's connection is complete, however slow the machine.
    ::poll(waiting.data(), waiting.size(), 10000);
  }
  ~FullBacklog() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_;
  std::vector<int> fillers_;
};

TEST(HttpTimeout, ConnectionAttemptHasItsOwnLimit) {
  FullBacklog stuck;
  ClientOptions o = testOptions(5s);
  o.connectTimeout = 200ms;
  auto r = Client(o).get(stuck.url());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Get \"" + stuck.url() + "\": ")) << r.error().text();
  // curl words a connect time-out either way, depending on where in its loop it notices.
  const std::string& text = r.error().text();
  EXPECT_TRUE(text.ends_with("Timeout was reached") ||
              text.find("Connection timeout after") != std::string::npos)
      << text;
  EXPECT_FALSE(text.ends_with(kHeadersNote)) << text;

  // The whole-request time-out strikes first when it is the shorter.
  auto w = Client(testOptions(150ms)).get(stuck.url());
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().text().ends_with(kHeadersNote)) << w.error().text();
}

}  // namespace
}  // namespace tessaril::net
