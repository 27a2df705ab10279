#include "shell/page_server.hpp"

#include <algorithm>
#include <cctype>

namespace tessaril::shell {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

// Index just past the '>' that closes the tag opened at `at`, quotes respected.
std::size_t tagEnd(std::string_view s, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

std::string_view tagName(std::string_view s, std::size_t at) {
  std::size_t b = at + 1, e = b;
  while (e < s.size() && std::isalnum(static_cast<unsigned char>(s[e]))) ++e;
  return s.substr(b, e - b);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> pagePath(std::string_view origin, std::string_view uri) {
  // Web views hand URIs over in canonical form (lower-case scheme and host, default port
  // dropped), so an exact prefix is the origin test; anything that merely starts like it
  // ("http://tessaril.localhost.example/", "...localhost:8080/") has another character next.
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string_view("/");
  if (rest.front() != '/') return std::nullopt;
  // A fragment never reaches a server.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  return rest;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

std::string insertAtHeadStart(std::string_view doc, std::string_view elements) {
  auto insertAt = [&](std::size_t at) {
    std::string out;
    out.reserve(doc.size() + elements.size());
    out.append(doc.substr(0, at)).append(elements).append(doc.substr(at));
    return out;
  };
  // Walk what may precede the head (byte order mark, doctype, comments, the html start tag,
  // blanks). The first thing that is anything else means the head tag was left out: elements
  // put there still land first in the implied head.
  std::size_t i = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < doc.size()) {
    char c = doc[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
    } else if (c != '<') {
      return insertAt(i);
    } else if (doc.compare(i, 4, "<!--") == 0) {
      std::size_t end = doc.find("-->", i + 4);
      i = end == std::string_view::npos ? doc.size() : end + 3;
    } else if (startsWithNoCase(doc, i, "<!") || startsWithNoCase(doc, i, "<?")) {
      i = tagEnd(doc, i);
    } else {
      std::string_view name = tagName(doc, i);
      if (equalsNoCase(name, "html")) {
        i = tagEnd(doc, i);
      } else if (equalsNoCase(name, "head")) {
        return insertAt(tagEnd(doc, i));
      } else {
        return insertAt(i);
      }
    }
  }
  return insertAt(doc.size());
}

std::string_view contentTypeFor(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext;
  for (char c : path.substr(dot + 1)) ext += lower(c);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Result<PageServer> PageServer::create(FileTable files, std::string channelScript,
                                      std::string bridgeScript) {
  auto content = std::make_shared<Content>();
  for (const EmbeddedFile& f : files) {
    if (f.path == kScriptFolder || f.path.starts_with(std::string(kScriptFolder) + "/")) {
      return errorf("page file '%s' is in the folder of the bridge scripts", f.path);
    }
    content->files.emplace(std::string(f.path), f.data);
  }
  auto index = content->files.find("index.html");
  if (index == content->files.end()) return Error("the page files hold no index.html");
  std::string elements = "<script src=\"" + std::string(kChannelPath) +
                         "\"></script><script src=\"" + std::string(kBridgePath) + "\"></script>";
  content->document = insertAtHeadStart(index->second, elements);
  content->channel = std::move(channelScript);
  content->bridge = std::move(bridgeScript);
  return PageServer(std::move(content));
}

Response PageServer::serve(std::string_view method, std::string_view rawPath) const {
  if (method != "GET" && method != "HEAD") return {405, {}, {}};
  std::string_view encoded = rawPath.substr(0, rawPath.find_first_of("?#"));
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      int hi = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(encoded[i + 2]) : -1;
      if (lo < 0) return {400, {}, {}};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return {400, {}, {}};
    path += c;
  }
  if (!path.starts_with('/')) return {400, {}, {}};
  // A path that would climb out of the page folder (dot segments, with either separator since
  // the files may come from Windows) names no page file: the browser resolves dot segments
  // before asking, so only a crafted request carries one.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "." || segment == "..") return {404, {}, {}};
    start = end + 1;
  }
  const Content& c = *content_;
  if (path == "/" || path == "/index.html") {
    return {200, contentTypeFor(".html"), c.document, kPagePolicy};
  }
  if (path == kChannelPath) return {200, contentTypeFor(".js"), c.channel};
  if (path == kBridgePath) return {200, contentTypeFor(".js"), c.bridge};
  auto it = c.files.find(std::string_view(path).substr(1));
  if (it == c.files.end()) return {404, {}, {}};
  return {200, contentTypeFor(path), it->second};
}

}  // namespace tessaril::shell
