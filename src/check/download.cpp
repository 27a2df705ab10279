#include "check/download.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "fs/file.hpp"
#include "net/http.hpp"

namespace tessaril::check {

Status downloadToFile(std::string_view url, std::string_view path,
                      std::chrono::milliseconds timeout) {
  auto file = fs::File::createTruncate(path);
  if (!file) return std::move(file).error();

  net::ClientOptions options;
  options.timeout = timeout;
  auto response = net::Client(std::move(options)).get(url);
  if (!response) return std::move(response).error();
  if (response->statusCode() != 200) return errorf("Get \"%s\": %s", url, response->statusText());

  std::vector<std::byte> buffer(64 * 1024);
  while (true) {
    auto n = response->read(buffer);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    if (auto st = file->writeAll(std::span(buffer).first(*n)); !st) return st;
  }
  return file->close();
}

}  // namespace tessaril::check
