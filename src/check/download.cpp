#include "check/download.hpp"

#include <cstddef>
#include <span>
#include <utility>

#include "base/error.hpp"
#include "base/stream_copy.hpp"
#include "fs/file.hpp"
#include "net/http.hpp"

namespace tessaril::check {

Status downloadToFile(std::string_view url, std::string_view path,
                      std::chrono::milliseconds timeout) {
  auto file = fs::File::createTruncate(path);
  if (!file) return std::move(file).error();

  net::ClientOptions options;
  options.timeout = timeout;
  options.refuseHttpsToHttp = true;
  auto response = net::Client(std::move(options)).get(url);
  if (!response) return std::move(response).error();
  if (response->statusCode() != 200) return errorf("Get \"%s\": %s", url, response->statusText());

  if (Status copied = copyStream(
          *response, [&](std::span<const std::byte> block) { return file->writeAll(block); });
      !copied) {
    return copied;
  }
  return file->close();
}

}  // namespace tessaril::check
