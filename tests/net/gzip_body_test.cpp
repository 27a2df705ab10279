// Decoding gzip bodies: a compressed stream that is cut short or damaged is an error, never a
// shorter body.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/gunzip.hpp"
#include "support/gzip.hpp"

namespace tessaril::net {
namespace {

std::string lines(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "mod entry " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

// Feeds the decoder the way the network may: in two pieces split at every position.
TEST(GzipDecoder, AnySplitOfTheInputDecodesTheSame) {
  const std::string content = "alpha " + lines(3000) + " omega";
  const std::string wire = test::gzip(content) + test::gzip("") + test::gzip("!");
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    GzipDecoder d;
    std::string out;
    std::byte buf[97];
    auto feed = [&](std::string_view piece) {
      auto in = std::as_bytes(std::span(piece.data(), piece.size()));
      // Until the piece is used up and nothing more comes out of it.
      for (;;) {
        auto step = d.decode(in, buf);
        if (!step) return step.error().text();
        out.append(reinterpret_cast<const char*>(buf), step->produced);
        in = in.subspan(step->consumed);
        if (in.empty() && step->produced < sizeof buf) return std::string();
      }
    };
    ASSERT_EQ(feed(std::string_view(wire).substr(0, cut)), "") << cut;
    ASSERT_EQ(feed(std::string_view(wire).substr(cut)), "") << cut;
    EXPECT_TRUE(d.atMemberBoundary()) << cut;
    EXPECT_TRUE(out == content + "!") << cut;
  }
}

TEST(GzipDecoder, EveryProperPrefixOfAMemberIsIncomplete) {
  const std::string wire = test::gzip(lines(5000));
  for (std::size_t len = 0; len < wire.size(); ++len) {
    GzipDecoder d;
    std::vector<std::byte> out(8 * 1024);
    auto in = std::as_bytes(std::span(wire.data(), len));
    for (;;) {
      auto step = d.decode(in, out);
      ASSERT_TRUE(step) << len << ": " << step.error().text();
      in = in.subspan(step->consumed);
      if (in.empty() && step->produced < out.size()) break;
    }
    // Zero bytes is no member at all, which is a complete (empty) body.
    EXPECT_EQ(d.atMemberBoundary(), len == 0) << len;
  }
}

}  // namespace
}  // namespace tessaril::net
