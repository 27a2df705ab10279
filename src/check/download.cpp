/*
 * Fetches a URL and streams the response body into the caller's sink, giving the timeout to the
 * HTTP client.
 */
#include "check/download.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/stream_copy.hpp"
#include "net/http.hpp"

namespace tessaril::check {

Status downloadTo(std::string_view url, const BlockSink& write, std::chrono::milliseconds timeout) {
  net::ClientOptions options;
  options.timeout = timeout;
  options.refuseHttpsToHttp = true;
  auto response = net::Client(std::move(options)).get(url);
  if (!response) return std::move(response).error();
  // Tested before the copy, so the body of an error reply never reaches the sink.
  if (response->statusCode() != 200) return errorf("Get \"%s\": %s", url, response->statusText());
  return copyStream(*response, write);
}

}  // namespace tessaril::check
