// LoadManifest against real servers on 127.0.0.1: what passes, and the exact message of each way
// it can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/manifest.hpp"
#include "app/release_rules.hpp"
#include "crypto/minisign.hpp"
#include "support/gzip.hpp"
#include "support/matchers.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;
using Exchange = test::RawConnection;
using test::ScriptServer;

const std::string kGood =
    R"({"version":"1.4.2","files":[)"
    R"({"path":"a.jar","url":"https://cdn.example/a.jar","sha256":"00ff"},)"
    R"({"path":"sub/b.jar","url":"http://cdn.example/b.jar","sha256":"ABCD"}]})";

void expectGood(const Result<Manifest>& m) {
  ASSERT_THAT(m, test::IsOk());
  EXPECT_EQ(m->Version, "1.4.2");
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->Files[0].Path, "a.jar");
  EXPECT_EQ(m->Files[0].URL, "https://cdn.example/a.jar");
  EXPECT_EQ(m->Files[0].SHA256, "00ff");
  EXPECT_EQ(m->Files[1].Path, "sub/b.jar");
  EXPECT_EQ(m->Files[1].SHA256, "ABCD");
}

// The text that decodeManifest itself gives for a body, so the wrapped texts are compared with
// the decoder's own rather than with a copy of its wording.
std::string decoderError(const std::string& body) {
  struct StringReader final : Reader {
    std::string_view rest;
    Result<std::size_t> read(std::span<std::byte> buf) override {
      const std::size_t n = std::min(buf.size(), rest.size());
      std::memcpy(buf.data(), rest.data(), n);
      rest.remove_prefix(n);
      return n;
    }
  } reader;
  reader.rest = body;
  auto m = decodeManifest(reader);
  return m.ok() ? std::string("<decoded>") : m.error().text();
}

Result<Manifest> loadFrom(const std::string& url, std::chrono::milliseconds timeout = 5s) {
  App app(test::testConfig(url, timeout));
  return app.LoadManifest();
}

TEST(LoadManifest, AcceptsACompleteManifestPlainOrGzipped) {
  test::PathServer server;
  server.put("/releases/manifest.json", kGood, 200, "OK", "Content-Type: application/json\r\n");
  server.put("/gz", test::gzip(kGood), 200, "OK", "Content-Encoding: gzip\r\n");
  server.put("/trailing", kGood + "\n{\"version\":\"other\"} and some text", 200, "OK");
  server.put("/299", kGood, 299, "Whatever");
  for (const char* path : {"/releases/manifest.json", "/gz", "/trailing", "/299"}) {
    SCOPED_TRACE(path);
    expectGood(loadFrom(server.url(path)));
  }
}

TEST(LoadManifest, AcceptsAManifestWithoutEntries) {
  test::PathServer server;
  server.put("/absent", R"({"version":"1"})");
  server.put("/null", R"({"version":"1","files":null})");
  server.put("/empty", R"({"version":"1","files":[]})");
  server.put("/capitals", R"({"VERSION":"1","Files":[{"Path":"a","URL":"u","SHA256":"s"}]})");
  for (const char* path : {"/absent", "/null", "/empty"}) {
    SCOPED_TRACE(path);
    auto m = loadFrom(server.url(path));
    ASSERT_THAT(m, test::IsOk());
    EXPECT_EQ(m->Version, "1");
    EXPECT_TRUE(m->Files.empty());
  }
  auto m = loadFrom(server.url("/capitals"));
  ASSERT_THAT(m, test::IsOk());
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].SHA256, "s");
}

