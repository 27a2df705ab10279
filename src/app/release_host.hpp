// The one rule for a release host, "host[:port]": `tessaril-publish brand` refuses what it
// refuses, the program treats a settings area whose host it refuses as having no host, and the
// build checks TESSARIL_RELEASE_HOST with it at compile time (default_config.cpp), so the three
// never disagree. It is constexpr for that last use.
//
// Accepted: a DNS name, a dotted-quad IPv4 address or an IPv6 address in brackets, each exactly
// as libcurl will request it. So a name whose last label is a number (decimal, or 0x
// hexadecimal: libcurl and the URL standard read "0x7f000001", "127.1" or "12.012.0X1" as IPv4
// addresses, a leading 0 as octal) must be a dotted quad of decimal numbers without leading
// zeros, and an IPv6 address must be written in its shortest form (libcurl rewrites a longer
// one).
#pragma once

#include <cstddef>
#include <string_view>

#include "app/release_settings.hpp"
#include "net/ip_literal.hpp"

namespace tessaril::settings {

enum class HostProblem {
  None,
  Empty,
  Scheme,
  BlankOrControl,
  NonAscii,
  Path,
  UserInfo,
  TooLong,
  MissingBracket,
  TextAfterIpv6,
  EmptyPort,
  BadIpv6,
  LongIpv6,
  Ipv6WithoutBrackets,
  EmptyName,
  LongName,
  BadLabelLength,
  LabelHyphen,
  BadCharacter,
  NumericName,
  BadPort,
};

namespace detail {

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isHexDigit(char c) {
  return net::detail::hexValue(c) >= 0;
}
constexpr bool isAlnum(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A label that libcurl (strtoul with base 0) or the URL standard's IPv4 parser reads as a
// number: decimal digits (octal with a leading 0, which the URL standard also refuses as
// "09"), or 0x followed by hexadecimal digits ("0x" alone is 0 to the URL standard).
constexpr bool numberLabel(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2)) {
      if (!isHexDigit(c)) return false;
    }
    return true;
  }
  if (label.empty()) return false;
  for (char c : label) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The length of the shortest text of an IPv6 address: no leading zeros, and the longest run of
// zero groups (the first of equal ones), even a single one, written "::". Every system's
// inet_ntop writes at least that many characters, and libcurl rewrites an address only into a
// shorter text, so a text of this length is requested as it is written.
constexpr std::size_t shortestIpv6Length(const net::IpBytes& bytes) {
  unsigned groups[8] = {};
  for (int i = 0; i < 8; ++i) groups[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  int runAt = -1, runLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > runLength) {
      runAt = i;
      runLength = end - i;
    }
    i = end;
  }
  auto digits = [](unsigned g) -> std::size_t {
    return g >= 0x1000 ? 4 : g >= 0x100 ? 3 : g >= 0x10 ? 2 : 1;
  };
  std::size_t length = 0;
  int written = 0;  // groups written on the current side of "::"
  for (int i = 0; i < 8; ++i) {
    if (i == runAt) {
      length += 2;
      i += runLength - 1;
      written = 0;
      continue;
    }
    length += digits(groups[i]) + (written > 0 ? 1 : 0);
    ++written;
  }
  return length;
}

}  // namespace detail

constexpr HostProblem releaseHostProblem(std::string_view host) {
  using namespace detail;
  if (host.empty()) return HostProblem::Empty;
  if (host.find("://") != std::string_view::npos) return HostProblem::Scheme;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return HostProblem::BlankOrControl;
    if (u >= 0x80) return HostProblem::NonAscii;
  }
  if (host.find_first_of("/?#\\") != std::string_view::npos) return HostProblem::Path;
  if (host.find('@') != std::string_view::npos) return HostProblem::UserInfo;
  if (host.size() >= kHostField) return HostProblem::TooLong;

  std::string_view name = host, port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return HostProblem::MissingBracket;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return HostProblem::TextAfterIpv6;
    if (rest == ":") return HostProblem::EmptyPort;
    if (!rest.empty()) port = rest.substr(1);
    const auto address = net::parseIpv6(name);
    if (!address) return HostProblem::BadIpv6;
    if (name.size() > shortestIpv6Length(*address)) return HostProblem::LongIpv6;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      if (host.find(':', colon + 1) != std::string_view::npos)
        return HostProblem::Ipv6WithoutBrackets;
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return HostProblem::EmptyPort;
    }
    if (!net::parseIpv4(name)) {
      if (name.empty()) return HostProblem::EmptyName;
      if (name.size() > 253) return HostProblem::LongName;
      std::string_view last;
      for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63) return HostProblem::BadLabelLength;
        if (label.front() == '-' || label.back() == '-') return HostProblem::LabelHyphen;
        for (char c : label) {
          if (!isAlnum(c) && c != '-') return HostProblem::BadCharacter;
        }
        last = label;
        start = end + 1;
      }
      if (numberLabel(last)) return HostProblem::NumericName;
    }
  }
  if (!port.empty()) {
    if (port.size() > 5) return HostProblem::BadPort;
    unsigned long value = 0;
    for (char c : port) {
      if (!isDigit(c)) return HostProblem::BadPort;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535) return HostProblem::BadPort;
  }
  return HostProblem::None;
}

// Why, in French, for the admin ("" for None).
constexpr std::string_view hostProblemText(HostProblem problem) {
  switch (problem) {
    case HostProblem::None: return "";
    case HostProblem::Empty: return "vide";
    case HostProblem::Scheme:
      return "écrivez l'hôte seul, sans schéma (https:// est toujours sous-entendu)";
    case HostProblem::BlankOrControl: return "espace ou caractère de contrôle";
    case HostProblem::NonAscii: return "caractère non ASCII: écrivez le nom en punycode (xn--...)";
    case HostProblem::Path:
      return "écrivez l'hôte seul, sans chemin: l'adresse est toujours "
             "https://<hôte>/releases/manifest.json";
    case HostProblem::UserInfo: return "pas de nom d'utilisateur dans l'hôte";
    case HostProblem::TooLong: return "trop long";
    case HostProblem::MissingBracket: return "crochet fermant manquant";
    case HostProblem::TextAfterIpv6: return "texte après l'adresse IPv6";
    case HostProblem::EmptyPort: return "port vide";
    case HostProblem::BadIpv6: return "adresse IPv6 invalide";
    case HostProblem::LongIpv6:
      return "adresse IPv6 à écrire sous sa forme la plus courte (sans zéros en tête, la plus "
             "longue suite de groupes nuls écrite ::)";
    case HostProblem::Ipv6WithoutBrackets:
      return "adresse IPv6 sans crochets: écrivez-la entre [ et ]";
    case HostProblem::EmptyName: return "nom vide";
    case HostProblem::LongName: return "nom de plus de 253 caractères";
    case HostProblem::BadLabelLength:
      return "nom DNS invalide (étiquette vide ou de plus de 63 caractères)";
    case HostProblem::LabelHyphen:
      return "nom DNS invalide (étiquette qui commence ou finit par -)";
    case HostProblem::BadCharacter: return "nom DNS invalide (caractère interdit)";
    case HostProblem::NumericName:
      return "ni une adresse IPv4 valide ni un nom DNS: une adresse IPv4 s'écrit en quatre "
             "nombres décimaux de 0 à 255 sans zéro en tête (192.0.2.7), et un nom ne finit pas "
             "par un nombre";
    case HostProblem::BadPort: return "port hors de 1-65535";
  }
  return "";
}

}  // namespace tessaril::settings
