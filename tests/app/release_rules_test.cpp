// The trusted comment's reading and writing, and the rules a program with a key applies to a
// signed manifest, with the clock given as a value so that each boundary is exact.
#include "app/release_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/matchers.hpp"

namespace tessaril {
namespace {

namespace minisign = crypto::minisign;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

TEST(TrustedComment, ReadsTheFieldsThatMeanSomethingAndIgnoresTheRest) {
  struct Case {
    const char* comment;
    TrustedComment want;
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:manifest.json\tversion:1.4\texpires:1800000000",
       {1700000000, 1800000000, "manifest.json", "1.4"}},
      // minisign's own comment; "hashed" is not a field.
      {"timestamp:1700000000\tfile:other.json\thashed", {1700000000, {}, "other.json", {}}},
      {"", {}},
      {"version:3.1", {{}, {}, {}, "3.1"}},
      // Unknown fields, names in another case, a part without a colon: all ignored.
      {"Timestamp:x\tsize:12\tnote\t:odd\tversion:2", {{}, {}, {}, "2"}},
      // A value runs to the next tab, colons and blanks included, and may be empty.
      {"version:1:2 beta \tfile:", {{}, {}, "", "1:2 beta "}},
      {"timestamp:0001700000000\t", {1700000000, {}, {}, {}}},
      // Past the largest time: the largest time, which is never old and always in the future.
      {"expires:99999999999999999999999", {{}, kLatest, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Result<TrustedComment> got = readTrustedComment(c.comment);
    ASSERT_THAT(got, test::IsOk());
    EXPECT_EQ(got->timestamp, c.want.timestamp);
    EXPECT_EQ(got->expires, c.want.expires);
    EXPECT_EQ(got->file, c.want.file);
    EXPECT_EQ(got->version, c.want.version);
  }
}

TEST(TrustedComment, IsUnreadableWithARepeatedFieldOrATimeNotInDigits) {
  const std::string twice = "deux fois";
  const std::string digits = "pas un nombre de secondes écrit en chiffres";
  const std::pair<const char*, std::string> cases[] = {
      {"timestamp:1\ttimestamp:2", "timestamp: " + twice},
      {"expires:5\tfile:manifest.json\texpires:5", "expires: " + twice},
      {"file:manifest.json\tfile:manifest.json", "file: " + twice},
      {"version:\tversion:", "version: " + twice},
      {"timestamp:", "timestamp: " + digits},
      {"timestamp:1700000000 ", "timestamp: " + digits},
      {"timestamp: 1700000000", "timestamp: " + digits},
      {"timestamp:1700000000s", "timestamp: " + digits},
      {"timestamp:+5", "timestamp: " + digits},
      {"expires:-5", "expires: " + digits},
      {"expires:1.5", "expires: " + digits},
  };
  for (const auto& [comment, why] : cases) {
    SCOPED_TRACE(comment);
    Result<TrustedComment> got = readTrustedComment(comment);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "commentaire de confiance illisible: " + why);
  }
}

TEST(TrustedComment, WritesWhatReadsBackAndRefusesWhatWouldNot) {
  const TrustedComment full{1700000000, 1702592000, "manifest.json", "1.4 (été)"};
  Result<std::string> text = writeTrustedComment(full);
  ASSERT_THAT(text, test::IsOk());
  EXPECT_EQ(*text,
            "timestamp:1700000000\tfile:manifest.json\tversion:1.4 (été)\texpires:1702592000");
  Result<TrustedComment> back = readTrustedComment(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, full.version);
  EXPECT_EQ(back->expires, full.expires);
  EXPECT_EQ(*writeTrustedComment({1, {}, {}, "2"}), "timestamp:1\tversion:2");

  for (const char* version : {"1\t2", "1\n2", "1\r", "\x01", "1\x7f"}) {
    SCOPED_TRACE(version);
    Result<std::string> refused = writeTrustedComment({1, {}, "manifest.json", version});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "la version \"" + std::string(version) +
                  "\" impossible à signer: une tabulation, un saut de ligne ou un caractère de "
                  "contrôle changerait la lecture du commentaire de confiance");
  }
  Result<std::string> badName = writeTrustedComment({1, {}, "mani\tfest.json", "1"});
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().text().rfind("le nom de fichier \"mani\tfest.json\"", 0), 0u);
}

// Taken when `refusal` is empty, else refused with exactly that text.
template <class Verdict>
void expectVerdict(const Verdict& got, const std::string& refusal) {
  if (refusal.empty()) {
    EXPECT_TRUE(got) << got.error().text();
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), refusal);
  }
}

minisign::Signature signatureWith(const char* algorithm, std::string comment) {
  minisign::Signature s;
  s.algorithm = {std::uint8_t(algorithm[0]), std::uint8_t(algorithm[1])};
  s.trustedComment = std::move(comment);
  return s;
}

