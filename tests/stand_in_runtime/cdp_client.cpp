#include "cdp_client.hpp"

#include <atomic>
#include <cctype>
#include <random>
#include <span>
#include <utility>

#include "crypto/base64.hpp"

namespace tessaril::standin {

namespace {

namespace sock = test::sock;

std::string base64(std::string_view bytes) {
  return crypto::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

CdpClient::CdpClient(sock::Socket socket) : socket_(socket) {}

std::unique_ptr<CdpClient> CdpClient::connect(int port, const std::string& path) {
  sock::Socket s = sock::connectLoopback(port);
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 16; ++i) nonce += static_cast<char>(random() & 0xff);
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              base64(nonce) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string head;
  if (sock::sendAll(s, request)) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      long n = sock::receive(s, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos || head.compare(0, 12, "HTTP/1.1 101") != 0) {
    sock::closeSocket(s);
    throw CdpError("DevTools at 127.0.0.1:" + std::to_string(port) + path +
                   " refused the WebSocket: " + head.substr(0, head.find("\r\n")));
  }
  std::unique_ptr<CdpClient> client(new CdpClient(s));
  client->leftover_ = head.substr(end + 4);
  client->reader_ = std::thread([c = client.get()] { c->readLoop(); });
  return client;
}

std::unique_ptr<CdpClient> CdpClient::connect(int port) {
  sock::Socket s = sock::connectLoopback(port);
  std::string reply;
  if (sock::sendAll(s, "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n")) {
    // Read until the body's announced length: the endpoint may keep the connection open.
    char buffer[4096];
    for (long n; (n = sock::receive(s, buffer, sizeof buffer)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(n));
      std::size_t end = reply.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::string head = reply.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t field = head.find("content-length:");
      if (field != std::string::npos &&
          reply.size() - end - 4 >= std::stoul(head.substr(field + 15))) {
        break;
      }
    }
  }
  sock::closeSocket(s);
  std::size_t body = reply.find("\r\n\r\n");
  json version =
      body == std::string::npos ? json() : json::parse(reply.substr(body + 4), nullptr, false);
  std::string url = version.is_object() ? version.value("webSocketDebuggerUrl", "") : "";
  // ws://127.0.0.1:<port>/devtools/browser/<id>
  std::size_t path = url.find('/', url.find("//") == std::string::npos ? 0 : url.find("//") + 2);
  if (url.empty() || path == std::string::npos) {
    throw CdpError("no DevTools endpoint at 127.0.0.1:" + std::to_string(port) + ": " +
                   reply.substr(0, 200));
  }
  return connect(port, url.substr(path));
}

CdpClient::~CdpClient() {
  close();
}

void CdpClient::onEvent(Event handler) {
  std::lock_guard lock(mutex_);
  onEvent_ = std::move(handler);
}

void CdpClient::onClosed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onClosed_ = std::move(handler);
}

bool CdpClient::connected() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool CdpClient::sendFrame(std::uint8_t opcode, std::string_view payload) {
  // Clients must mask; the key need not be secret on loopback.
  static std::atomic<std::uint32_t> counter{0x5a17c0de};
  std::string frame = websocket::clientFrame(opcode, payload, counter.fetch_add(0x9e3779b9));
  std::lock_guard lock(sendMutex_);
  return sock::sendAll(socket_, frame);
}

bool CdpClient::send(const std::string& method, json params, const std::string& sessionId,
                     Reply done) {
  json message = {{"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  long long id;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    id = nextId_++;
    if (done) pending_[id] = std::move(done);
  }
  message["id"] = id;
  if (sendFrame(websocket::kText, message.dump())) return true;
  std::lock_guard lock(mutex_);
  pending_.erase(id);
  return false;
}

CdpClient::json CdpClient::call(const std::string& method, json params,
                                const std::string& sessionId, std::chrono::milliseconds limit) {
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    json result;
    std::optional<json> error;
  };
  auto waiter = std::make_shared<Waiter>();
  bool sent = send(method, std::move(params), sessionId, [waiter](const json& r, const json* e) {
    std::lock_guard lock(waiter->m);
    waiter->result = r;
    if (e) waiter->error = *e;
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!sent) throw CdpError(method + ": the browser's connection is closed");
  std::unique_lock lock(waiter->m);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!waiter->done) {
    if (waiter->cv.wait_until(lock, deadline) == std::cv_status::timeout && !waiter->done) {
      throw CdpError(method + ": no reply within " + std::to_string(limit.count()) + " ms");
    }
    if (!waiter->done && !connected()) throw CdpError(method + ": the browser went away");
  }
  if (waiter->error) throw CdpError(method + ": " + waiter->error->dump());
  return waiter->result;
}

void CdpClient::dispatch(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    Reply done;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id->get<long long>());
      if (it == pending_.end()) return;
      done = std::move(it->second);
      pending_.erase(it);
    }
    if (auto error = message.find("error"); error != message.end()) {
      done(json::object(), &*error);
    } else {
      done(message.value("result", json::object()), nullptr);
    }
    return;
  }
  if (auto method = message.find("method"); method != message.end() && method->is_string()) {
    Event handler;
    {
      std::lock_guard lock(mutex_);
      handler = onEvent_;
    }
    if (handler) {
      handler(method->get<std::string>(), message.value("params", json::object()),
              message.value("sessionId", std::string()));
    }
  }
}

void CdpClient::readLoop() {
  websocket::FrameReader reader;  // nothing the browser sends is larger than its limit
  reader.append(leftover_);
  leftover_.clear();
  std::string message;
  char buffer[65536];
  for (bool open = true; open;) {
    std::optional<websocket::Frame> frame = reader.next();
    if (!frame) {
      long n = reader.failed() ? 0 : sock::receive(socket_, buffer, sizeof buffer);
      if (n <= 0) break;
      reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    switch (frame->opcode) {
      case websocket::kClose: open = false; break;
      case websocket::kPing: sendFrame(websocket::kPong, frame->payload); break;
      case websocket::kPong: break;
      default:
        if (frame->opcode != websocket::kContinuation) message.clear();
        message += frame->payload;
        if (frame->fin) {
          dispatch(message);
          message.clear();
        }
    }
  }
  std::function<void()> closed;
  std::map<long long, Reply> orphans;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    closed = std::move(onClosed_);
    orphans.swap(pending_);
  }
  const json gone = {{"code", -32000}, {"message", "the browser's connection closed"}};
  for (auto& [id, done] : orphans) done(json::object(), &gone);
  if (closed) closed();
}

void CdpClient::close() {
  {
    std::lock_guard lock(mutex_);
    if (!reader_.joinable()) return;
  }
  if (std::this_thread::get_id() == reader_.get_id()) return;
  sock::shutDown(socket_);
  reader_.join();
  sock::closeSocket(socket_);
}

}  // namespace tessaril::standin
