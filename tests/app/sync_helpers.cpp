#include "sync_helpers.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tessaril::synctest {

// ---- ScriptServer

bool Exchange::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Exchange::respond(int code, std::string_view reason, std::string_view body,
                       std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += extraHeaders;
  head += "\r\n";
  return send(head) && send(body);
}

bool Exchange::pause(std::chrono::milliseconds duration) {
  return server_->waitStop(duration);
}

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptServer::~ScriptServer() {
  stop();
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptServer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

bool ScriptServer::waitStop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, duration, [&] { return stopping_; });
}

void ScriptServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptServer::serve(int fd) {
  std::string got;
  char buf[4096];
  std::size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (end != std::string::npos) {
    ++requests_;
    Exchange ex;
    ex.fd_ = fd;
    ex.server_ = this;
    ex.head_ = got.substr(0, end + 2);
    const std::size_t sp1 = got.find(' ');
    const std::size_t sp2 = got.find(' ', sp1 + 1);
    ex.method_ = got.substr(0, sp1);
    ex.target_ = got.substr(sp1 + 1, sp2 - sp1 - 1);
    handler_(ex);
  }
  std::lock_guard lock(mu_);
  open_.erase(fd);
  ::close(fd);
}

// ---- FileServer

FileServer::FileServer() {
  server_ = std::make_unique<ScriptServer>([this](Exchange& ex) {
    Entry entry;
    bool found = false;
    {
      std::lock_guard lock(mu_);
      ++hits_[ex.target()];
      if (auto it = entries_.find(ex.target()); it != entries_.end()) {
        entry = it->second;
        found = true;
      }
    }
    if (!found) {
      ex.respond(404, "Not Found", "404 page not found\n");
      return;
    }
    ex.respond(entry.code, entry.reason, entry.body, entry.extraHeaders);
  });
}

void FileServer::put(const std::string& path, std::string body, int code, std::string reason,
                     std::string extraHeaders) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{code, std::move(reason), std::move(body), std::move(extraHeaders)};
}

int FileServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// ---- folders and environment

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaril-sync-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// ---- RecordingContext

void RecordingContext::emitEvent(std::string_view name, std::string_view dataJson) {
  if (onEvent) onEvent(name, dataJson);
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::string(dataJson)});
}

std::vector<RecordingContext::Event> RecordingContext::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::pair<long long, std::string>> RecordingContext::progress() const {
  std::vector<std::pair<long long, std::string>> out;
  for (const Event& e : events()) {
    if (e.name != "update-progress") throw std::runtime_error("unexpected event " + e.name);
    const auto args = nlohmann::json::parse(e.dataJson);
    if (!args.is_array() || args.size() != 1 || !args[0].is_object() || args[0].size() != 2 ||
        !args[0]["progress"].is_number_integer() || !args[0]["status"].is_string()) {
      throw std::runtime_error("malformed progress event " + e.dataJson);
    }
    out.emplace_back(args[0]["progress"].get<long long>(), args[0]["status"].get<std::string>());
  }
  return out;
}

// ---- bytes and files

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string patternBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

namespace {
std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
void putLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace

std::string gzipStored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  do {
    const std::size_t len = std::min<std::size_t>(data.size() - pos, 65535);
    const bool last = pos + len == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(len & 0xff);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(~len & 0xff);
    out += static_cast<char>((~len >> 8) & 0xff);
    out.append(data.substr(pos, len));
    pos += len;
  } while (pos < data.size());
  putLe32(out, crc32(data));
  putLe32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

AppConfig testConfig(std::string manifestUrl, std::chrono::milliseconds timeout) {
  AppConfig c;
  c.manifestUrl = std::move(manifestUrl);
  c.manifestTimeout = timeout;
  c.downloadTimeout = timeout;
  return c;
}

}  // namespace tessaril::synctest
