// Page serving: answers the web view's requests to the page origin from the embedded page files.
// "/" and "/index.html" give the document with the two bridge scripts inserted as the first
// children of its head; the scripts themselves live in a folder the page does not use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/embedded_files.hpp"

namespace tessaril::shell {

struct Response {
  int status = 200;
  std::string_view contentType;  // empty for a body-less error answer
  std::string_view body;         // valid for as long as the PageServer lives
  // The document's Content-Security-Policy header; empty for every other answer.
  std::string_view contentSecurityPolicy = {};
};

// The page's own scripts, styles and connections only: no inline script, nothing from another
// origin, no plugin, no form sent anywhere, and the page never framed. The shell's own scripts
// run through the web view's script execution, which the policy does not govern.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

class PageServer {
 public:
  static constexpr std::string_view kScriptFolder = "__tessaril";
  static constexpr std::string_view kChannelPath = "/__tessaril/channel.js";
  static constexpr std::string_view kBridgePath = "/__tessaril/bridge.js";

  // Fails when the files hold no "index.html" or use the bridge scripts' folder.
  static Result<PageServer> create(FileTable files, std::string channelScript,
                                   std::string bridgeScript);

  // `path` is the request's path as sent (percent-encoded, maybe with a query). Methods other
  // than GET and HEAD get 405; NUL or bad escapes get 400; a path with "." or ".." segments names
  // no page file (404).
  Response serve(std::string_view method, std::string_view path) const;

 private:
  struct Content {
    std::string document;  // index.html with the scripts inserted
    std::string channel;
    std::string bridge;
    std::map<std::string, std::string_view, std::less<>> files;
  };
  explicit PageServer(std::shared_ptr<const Content> content) : content_(std::move(content)) {}
  std::shared_ptr<const Content> content_;
};

// The path of a URI on `origin` (scheme and host, "http://tessaril.localhost"), query included
// ("/" for the bare origin), or nothing for a URI of any other origin (another scheme, host, port,
// or one with user information).
std::optional<std::string_view> pagePath(std::string_view origin, std::string_view uri);

// The reason phrase of a status the shell answers with ("Not Found"; "Error" for others).
std::string_view reasonPhrase(int status);

// Inserts `elements` as the first children of the document's head (implied head included).
std::string insertAtHeadStart(std::string_view document, std::string_view elements);

// "text/html; charset=utf-8" and the like, from the path's extension.
std::string_view contentTypeFor(std::string_view path);

}  // namespace tessaril::shell