TEST(LoadManifest, RejectsEachKindOfBadAnswerWithItsMessage) {
  const std::string noFile = "manifest invalide: chaque fichier doit avoir path, url et sha256";
  struct Case {
    const char* name;
    int code;
    const char* reason;
    std::string body;
    std::string expected;
  };
  const std::string html = "<!DOCTYPE html><html><body>Erreur 500</body></html>";
  const std::string typeError = R"({"version":1,"files":[]})";
  const std::string array = R"([{"version":"1"}])";
  const Case cases[] = {
      {"404", 404, "Not Found", kGood, "manifest HTTP status invalide: 404 Not Found"},
      {"503 own reason", 503, "Maintenance", kGood,
       "manifest HTTP status invalide: 503 Maintenance"},
      {"3xx without Location", 302, "Found", kGood, "manifest HTTP status invalide: 302 Found"},
      {"204", 204, "No Content", "", "manifest JSON invalide: EOF"},
      {"empty 200", 200, "OK", "", "manifest JSON invalide: EOF"},
      {"blank 200", 200, "OK", " \r\n\t ", "manifest JSON invalide: EOF"},
      {"html page", 200, "OK", html,
       "manifest JSON invalide: invalid character '<' looking for beginning of value"},
      {"truncated document", 200, "OK", R"({"version":"1","files":[{"path":"a.jar")",
       "manifest JSON invalide: unexpected EOF"},
      {"version as a number", 200, "OK", typeError,
       "manifest JSON invalide: " + decoderError(typeError)},
      {"top-level array", 200, "OK", array, "manifest JSON invalide: " + decoderError(array)},
      {"empty version, bad entries", 200, "OK", R"({"version":"","files":[null,{}]})",
       "manifest sans version"},
      {"no version", 200, "OK", R"({"files":[]})", "manifest sans version"},
      {"top-level null", 200, "OK", "null", "manifest sans version"},
      {"null element", 200, "OK", R"({"version":"1","files":[null]})", noFile},
      {"second entry without sha256", 200, "OK",
       R"({"version":"1","files":[{"path":"a","url":"u","sha256":"s"},{"path":"b","url":"u"}]})",
       noFile},
      {"empty url", 200, "OK", R"({"version":"1","files":[{"path":"a","url":"","sha256":"s"}]})",
       noFile},
      {"null path", 200, "OK", R"({"version":"1","files":[{"path":null,"url":"u","sha256":"s"}]})",
       noFile},
  };
  test::PathServer server;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    server.put("/case/" + std::to_string(i), cases[i].body, cases[i].code, cases[i].reason);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto m = loadFrom(server.url("/case/" + std::to_string(i)));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text(), c.expected);
  }
  // The type errors really are the decoder's, not an accident of the helper.
  EXPECT_NE(decoderError(typeError), "<decoded>");
  EXPECT_NE(decoderError(array), "<decoded>");
}

TEST(LoadManifest, WrapsTheClientErrorWhenNoResponseComes) {
  const test::ClosedPort closed;
  const std::string url = closed.url("/releases/manifest.json");
  auto m = loadFrom(url);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(
      m.error().text().rfind("impossible de télécharger le manifest: Get \"" + url + "\": ", 0), 0u)
      << m.error().text();
  ASSERT_NE(m.error().cause(), nullptr);
}

TEST(LoadManifest, FollowsNineRedirectsAndRefusesTheTenth) {
  // /hops/N/i redirects to /hops/N/i+1 until i reaches N, then serves the manifest.
  ScriptServer server([](Exchange& ex) {
    int hops = 0, i = 0;
    if (std::sscanf(ex.target().c_str(), "/hops/%d/%d", &hops, &i) != 2) {
      ex.respond(404, "Not Found", "");
      return;
    }
    if (i < hops) {
      const std::string next = "/hops/" + std::to_string(hops) + "/" + std::to_string(i + 1);
      ex.respond(302, "Found", "", "Location: " + next + "\r\n");
      return;
    }
    ex.respond(200, "OK", kGood);
  });
  expectGood(loadFrom(server.url("/hops/9/0")));
  EXPECT_EQ(server.requests(), 10);

  auto m = loadFrom(server.url("/hops/10/0"));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text(), "impossible de télécharger le manifest: Get \"" +
                                  server.url("/hops/10/10") + "\": stopped after 10 redirects");
}

