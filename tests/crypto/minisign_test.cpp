// Signed releases at the byte level: BLAKE2b and base64 against known values, minisign's key and
// signature formats read from files minisign itself wrote, and every way a signature is refused.
#include "crypto/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "support/matchers.hpp"

namespace tessaril::crypto {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(std::span<const std::uint8_t> b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string counting(std::size_t n, std::size_t modulus) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(i % modulus);
  return out;
}

TEST(Blake2b, KnownDigestsAcrossBlockEdges) {
  struct Case {
    std::string data;
    std::size_t length;
    const char* want;
  };
  const Case cases[] = {
      {"", 32, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {"abc", 32, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      // exactly one block: it must be compressed as the last one
      {counting(128, 256), 32, "c3582f71ebb2be66fa5dd750f80baae97554f3b015663c8be377cfcb2488c1d1"},
      {counting(129, 256), 64,
       "f59711d44a031d5f97a9413c065d1e614c417ede998590325f49bad2fd444d3e4418be19aec4e11449ac1a57"
       "207898bc57d76a1bcf3566292c20c683a5c4648f"},
      {counting(300, 251), 16, "a021a719dabbbce707bec49e7a6c9865"},
  };
  for (const Case& c : cases) {
    const std::span<const std::uint8_t> one[] = {bytes(c.data)};
    EXPECT_EQ(hex(blake2b(c.length, one)), c.want) << c.data.size() << " bytes";
    // The same bytes in uneven pieces.
    const std::string_view d = c.data;
    const std::span<const std::uint8_t> pieces[] = {bytes(d.substr(0, d.size() / 3)),
                                                    bytes(d.substr(d.size() / 3))};
    EXPECT_EQ(hex(blake2b(c.length, pieces)), c.want) << c.data.size() << " bytes in pieces";
  }
  // The 64-byte form is OpenSSL's, used for whole files; both must agree.
  const std::string big = counting(100000, 253);
  const std::span<const std::uint8_t> whole[] = {bytes(big)};
  EXPECT_EQ(hex(blake2b(64, whole)), hex(blake2b512(bytes(big))));
}

TEST(Base64, RoundTripsAndRefusesAnythingLoose) {
  for (const std::string& s :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"),
        std::string("\0\xff\x10", 3)}) {
    auto back = base64Decode(base64Encode(bytes(s)));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_EQ(base64Encode(bytes("Ed")), "RWQ=");
  for (const char* bad : {"RWQ", "RW Q", "RWQ=\n", "R=Q=", "RW*=", "====", "RWQ==="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

// Written by minisign 0.11: `minisign -G -W`, then `minisign -S -t "timestamp:1 version:x"` of
// the six bytes "hello\n", and `minisign -S -l -t legacy` of "legacy data".
constexpr std::string_view kPeerPublic =
    "untrusted comment: minisign public key B4083174D23D260D\n"
    "RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB\n";
constexpr std::string_view kPeerSecret =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADSY90nQxCLQKr8esjX"
    "CbuqHYGMWjsMAyOaFkefM2GUt7d25M2NSdyoJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMBAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
constexpr std::string_view kPeerSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQNJj3SdDEItIlkh6iqzpKGmNRkB0L3lKcbbLaswtS6NaNVpamTfGcBQBIJtB6RoZan0UXtmHqElGIXiteue4tz5bVKRP"
    "zNbAI=\n"
    "trusted comment: timestamp:1 version:x\n"
    "AWzOYX4VwfBEtkvDKhmr8j5lsPb2KzmSDpqsnx9VklP5jpvphb4BVm/ufyWsg+TQceN5U5HoBQHZguzsojQlDg==\n";
constexpr std::string_view kPeerLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWQNJj3SdDEItGfF2bWPTvlboWNe+MzYmtJ5IN8dAk5soo8y0emxVdv2D+ofd5sGcccTr/CiLdM/GQB9w+FPQc7g5ZpbO7"
    "wxtQA=\n"
    "trusted comment: legacy\n"
    "SvD0g4bFnRSU6zK8G6Tp30DrYwySagdyOYZ4IabRqt4igCc5tNsttgrPCTYymDg+OsuaKLE56Gm8G8CNLzjsDw==\n";

TEST(Minisign, ReadsWhatMinisignWrote) {
  auto pub = minisign::parsePublicKey(kPeerPublic);
  ASSERT_THAT(pub, test::IsOk());
  EXPECT_EQ(minisign::keyIdText(pub->id), "B4083174D23D260D");
  // The base64 line alone is the same key.
  EXPECT_EQ(*minisign::parsePublicKey("RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB"),
            *pub);

  auto sig = minisign::parseSignature(kPeerSignature);
  ASSERT_THAT(sig, test::IsOk());
  EXPECT_EQ(sig->trustedComment, "timestamp:1 version:x");
  EXPECT_TRUE(minisign::verify(*pub, bytes("hello\n"), *sig));
  auto legacy = minisign::parseSignature(kPeerLegacySignature);
  ASSERT_THAT(legacy, test::IsOk());
  EXPECT_TRUE(minisign::verify(*pub, bytes("legacy data"), *legacy));

  // Its unencrypted secret key (no checksum: minisign leaves zeros there) signs for that key.
  auto sec = minisign::parseSecretKey(kPeerSecret, "");
  ASSERT_THAT(sec, test::IsOk());
  EXPECT_EQ(sec->publicPart(), *pub);
  auto text = minisign::sign(*sec, bytes("hello\n"), "ours");
  ASSERT_TRUE(text);
  EXPECT_TRUE(minisign::verify(*pub, bytes("hello\n"), *minisign::parseSignature(*text)));
}

TEST(Minisign, RefusesBadSignatures) {
  auto pub = *minisign::parsePublicKey(kPeerPublic);
  auto other = *minisign::generateKey();
  const std::string manifest = "{\"version\":\"1\"}\n";
  const std::string good = *minisign::sign(*minisign::parseSecretKey(kPeerSecret, ""),
                                           bytes(manifest), "timestamp:2\tversion:1");
  auto lineOf = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return std::pair{at, good.find('\n', at)};
  };
  auto withLine = [&](int n, const std::string& line) {
    auto [from, to] = lineOf(n);
    return good.substr(0, from) + line + good.substr(to);
  };
  auto sigLine = [&](std::string_view algorithm) {
    auto decoded = *base64Decode(good.substr(lineOf(1).first, lineOf(1).second - lineOf(1).first));
    decoded[0] = static_cast<std::uint8_t>(algorithm[0]);
    decoded[1] = static_cast<std::uint8_t>(algorithm[1]);
    return base64Encode(decoded);
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string want;  // the error's text
  };
  const Case cases[] = {
      {"manifest byte changed", good, "{\"version\":\"2\"}\n", "ne correspond pas au contenu"},
      {"trusted comment changed", withLine(2, "trusted comment: timestamp:2\tversion:9"), manifest,
       "commentaire de confiance altéré"},
      {"other key", *minisign::sign(other, bytes(manifest), "x"), manifest,
       "faite avec une autre clé (" + minisign::keyIdText(other.id) +
           " au lieu de B4083174D23D260D)"},
      {"empty", "", manifest, "mal formée: fichier vide"},
      {"1 MiB", std::string(1 << 20, 'A'), manifest,
       "mal formée: plus de 16384 octets, bien plus qu'une signature"},
      {"truncated", good.substr(0, good.size() / 2), manifest,
       "mal formée: moins de quatre lignes"},
      {"bad base64", withLine(1, "RUQ*not*base64*"), manifest, "mal formée: base64 invalide"},
      {"short signature line", withLine(1, "RUQNJj3SdDEItIlk"), manifest,
       "mal formée: signature de 12 octets au lieu de 74"},
      {"unknown algorithm", withLine(1, sigLine("XY")), manifest,
       "mal formée: algorithme inconnu XY"},
      {"no trusted comment", withLine(2, "comment: x"), manifest,
       "mal formée: la troisième ligne n'est pas « trusted comment: ... »"},
      {"garbage", "<html><body>Not Found</body></html>\n\n\n\n", manifest,
       "mal formée: la première ligne n'est pas « untrusted comment: ... »"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = minisign::parseSignature(c.signature);
    Status verdict = sig ? minisign::verify(pub, bytes(c.data), *sig) : Status(sig.error());
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().text(), c.want);
  }
  auto ok = minisign::parseSignature(good);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(minisign::verify(pub, bytes(manifest), *ok));
}

// minisign reads the comment line into 8192 bytes, its prefix and line break included: a longer
// comment would be signed here and refused by `minisign -V`.
TEST(Minisign, SignsNoCommentLongerThanMinisignVerifies) {
  const auto key = *minisign::generateKey();
  Result<std::string> longest = minisign::sign(key, bytes("m"), std::string(8173, 'c'));
  ASSERT_THAT(longest, test::IsOk());
  auto read = minisign::parseSignature(*longest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->trustedComment.size(), 8173u);
  EXPECT_TRUE(minisign::verify(key.publicPart(), bytes("m"), *read));
  Result<std::string> refused = minisign::sign(key, bytes("m"), std::string(8174, 'c'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "commentaire de confiance trop long: 8174 octets, minisign n'en vérifie que 8173");
}

TEST(Minisign, SecretKeysRoundTripWithAndWithoutPassword) {
  auto key = *minisign::generateKey();
  // Cheap limits that take each of libsodium's two ways from limits to scrypt's N, r and p.
  for (minisign::KdfLimits limits :
       {minisign::KdfLimits{32768, 16u << 20}, minisign::KdfLimits{1u << 20, 16u << 20}}) {
    auto file = minisign::secretKeyFile(key, std::string("mot de passe é"), limits);
    ASSERT_THAT(file, test::IsOk());
    EXPECT_EQ(file->find(hex(key.seed)), std::string::npos);
    EXPECT_TRUE(*minisign::secretKeyIsEncrypted(*file));
    auto back = minisign::parseSecretKey(*file, "mot de passe é");
    ASSERT_THAT(back, test::IsOk());
    EXPECT_EQ(back->seed, key.seed);
    EXPECT_EQ(back->publicPart(), key.publicPart());
    auto wrong = minisign::parseSecretKey(*file, "mot de passe e");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "mot de passe incorrect pour cette clé");
  }
  auto clear = minisign::secretKeyFile(key, std::nullopt);
  ASSERT_TRUE(clear);
  EXPECT_FALSE(*minisign::secretKeyIsEncrypted(*clear));
  EXPECT_EQ(minisign::parseSecretKey(*clear, "ignored")->seed, key.seed);
}

TEST(Minisign, RefusesKeysOfAnotherKind) {
  const std::string secretLine = std::string(kPeerSecret.substr(kPeerSecret.find('\n') + 1));
  struct Case {
    std::string text;
    std::string want;
  };
  const Case publicCases[] = {
      {"", "clé publique illisible: vide"},
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n",
       "clé publique illisible: fichier PEM, pas une clé minisign"},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI user@host",
       "clé publique illisible: base64 invalide"},
      {secretLine, "clé publique illisible: c'est une clé secrète; donnez la clé publique (.pub)"},
      {"RWQNJj3SdDEItIJK", "clé publique illisible: 12 octets au lieu de 42"},
      {base64Encode(std::vector<std::uint8_t>(42, 'Z')),
       "clé publique illisible: algorithme inconnu ZZ"},
  };
  for (const Case& c : publicCases) {
    auto key = minisign::parsePublicKey(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().text(), c.want);
  }
  const Case secretCases[] = {
      {std::string(kPeerPublic),
       "clé secrète illisible: c'est une clé publique; donnez la clé secrète"},
      {"untrusted comment: x\nnot base64\n", "clé secrète illisible: base64 invalide"},
      {"just text", "clé secrète illisible: pas un fichier de clé secrète minisign"},
  };
  for (const Case& c : secretCases) {
    auto key = minisign::parseSecretKey(c.text, "");
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().text(), c.want);
  }
}

}  // namespace
}  // namespace tessaril::crypto
