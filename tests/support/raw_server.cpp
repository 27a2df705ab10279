#include "support/raw_server.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessaril::test {

using namespace std::chrono_literals;

std::string RawConnection::readRequest() {
  char buf[4096];
  for (;;) {
    auto end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      const std::size_t sp1 = head.find(' ');
      const std::size_t sp2 = head.find(' ', sp1 + 1);
      method_ = head.substr(0, sp1);
      target_ = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      head_ = head.substr(0, head.size() - 2);
      ++server_.requests_;
      return head;
    }
    long n = sock::receive(socket_, buf, sizeof buf);
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool RawConnection::write(std::string_view data) {
  return !server_.stopping_ && sock::sendAll(socket_, data);
}

bool RawConnection::respond(int code, std::string_view reason, std::string_view body,
                            std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += extraHeaders;
  head += "\r\n";
  return write(head) && write(body);
}

bool RawConnection::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mu_);
  return server_.stopCv_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
}

bool RawConnection::waitForPeerClose(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (!server_.stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!sock::readable(socket_, std::min(left, std::chrono::milliseconds(50)))) continue;
    if (sock::receive(socket_, buf, sizeof buf) <= 0) return true;
  }
  return false;
}

void RawConnection::close() {
  sock::shutDown(socket_);
}

RawServer::RawServer(Handler handler, bool readRequestFirst)
    : handler_(std::move(handler)), readRequestFirst_(readRequestFirst) {
  listener_ = sock::listenLoopback(64, port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
  stop();
}

void RawServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    for (sock::Socket s : open_) sock::shutDown(s);
  }
  stopCv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ != sock::kNoSocket) sock::closeSocket(listener_);
  listener_ = sock::kNoSocket;
  for (auto& t : workers_) t.join();
  workers_.clear();
}

std::string RawServer::url(std::string_view pathAndQuery, std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void RawServer::acceptLoop() {
  for (;;) {
    sock::Socket s = sock::acceptWithin(listener_, 50ms);
    if (stopping_) {
      if (s != sock::kNoSocket) sock::closeSocket(s);
      return;
    }
    if (s == sock::kNoSocket) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      sock::closeSocket(s);
      return;
    }
    ++accepted_;
    auto it = open_.insert(open_.end(), s);
    workers_.emplace_back([this, s, it] {
      RawConnection conn(*this, s);
      if (!readRequestFirst_ || !conn.readRequest().empty()) handler_(conn);
      // Drain what the client sent but the handler did not read: closing a socket with unread
      // data sends a reset, and a test that cuts a body short wants a plain end of stream.
      char buf[4096];
      while (sock::receive(s, buf, sizeof buf, true) > 0) {
      }
      std::lock_guard lock(mu_);
      open_.erase(it);
      sock::closeSocket(s);
    });
  }
}

PathServer::PathServer() {
  server_ = std::make_unique<ScriptServer>([this](RawConnection& c) {
    Entry entry{404, "Not Found", "404 page not found\n", ""};
    {
      std::lock_guard lock(mu_);
      ++hits_[c.target()];
      if (auto it = entries_.find(c.target()); it != entries_.end()) entry = it->second;
    }
    c.respond(entry.code, entry.reason, entry.body, entry.extraHeaders);
  });
}

void PathServer::put(const std::string& path, std::string body, int code, std::string reason,
                     std::string extraHeaders) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{code, std::move(reason), std::move(body), std::move(extraHeaders)};
}

int PathServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace tessaril::test
