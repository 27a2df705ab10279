// The response's header lines as libcurl hands them over: the status line, headers, obsolete
// folded lines; interim 1xx blocks are dropped and trailers ignored.
#include <algorithm>
#include <string>

#include "net/status_text.hpp"
#include "net/transfer.hpp"

namespace tessaril::net {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lx = (x >= 'A' && x <= 'Z') ? x - 'A' + 'a' : x;
    auto ly = (y >= 'A' && y <= 'Z') ? y - 'A' + 'a' : y;
    return lx == ly;
  });
}

size_t Response::Impl::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Impl*>(self);
  std::size_t len = size * n;
  if (t->headersDone) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new header block (after an interim 1xx one).
    t->headers.clear();
    auto sp = line.find(' ');
    t->protocol = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    t->status = 0;
    for (std::size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
      t->status = t->status * 10 + (rest[i] - '0');
    if (t->protocol == "HTTP/2" || t->protocol == "HTTP/3") {
      std::string_view reason = standardReason(t->status);
      t->statusText = std::to_string(t->status);
      if (!reason.empty()) {  // appended: `" " + std::string(...)` trips GCC 12's -Wrestrict
        t->statusText += ' ';
        t->statusText += reason;
      }
    } else {
      t->statusText = std::string(rest);
    }
  } else if (line.empty()) {
    if (t->status >= 100 && t->status < 200 && t->status != 101) {
      t->status = 0;
    } else if (t->status != 0) {
      t->headersDone = true;
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded continuation of the previous header.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    t->headers.back().second += " ";
    t->headers.back().second += line;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

std::string Response::Impl::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return v;
  return {};
}

}  // namespace tessaril::net
