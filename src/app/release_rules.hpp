// What a signed manifest's trusted comment says about the release, and the rules a program that
// carries a public key applies to it once the signature has verified: the signature's kind, the
// comment's fields, the file and version it names, and its age against the computer's clock. The
// publishing tool writes the comment through the same code, so both sides read it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/manifest.hpp"
#include "base/result.hpp"
#include "crypto/minisign.hpp"

namespace tessaril {

// The one name a program fetches its manifest under, and so the only `file:` it accepts.
inline constexpr std::string_view kManifestFileName = "manifest.json";
// The range of a maximum age or of a validity, in days.
inline constexpr std::uint32_t kMaxDays = 3650;

// The fields of a trusted comment that mean something here; each absent unless written once.
// Times are Unix seconds; a number too large for them reads as the largest time.
struct TrustedComment {
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> expires;
  std::optional<std::string> file;
  std::optional<std::string> version;
};

// Splits the comment at tabs; a part "name:value" is a field, anything else is ignored, and so
// are unknown fields. Values are taken exactly as written, blanks included. Errors: "commentaire
// de confiance illisible: <field>: ..." when timestamp, expires, file or version appears twice or
// when timestamp or expires is not written with digits only.
Result<TrustedComment> readTrustedComment(std::string_view comment);

// The comment the publishing tool signs: "timestamp:<t>\tfile:<f>\tversion:<v>" and, when set,
// "\texpires:<e>", absent fields left out. Refuses a file name or version that would not read
// back as written: a tab, a line break or another control character.
Result<std::string> writeTrustedComment(const TrustedComment& comment);

// The rules that need the signature alone, in order: a prehashed ("ED") signature, a readable
// comment, and `file:`, when present, the manifest's own name. Returns the comment. Errors are
// the run's whole texts ("signature du manifest invalide: ...").
Result<TrustedComment> checkSignatureRules(const crypto::minisign::Signature& signature);

// The rules that need the decoded manifest and the clock, in order: `version:` equal to the
// manifest's, then `expires:` after `now`, then, with a maximum age (days; 0 for none), a
// `timestamp:` that is present, no older than the maximum age and at most one day ahead of `now`.
Status checkReleaseRules(const TrustedComment& comment, std::string_view manifestVersion,
                         std::int64_t now, std::uint32_t maxAgeDays);

// "YYYY-MM-DD HH:MM UTC", the way every date of these rules is shown.
std::string utcDate(std::int64_t unixSeconds);

}  // namespace tessaril
