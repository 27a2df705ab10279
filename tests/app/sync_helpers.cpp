#include "sync_helpers.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tessaril::test {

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

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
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

}  // namespace tessaril::test
