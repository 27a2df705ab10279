#include "app/release_rules.hpp"

#include <cstdio>
#include <limits>

namespace tessaril {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

Error invalid(const Error& cause) {
  return errorf("signature du manifest invalide: %w", cause);
}

// Digits only, nothing else; a number past the largest time reads as that time.
std::optional<std::int64_t> seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    value = value > (kLatest - digit) / 10 ? kLatest : value * 10 + digit;
  }
  return value;
}

// A tab, a line break or any other control character would change how the comment reads back.
bool holdsControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Result<TrustedComment> readTrustedComment(std::string_view comment) {
  TrustedComment out;
  bool seenTimestamp = false, seenExpires = false;
  auto unreadable = [](std::string_view field, std::string_view why) {
    return errorf("commentaire de confiance illisible: %s: %s", field, why);
  };
  for (std::size_t start = 0; start <= comment.size();) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view part = comment.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;  // not a field (minisign's "hashed")
    const std::string_view name = part.substr(0, colon), value = part.substr(colon + 1);
    if (name == "timestamp" || name == "expires") {
      bool& seen = name == "timestamp" ? seenTimestamp : seenExpires;
      if (seen) return unreadable(name, "deux fois");
      seen = true;
      const std::optional<std::int64_t> when = seconds(value);
      if (!when) return unreadable(name, "pas un nombre de secondes écrit en chiffres");
      (name == "timestamp" ? out.timestamp : out.expires) = when;
    } else if (name == "file" || name == "version") {
      std::optional<std::string>& field = name == "file" ? out.file : out.version;
      if (field) return unreadable(name, "deux fois");
      field = std::string(value);
    }
  }
  return out;
}

Result<std::string> writeTrustedComment(const TrustedComment& c) {
  std::string out;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!out.empty()) out += '\t';
    out.append(name).append(":").append(value);
  };
  for (auto [name, value] : {std::pair{"file", &c.file}, std::pair{"version", &c.version}}) {
    if (*value && holdsControl(**value))
      return errorf(
          "%s \"%s\" impossible à signer: une tabulation, un saut de ligne ou un caractère de "
          "contrôle changerait la lecture du commentaire de confiance",
          name == std::string_view("file") ? "le nom de fichier" : "la version", **value);
  }
  if (c.timestamp) add("timestamp", std::to_string(*c.timestamp));
  if (c.file) add("file", *c.file);
  if (c.version) add("version", *c.version);
  if (c.expires) add("expires", std::to_string(*c.expires));
  return out;
}

Result<TrustedComment> checkSignatureRules(const crypto::minisign::Signature& signature) {
  // A legacy signature covers the file itself, and its kind is not signed: an "ED" signature of
  // a manifest, relabelled "Ed", passes as a signature of the manifest's 64-byte hash.
  if (signature.algorithm != std::array<std::uint8_t, 2>{'E', 'D'})
    return invalid(Error("signature ancienne (non préhachée) refusée"));
  Result<TrustedComment> comment = readTrustedComment(signature.trustedComment);
  if (!comment) return invalid(comment.error());
  if (comment->file && *comment->file != kManifestFileName)
    return invalid(errorf("signée pour %s, pas pour manifest.json", *comment->file));
  return comment;
}

Status checkReleaseRules(const TrustedComment& c, std::string_view manifestVersion,
                         std::int64_t now, std::uint32_t maxAgeDays) {
  if (c.version && *c.version != manifestVersion)
    return invalid(
        errorf("signée pour la version %s, le manifest dit %s", *c.version, manifestVersion));
  // The clock is shown beside each date, so a computer set to the wrong day is plain to see.
  if (c.expires && now >= *c.expires)
    return errorf("manifest expiré le %s (date de cet ordinateur: %s)", utcDate(*c.expires),
                  utcDate(now));
  if (maxAgeDays == 0) return {};
  if (!c.timestamp) return invalid(Error("commentaire de confiance sans date"));
  const std::int64_t signedAt = *c.timestamp;
  if (signedAt < now - std::int64_t{maxAgeDays} * kDay)
    return errorf(
        "manifest expiré: signé le %s, plus de %d jours avant la date de cet ordinateur "
        "(%s)",
        utcDate(signedAt), maxAgeDays, utcDate(now));
  if (now <= kLatest - kDay && signedAt > now + kDay)
    return errorf("manifest daté du futur: signé le %s, après la date de cet ordinateur (%s)",
                  utcDate(signedAt), utcDate(now));
  return {};
}

std::string utcDate(std::int64_t t) {
  // Days since 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  std::int64_t days = t / kDay, rest = t % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest % 3600 / 60));
  return text;
}

}  // namespace tessaril