TEST(LoadManifest, TimesOutWaitingForHeadersAndWhileTheBodyStalls) {
  ScriptServer server([](Exchange& ex) {
    if (ex.target() == "/silent") {
      ex.wait(20s);  // ends early when the server stops
      return;
    }
    const std::string part = R"({"version":"1","files":[)";
    ex.write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + part);
    ex.wait(20s);
  });

  auto start = std::chrono::steady_clock::now();
  auto silent = loadFrom(server.url("/silent"), 300ms);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(
      silent.error().text().rfind(
          "impossible de télécharger le manifest: Get \"" + server.url("/silent") + "\": ", 0),
      0u)
      << silent.error().text();

  // Long enough for the headers to arrive on a loaded machine, so the stall is what times out.
  auto stalled = loadFrom(server.url("/stall"), 2s);
  ASSERT_FALSE(stalled.ok());
  const std::string& text = stalled.error().text();
  EXPECT_EQ(text.rfind("manifest JSON invalide: ", 0), 0u) << text;
  EXPECT_NE(text, "manifest JSON invalide: unexpected EOF");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the server's 20 s
  server.stop();
}

TEST(LoadManifest, ABodyCutShortByTheServerIsAnUnexpectedEnd) {
  ScriptServer server([](Exchange& ex) {
    ex.write(
        "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n"
        R"({"version":"1","files":[{"path":)");
  });
  auto m = loadFrom(server.url("/m"));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text(), "manifest JSON invalide: unexpected EOF");
}