TEST(SignatureRules, RefuseLegacySignaturesUnreadableCommentsAndOtherFiles) {
  const std::string invalid = "signature du manifest invalide: ";
  const std::string legacy = invalid + "signature ancienne (non préhachée) refusée";
  struct Case {
    const char* algorithm;
    const char* comment;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"ED", "timestamp:1\tfile:manifest.json\tversion:1", ""},
      {"ED", "", ""},
      {"ED", "timestamp:1\thashed", ""},
      {"Ed", "timestamp:1\tfile:manifest.json\tversion:1", legacy},
      // The first refusal wins: the legacy kind before the unreadable comment.
      {"Ed", "timestamp:1\ttimestamp:1", legacy},
      {"ED", "timestamp:1\ttimestamp:1\tfile:other.json",
       invalid + "commentaire de confiance illisible: timestamp: deux fois"},
      {"ED", "timestamp:1\tfile:other.json\thashed",
       invalid + "signée pour other.json, pas pour manifest.json"},
      {"ED", "file:", invalid + "signée pour , pas pour manifest.json"},
      {"ED", "file:manifest.json ", invalid + "signée pour manifest.json , pas pour manifest.json"},
      {"ED", "file:Manifest.json", invalid + "signée pour Manifest.json, pas pour manifest.json"},
      {"ED", "file:releases/manifest.json",
       invalid + "signée pour releases/manifest.json, pas pour manifest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " " + c.comment);
    expectVerdict(checkSignatureRules(signatureWith(c.algorithm, c.comment)), c.refusal);
  }
}

TEST(ReleaseRules, JudgeVersionExpiryAndAgeAtTheirExactBoundaries) {
  const std::int64_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
  const std::string clock = "(date de cet ordinateur: 2023-11-14 22:13 UTC)";
  const std::string invalid = "signature du manifest invalide: ";
  struct Case {
    const char* name;
    TrustedComment comment;
    std::uint32_t maxAgeDays;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"nothing asked", {}, 0, ""},
      {"same version", {{}, {}, {}, "1.4"}, 0, ""},
      {"another version",
       {{}, {}, {}, "1.3"},
       0,
       invalid + "signée pour la version 1.3, le manifest dit 1.4"},
      {"a version with a trailing blank",
       {{}, {}, {}, "1.4 "},
       0,
       invalid + "signée pour la version 1.4 , le manifest dit 1.4"},
      {"the version before the expiry",
       {{}, now - 10, {}, "1.3"},
       7,
       invalid + "signée pour la version 1.3, le manifest dit 1.4"},
      {"expires in a second", {{}, now + 1, {}, {}}, 0, ""},
      {"expires now", {{}, now, {}, {}}, 0, "manifest expiré le 2023-11-14 22:13 UTC " + clock},
      {"expired long ago", {{}, 0, {}, {}}, 0, "manifest expiré le 1970-01-01 00:00 UTC " + clock},
      {"the expiry before the age",
       {now - 30 * kDay, now - kDay, {}, {}},
       7,
       "manifest expiré le 2023-11-13 22:13 UTC " + clock},
      {"no maximum age, no timestamp", {{}, {}, "manifest.json", "1.4"}, 0, ""},
      {"a maximum age and no timestamp",
       {{}, now + kDay, {}, {}},
       7,
       invalid + "commentaire de confiance sans date"},
      {"exactly the maximum age", {now - 7 * kDay, {}, {}, {}}, 7, ""},
      {"a second older",
       {now - 7 * kDay - 1, {}, {}, {}},
       7,
       "manifest expiré: signé le 2023-11-07 22:13 UTC, plus de 7 jours avant la date de cet "
       "ordinateur (2023-11-14 22:13 UTC)"},
      {"signed at 1970, ten years allowed",
       {0, {}, {}, {}},
       3650,
       "manifest expiré: signé le 1970-01-01 00:00 UTC, plus de 3650 jours avant la date de cet "
       "ordinateur (2023-11-14 22:13 UTC)"},
      {"a day ahead", {now + kDay, {}, {}, {}}, 7, ""},
      {"a day and a second ahead",
       {now + kDay + 1, {}, {}, {}},
       7,
       "manifest daté du futur: signé le 2023-11-15 22:13 UTC, après la date de cet ordinateur "
       "(2023-11-14 22:13 UTC)"},
      {"ahead without a maximum age", {now + 365 * kDay, {}, {}, {}}, 0, ""},
      {"the largest time",
       {kLatest, kLatest, {}, {}},
       1,
       "manifest daté du futur: signé le 292277026596-12-04 15:30 UTC, après la date de cet "
       "ordinateur (2023-11-14 22:13 UTC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectVerdict(checkReleaseRules(c.comment, "1.4", now, c.maxAgeDays), c.refusal);
  }
}

TEST(ReleaseRules, WriteDatesInUtcToTheMinute) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00 UTC"},          {59, "1970-01-01 00:00 UTC"},
      {1700000039, "2023-11-14 22:13 UTC"}, {951782400, "2000-02-29 00:00 UTC"},
      {4107542399, "2100-02-28 23:59 UTC"}, {-1, "1969-12-31 23:59 UTC"},
  };
  for (const auto& [t, text] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(utcDate(t), text);
  }
}

}  // namespace
}  // namespace tessaril
