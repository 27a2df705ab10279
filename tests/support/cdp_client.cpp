#include "support/cdp_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <random>
#include <utility>
#include <vector>

namespace tessaril::test {

namespace {

constexpr std::uint8_t kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads exactly `size` bytes, taking what the handshake read past its end first.
bool readExact(sock::Socket s, std::string& leftover, char* out, std::size_t size) {
  std::size_t taken = std::min(size, leftover.size());
  std::copy_n(leftover.data(), taken, out);
  leftover.erase(0, taken);
  while (taken < size) {
    long n = sock::receive(s, out + taken, size - taken);
    if (n <= 0) return false;
    taken += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
             (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::array<int, 256> value;
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = value[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                      (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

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
                              base64Encode(nonce) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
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
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  }
  // Clients must mask; the key need not be secret on loopback.
  static std::atomic<std::uint32_t> counter{0x5a17c0de};
  std::uint32_t key = counter.fetch_add(0x9e3779b9);
  char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
  frame.append(mask, 4);
  std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) frame[at + i] ^= mask[i % 4];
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
  if (sendFrame(kText, message.dump())) return true;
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
  std::string message;
  for (;;) {
    unsigned char head[2];
    if (!readExact(socket_, leftover_, reinterpret_cast<char*>(head), 2)) break;
    bool fin = head[0] & 0x80;
    std::uint8_t opcode = head[0] & 0x0f;
    std::uint64_t size = head[1] & 0x7f;
    if (size >= 126) {
      unsigned char ext[8];
      int bytes = size == 126 ? 2 : 8;
      if (!readExact(socket_, leftover_, reinterpret_cast<char*>(ext), bytes)) break;
      size = 0;
      for (int i = 0; i < bytes; ++i) size = (size << 8) | ext[i];
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    bool masked = head[1] & 0x80;
    if (masked && !readExact(socket_, leftover_, reinterpret_cast<char*>(mask), 4)) break;
    if (size > (std::uint64_t(1) << 30)) break;  // nothing the browser sends is that large
    std::string payload(static_cast<std::size_t>(size), '\0');
    if (!readExact(socket_, leftover_, payload.data(), payload.size())) break;
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    }
    if (opcode == kClose) break;
    if (opcode == kPing) {
      sendFrame(kPong, payload);
      continue;
    }
    if (opcode == kPong) continue;
    if (opcode == kText || opcode == kBinary) message.clear();
    message += payload;
    if (fin) {
      dispatch(message);
      message.clear();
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

}  // namespace tessaril::test
