#include "sync_helpers.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tessaril::synctest {

// ---- ScriptServer

Exchange::Exchange(test::RawConnection& conn, std::string head)
    : conn_(conn), head_(std::move(head)) {
  const std::size_t sp1 = head_.find(' ');
  const std::size_t sp2 = head_.find(' ', sp1 + 1);
  method_ = head_.substr(0, sp1);
  target_ = head_.substr(sp1 + 1, sp2 - sp1 - 1);
  head_.resize(head_.size() - 2);  // keep the last line's CRLF, drop the blank line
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

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
  raw_ = std::make_unique<test::RawServer>([this](test::RawConnection& conn) {
    std::string head = conn.readRequest();
    if (head.empty()) return;
    ++requests_;
    Exchange ex(conn, std::move(head));
    handler_(ex);
  });
  port_ = raw_->port();
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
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

// ---- environment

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
