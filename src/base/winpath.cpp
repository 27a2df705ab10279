#include "base/winpath.hpp"

#include <algorithm>
#include <cstddef>

#include "base/utf8.hpp"

namespace tessaril::winpath {

namespace {

constexpr bool isSep(char c) {
  return c == '\\' || c == '/';
}

constexpr char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `s` begins with `prefix`, ignoring letter case and which separator is used, and the
// prefix ends at a separator or at the end of `s` ("\\.\UNC" matches "//./unc/h" but not
// "\\.\UNCX").
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSep(prefix[i])) {
      if (!isSep(s[i])) return false;
    } else if (upper(prefix[i]) != upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSep(s[prefix.size()]);
}

// Length of a host-and-share volume whose host starts at `hostStart`: up to the separator after
// the share's name, or the whole path.
std::size_t uncLen(std::string_view path, std::size_t hostStart) {
  int seen = 0;
  for (std::size_t i = hostStart; i < path.size(); ++i) {
    if (isSep(path[i]) && ++seen == 2) return i;
  }
  return path.size();
}

// Length of a drive name: the first character and a colon ("C:", "é:"), or 0. Windows itself
// does not insist on a letter, so neither do we. A character is a code point of well-formed
// UTF-8; a byte that begins no such sequence is a character of its own, so "\xE9:" (é in
// Latin-1) is still a drive, as is a stray lead byte followed by a colon.
std::size_t driveLen(std::string_view path) {
  const std::size_t first = std::max<std::size_t>(utf8::validPrefix(path), 1);
  return path.size() > first && path[first] == ':' ? first + 1 : 0;
}

std::size_t volumeNameLen(std::string_view path) {
  if (const std::size_t drive = driveLen(path)) return drive;
  if (path.empty() || !isSep(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLen(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    // A device path: the prefix and the element after it, e.g. "\\?\C:" of "\\?\C:\x".
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isSep(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSep(path[1])) return uncLen(path, 2);
  return 0;
}

std::string backslashed(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

std::string_view volumeName(std::string_view path) {
  return path.substr(0, volumeNameLen(path));
}

std::string clean(std::string_view path) {
  const std::size_t volLen = volumeNameLen(path);
  std::string result = backslashed(path.substr(0, volLen));
  const std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // "\\host" and "\\.\COM1" stand alone; "C:" becomes the drive's current folder "C:.".
    if (volLen >= 2 && isSep(path[0]) && isSep(path[1])) return result;
    return result + ".";
  }

  const std::size_t n = rest.size();
  const bool rooted = isSep(rest[0]);
  std::string out;
  out.reserve(n + 2);
  // Whether some written character differs from the input's at the same place. Only such a
  // rewrite can turn a harmless input into text that reads as a drive or a "\??\" device path.
  bool rewritten = false;
  auto put = [&](char c) {
    if (out.size() >= n || rest[out.size()] != c) rewritten = true;
    out.push_back(c);
  };

  std::size_t r = 0;
  // ".." may not back up past this point: the root, or the ".." elements piled at the front.
  std::size_t floor = 0;
  if (rooted) {
    put('\\');
    r = floor = 1;
  }
  while (r < n) {
    if (isSep(rest[r])) {
      ++r;
      continue;
    }
    std::size_t end = r;
    while (end < n && !isSep(rest[end])) ++end;
    const std::string_view element = rest.substr(r, end - r);
    r = end;
    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) put('\\');
        put('.');
        put('.');
        floor = out.size();
      }
      continue;
    }
    if (out.size() != (rooted ? 1u : 0u)) put('\\');
    for (char c : element) put(c);
  }
  if (out.empty()) put('.');

  if (volLen == 0 && rewritten) {
    if (out[0] != '\\') {
      // "a/../c:x" must not come out as the drive-relative "c:x".
      const std::string_view first = std::string_view(out).substr(0, out.find('\\'));
      if (first.find(':') != std::string_view::npos) out.insert(0, ".\\");
    } else if (out.size() >= 3 && out[1] == '?' && out[2] == '?') {
      // "\a\..\??\c:\x" must not come out as the device path "\??\c:\x".
      out.insert(0, "\\.");
    }
  }
  return result + out;
}

bool isAbs(std::string_view path) {
  const std::size_t volLen = volumeNameLen(path);
  if (volLen == 0) return false;
  if (isSep(path[0]) && isSep(path[1])) return true;
  return path.size() > volLen && isSep(path[volLen]);
}

std::string join(std::span<const std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) {
      const char last = joined.back();
      if (isSep(last)) {
        // Keeps "\" + "\\host" from becoming a share path.
        while (!part.empty() && isSep(part.front())) part.remove_prefix(1);
      } else if (last != ':') {
        joined.push_back('\\');
      }
    }
    joined.append(part);
  }
  return clean(joined);
}

std::string join(std::initializer_list<std::string_view> parts) {
  return join(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string dir(std::string_view path) {
  const std::size_t volLen = volumeNameLen(path);
  std::size_t end = path.size();
  while (end > volLen && !isSep(path[end - 1])) --end;
  std::string parent = clean(path.substr(volLen, end - volLen));
  std::string vol = backslashed(path.substr(0, volLen));
  // A share or device alone is its own parent, without the "." that "C:." needs.
  if (parent == "." && volLen > 2 && driveLen(path) == 0) return vol;
  return vol + parent;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLen(path));
  std::size_t start = path.size();
  while (start > 0 && !isSep(path[start - 1])) --start;
  path.remove_prefix(start);
  if (path.empty()) return "\\";
  return std::string(path);
}

bool isReservedName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up(stem);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" ||
      up == "CONOUT$") {
    return true;
  }
  if (up.size() >= 4 && (up.starts_with("COM") || up.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(up).substr(3);
    // COM0..9, LPT0..9, and the superscript digits ¹ ² ³ that Windows also takes.
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace tessaril::winpath