// The decoder stops at the end of the first value and the body is then closed: the server sees
// the client hang up long before it could have sent everything. Likewise after a bad status.
TEST(LoadManifest, ReadsNoFurtherThanItNeedsAndClosesTheBody) {
  std::atomic<int> cutOff{0};
  ScriptServer server([&](Exchange& ex) {
    const std::size_t tail = 64u << 20;
    const int code = ex.target() == "/bad-status" ? 500 : 200;
    std::string head = "HTTP/1.1 " + std::to_string(code) +
                       " X\r\nContent-Length: " + std::to_string(kGood.size() + tail) +
                       "\r\nConnection: close\r\n\r\n";
    if (!ex.write(head + kGood)) return;
    const std::string blanks(1 << 20, ' ');
    for (std::size_t sent = 0; sent < tail; sent += blanks.size()) {
      if (!ex.write(blanks)) {
        ++cutOff;
        return;
      }
    }
  });
  expectGood(loadFrom(server.url("/good")));
  auto bad = loadFrom(server.url("/bad-status"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "manifest HTTP status invalide: 500 X");
  // Both hang-ups reach the server while it still runs: stopping it would cut the sends too.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       cutOff < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cutOff.load(), 2);
}

// What a release host sends past 32 MiB (counted after gzip decoding), with and without a key.
// The endless bodies go on until the program hangs up; each refusal comes before anything else
// is asked for. A first value that ends within the bound is taken whatever follows it.
class BoundedManifest : public ::testing::Test {
 protected:
  static constexpr std::size_t kBound = kMaxManifestBytes;
  const std::string tooLarge = "manifest JSON invalide: manifest de plus de 32 Mio";
  crypto::minisign::SecretKey key = *crypto::minisign::generateKey();
  std::mutex mu;
  std::vector<std::string> asked;                 // request targets, in order
  std::map<std::string, std::string> signatures;  // target -> signature served there

  // A manifest that ends exactly at byte `end` of the body: blanks before kGood.
  static std::string endingAt(std::size_t end) {
    return std::string(end - kGood.size(), ' ') + kGood;
  }
  // kGood followed by blanks up to `size` bytes.
  static std::string paddedTo(std::size_t size) {
    return kGood + std::string(size - kGood.size(), ' ');
  }
  // gzip of `head` followed by 40 MiB of 'a': 40 KiB on the wire.
  static const std::string& bomb(std::string_view head) {
    static std::map<std::string, std::string, std::less<>> made;
    auto it = made.find(head);
    if (it == made.end())
      it = made.emplace(std::string(head),
                        test::gzip(std::string(head) + std::string(40u << 20, 'a')))
               .first;
    return it->second;
  }

  ScriptServer server{[this](Exchange& ex) {
    const std::string t = ex.target();
    {
      std::lock_guard lock(mu);
      asked.push_back(t);
      if (auto it = signatures.find(t); it != signatures.end()) {
        ex.respond(200, "OK", it->second);
        return;
      }
    }
    // Bytes sent until the program closes the connection, after a first part.
    auto endless = [&](const std::string& headers, const std::string& first, char filler) {
      if (!ex.write("HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n" + first)) return;
      const std::string block(1 << 20, filler);
      while (ex.write(block)) {
      }
    };
    const std::string gib = "Content-Length: 1073741824\r\n";
    if (t.starts_with("/endless-string/")) {
      endless(gib, R"({"version":")", 'a');
    } else if (t.starts_with("/exact/")) {
      endless(gib, endingAt(kBound), ' ');
    } else if (t.starts_with("/one-more/")) {
      endless(gib, endingAt(kBound + 1), ' ');
    } else if (t.starts_with("/bomb/")) {
      ex.respond(200, "OK", bomb(R"({"version":")"), "Content-Encoding: gzip\r\n");
    } else if (t.starts_with("/bomb-after-value/")) {
      ex.respond(200, "OK", bomb(kGood), "Content-Encoding: gzip\r\n");
    } else if (t.starts_with("/signed-exact/")) {
      ex.respond(200, "OK", paddedTo(kBound));
    } else if (t.starts_with("/signed-one-more/")) {
      ex.respond(200, "OK", paddedTo(kBound + 1));
    } else {
      ex.respond(404, "Not Found", "");
    }
  }};

  Result<Manifest> load(const std::string& folder, bool withKey) {
    AppConfig c = test::testConfig(server.url("/" + folder + "/manifest.json"), 20s);
    if (withKey) c.manifestPublicKey = crypto::minisign::publicKeyBase64(key.publicPart());
    return App(c).LoadManifest();
  }
  // Serves the signature of `body` beside the manifest of `folder`.
  void sign(const std::string& folder, const std::string& body) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    std::lock_guard lock(mu);
    signatures["/" + folder + "/manifest.json.minisig"] =
        *crypto::minisign::sign(key, bytes, "timestamp:1\tfile:manifest.json");
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    return std::exchange(asked, {});
  }
};

TEST_F(BoundedManifest, WithoutAKeyTheFirstValueMustEndWithin32MiB) {
  struct Case {
    const char* folder;
    std::string want;  // empty: taken
  };
  const Case cases[] = {
      {"endless-string", tooLarge}, {"bomb", tooLarge}, {"one-more", tooLarge}, {"exact", ""},
      {"bomb-after-value", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Result<Manifest> m = load(c.folder, false);
    if (c.want.empty()) {
      expectGood(m);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().text(), c.want);
    }
    EXPECT_EQ(requests(), std::vector<std::string>{"/" + std::string(c.folder) + "/manifest.json"});
  }
}

TEST_F(BoundedManifest, WithAKeyTheWholeBodyMustFitIn32MiB) {
  sign("signed-exact", paddedTo(kBound));
  expectGood(load("signed-exact", true));
  EXPECT_EQ(requests(), (std::vector<std::string>{"/signed-exact/manifest.json",
                                                  "/signed-exact/manifest.json.minisig"}));
  // Refused before the signature is asked for, however well signed.
  sign("signed-one-more", paddedTo(kBound + 1));
  for (const char* folder :
       {"signed-one-more", "endless-string", "exact", "bomb", "bomb-after-value"}) {
    SCOPED_TRACE(folder);
    Result<Manifest> m = load(folder, true);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), tooLarge);
    EXPECT_EQ(requests(), std::vector<std::string>{"/" + std::string(folder) + "/manifest.json"});
  }
}

}  // namespace
}  // namespace tessaril
