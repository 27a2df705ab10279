#include "crypto/hash.hpp"

#include <gtest/gtest.h>

namespace tessaril::crypto {
namespace {

TEST(Hash, KnownDigestsInPiecesAndAfresh) {
  // Published test vectors of "abc".
  const std::pair<HashKind, std::string> cases[] = {
      {HashKind::Md5, "900150983cd24fb0d6963f7d28e17f72"},
      {HashKind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashKind::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "e"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& [kind, expected] : cases) {
    Hasher h(kind);
    h.update(std::as_bytes(std::span("a", 1)));
    h.update({});
    h.update(std::as_bytes(std::span("bc", 2)));
    EXPECT_EQ(h.finishText(), expected) << hashName(kind);
    EXPECT_EQ(expected.size(), 2 * hashSize(kind));
    h.update(std::as_bytes(std::span("abc", 3)));
    EXPECT_EQ(h.finishText(), expected) << hashName(kind) << " after finishing once";
  }
}

}  // namespace
}  // namespace tessaril::crypto
