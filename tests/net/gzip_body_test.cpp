// gzip-encoded response bodies: decoded whole, in blocks no larger than the reader's buffer; a
// compressed stream that is cut short or damaged is an error, never a shorter body.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_test_util.hpp"
#include "net/gunzip.hpp"
#include "net/http.hpp"
#include "support/gzip.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "support/raw_server.hpp"

namespace tessaril::net {
namespace {

using test::Body;
using test::readBody;
using test::testOptions;

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string lines(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "mod entry " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

std::string withByte(std::string s, std::size_t pos, unsigned char xorMask) {
  s[pos] = static_cast<char>(static_cast<unsigned char>(s[pos]) ^ xorMask);
  return s;
}

// A complete HTTP response whose framing is intact: only the gzip stream may be damaged.
std::string response(const std::string& encoding, const std::string& body) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!encoding.empty()) head += "Content-Encoding: " + encoding + "\r\n";
  return head + "\r\n" + body;
}

struct Case {
  const char* what;
  std::string encoding;  // Content-Encoding, "" for none
  std::string body;      // bytes on the wire
  std::string content;   // what the whole stream stands for
  std::string error;     // "" when the body reads as `content`
};

std::vector<Case> cases() {
  const std::string text = lines(300 * 1024);
  const std::string gz = test::gzip(text);
  const std::string big = lines(5 * 1024 * 1024);
  const std::string noise = randomBytes(5 * 1024 * 1024, 11);
  const std::string small = test::gzip("hello");
  // A gzip header followed by a deflate block of the reserved type 3.
  std::string badBlock = small.substr(0, 10) + '\x07' + small.substr(11);
  return {
      {"5 MB of text", "gzip", test::gzip(big), big, ""},
      {"5 MB of random bytes", "gzip", test::gzip(noise), noise, ""},
      {"300 KB of text", "gzip", gz, text, ""},
      // Compressed, larger than what the client holds before it pauses the transfer.
      {"300 KB of random bytes", "gzip", test::gzip(randomBytes(300 * 1024, 5)),
       randomBytes(300 * 1024, 5), ""},
      {"upper-case coding name", "GZIP", gz, text, ""},
      {"an empty gzip stream", "gzip", test::gzip(""), "", ""},
      // No member at all: nothing was compressed, and the framing says the body is complete.
      {"a zero-length body", "gzip", "", "", ""},
      {"members one after the other", "gzip",
       test::gzip("first ") + test::gzip("") + test::gzip("second"), "first second", ""},
      {"half the compressed bytes", "gzip", gz.substr(0, gz.size() / 2), text, "unexpected EOF"},
      {"no trailer", "gzip", gz.substr(0, gz.size() - 8), text, "unexpected EOF"},
      {"half a trailer", "gzip", gz.substr(0, gz.size() - 4), text, "unexpected EOF"},
      {"the header alone", "gzip", gz.substr(0, 10), text, "unexpected EOF"},
      {"a member and the start of another", "gzip", small + test::gzip("x").substr(0, 5), "hello",
       "unexpected EOF"},
      {"a flipped byte in the trailer CRC", "gzip", withByte(gz, gz.size() - 8, 0x01), text,
       "gzip: invalid checksum"},
      {"a wrong length in the trailer", "gzip", withByte(gz, gz.size() - 1, 0x80), text,
       "gzip: invalid checksum"},
      {"garbage instead of gzip", "gzip", "<html>not compressed</html>", "",
       "gzip: invalid header"},
      {"a member and then garbage", "gzip", small + "trailing bytes", "hello",
       "gzip: invalid header"},
      {"a corrupt deflate block", "gzip", badBlock, "", "gzip: corrupt data: invalid block type"},
      {"no coding: bytes as they are", "", gz, gz, ""},
      {"identity", "identity", "plain", "plain", ""},
      {"another coding: bytes as they are", "br", small, small, ""},
  };
}

TEST(HttpGzip, BodiesDecodedOrRefused) {
  for (const Case& tc : cases()) {
    test::RawServer srv([&](test::RawConnection& c) {
      c.readRequest();
      c.write(response(tc.encoding, tc.body));
    });
    // Buffers of one byte and a few, and buffers larger than the client's own.
    std::vector<std::size_t> sizes = {32 * 1024, 1024 * 1024};
    if (tc.content.size() < 1024 * 1024) sizes.insert(sizes.end(), {1, 7});
    for (std::size_t size : sizes) {
      auto r = Client(testOptions()).get(srv.url("/z"));
      ASSERT_THAT(r, test::IsOk()) << tc.what;
      Body b = readBody(*r, size);
      EXPECT_EQ(b.error, tc.error) << tc.what << ", buffer " << size;
      if (tc.error.empty())
        EXPECT_TRUE(b.data == tc.content) << tc.what << ", buffer " << size;
      else
        EXPECT_TRUE(tc.content.starts_with(b.data)) << tc.what << ", buffer " << size;
      for (std::size_t n : b.blocks) ASSERT_LE(n, size) << tc.what;

      // The end, or the error, stays.
      std::byte one[1];
      auto again = r->read(one);
      if (tc.error.empty()) {
        ASSERT_TRUE(again) << tc.what;
        EXPECT_EQ(*again, 0u) << tc.what;
      } else {
        ASSERT_FALSE(again) << tc.what;
        EXPECT_EQ(again.error().text(), tc.error) << tc.what;
      }
    }
  }
}

TEST(HttpGzip, ACompleteStreamInABodyCutShortIsStillCutShort) {
  // The gzip stream ends well, the response's framing does not.
  const std::string gz = test::gzip("complete");
  char chunkSize[16];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx", gz.size());
  const std::string responses[] = {
      // Ten bytes short of the announced length.
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
          std::to_string(gz.size() + 10) + "\r\n\r\n" + gz,
      // No last chunk.
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
          std::string(chunkSize) + "\r\n" + gz + "\r\n",
  };
  for (const auto& raw : responses) {
    test::RawServer srv([&](test::RawConnection& c) {
      c.readRequest();
      c.write(raw);
    });
    auto r = Client(testOptions()).get(srv.url("/z"));
    ASSERT_THAT(r, test::IsOk());
    Body b = readBody(*r);
    EXPECT_EQ(b.error, "unexpected EOF") << raw;
  }
}

TEST(HttpGzip, DecodedOverTlsWithTheRequestAskingForGzip) {
  const std::string content = lines(100 * 1024);
  test::HttpServer srv(test::HttpServer::Tls::On);
  srv.routes().Get("/m", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(test::gzip(content), "application/octet-stream");
  });
  srv.start();
  auto r = Client(testOptions()).get(srv.url("/m"));
  ASSERT_THAT(r, test::IsOk());
  Body b = readBody(*r);
  EXPECT_EQ(b.error, "");
  EXPECT_TRUE(b.data == content);
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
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
      ASSERT_THAT(step, test::IsOk()) << len;
      in = in.subspan(step->consumed);
      if (in.empty() && step->produced < out.size()) break;
    }
    // Zero bytes is no member at all, which is a complete (empty) body.
    EXPECT_EQ(d.atMemberBoundary(), len == 0) << len;
  }
}

}  // namespace
}  // namespace tessaril::net
