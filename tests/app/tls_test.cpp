// The manifest and the file download over TLS, as the program really fetches them: HTTPS against
// a root made at test time, HTTP/2 when the server offers it, and certificates that must be
// refused: one no trusted root vouches for, one naming its host only in its common name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/download_file.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "support/nghttpd.hpp"
#include "support/test_ca.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

const std::string kManifest =
    R"({"version":"7","files":[{"path":"a.jar","url":"https://x/a.jar","sha256":"ab"}]})";

AppConfig tlsConfig(std::string manifestUrl) {
  AppConfig c = test::testConfig(std::move(manifestUrl));
  c.extraRootPem = test::TestCa::shared().rootPem();
  return c;
}

void serveBytes(test::HttpServer& server, const std::string& path, std::string body) {
  server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

TEST(Tls, ManifestAndFileOverHttps) {
  test::HttpServer server(test::HttpServer::Tls::On);
  const std::string content = test::patternBytes(100 * 1024, 4);
  serveBytes(server, "/releases/manifest.json", kManifest);
  serveBytes(server, "/a.jar", content);
  server.start();

  App app(tlsConfig(server.url("/releases/manifest.json")));
  auto m = app.LoadManifest();
  ASSERT_THAT(m, test::IsOk());
  EXPECT_EQ(m->Version, "7");

  test::TempDir dir;
  const std::string dest = dir.file("a.jar");
  const Status st = app.DownloadFile(server.url("/a.jar"), dest, test::sha256Hex(content));
  ASSERT_THAT(st, test::IsOk());
  EXPECT_EQ(test::readFile(dest), content);
}

TEST(Tls, AnUntrustedCertificateGetsNoResponse) {
  test::TestCa stranger("Somebody Else's Root");
  struct Case {
    const char* what;
    test::CertKey cert;
  } cases[] = {
      {"a root nobody trusts", stranger.server()},
      // Trusted root, but the host is named only in the subject's common name.
      {"no subjectAltName", test::TestCa::shared().issueCommonNameOnly("127.0.0.1")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    test::HttpServer server(test::HttpServer::Tls::On, tc.cert);
    serveBytes(server, "/releases/manifest.json", kManifest);
    serveBytes(server, "/a.jar", "content");
    server.start();

    App app(tlsConfig(server.url("/releases/manifest.json")));
    auto m = app.LoadManifest();
    ASSERT_FALSE(m.ok());
    const std::string prefix = "impossible de télécharger le manifest: Get \"" +
                               server.url("/releases/manifest.json") + "\": ";
    EXPECT_EQ(m.error().text().rfind(prefix, 0), 0u) << m.error().text();

    test::TempDir dir;
    const std::string dest = dir.file("a.jar");
    const Status st = app.DownloadFile(server.url("/a.jar"), dest, test::sha256Hex("content"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(
        st.error().text().rfind(
            "erreur réseau pendant le téléchargement: Get \"" + server.url("/a.jar") + "\": ", 0),
        0u)
        << st.error().text();
    EXPECT_TRUE(test::listDir(dir.path()).empty());
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(Tls, AManifestSentToPlainHttpIsRefusedAFileIsNot) {
  // Nothing vouches for a manifest that arrived over plain http; a file's digest vouches for it.
  test::HttpServer plain;
  const std::string content = test::patternBytes(70 * 1024, 9);
  serveBytes(plain, "/releases/manifest.json", kManifest);
  serveBytes(plain, "/a.jar", content);
  plain.start();
  test::HttpServer secure(test::HttpServer::Tls::On);
  for (const char* path : {"/releases/manifest.json", "/a.jar"}) {
    secure.routes().Get(path, [&plain, path](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", plain.url(path));
    });
  }
  secure.start();

  App app(tlsConfig(secure.url("/releases/manifest.json")));
  auto m = app.LoadManifest();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text(), "impossible de télécharger le manifest: Get \"" +
                                  plain.url("/releases/manifest.json") +
                                  "\": redirect from https to http refused");
  EXPECT_TRUE(plain.requests().empty());

  test::TempDir dir;
  const std::string dest = dir.file("a.jar");
  const Status st = app.DownloadFile(secure.url("/a.jar"), dest, test::sha256Hex(content));
  ASSERT_THAT(st, test::IsOk());
  EXPECT_EQ(test::readFile(dest), content);
}

TEST(Tls, ManifestAndFileOverHttp2) {
  test::TempDir docroot;
  const std::string content = test::patternBytes(300 * 1024, 6);
  docroot.write("releases/manifest.json", kManifest);
  docroot.write("a.jar", content);
  test::Nghttpd server(docroot.path());

  App app(tlsConfig(server.url("/releases/manifest.json")));
  auto m = app.LoadManifest();
  ASSERT_THAT(m, test::IsOk());
  EXPECT_EQ(m->Files.at(0).Path, "a.jar");

  // HTTP/2 carries no reason phrase: the standard one stands in.
  App missing(tlsConfig(server.url("/releases/none.json")));
  auto none = missing.LoadManifest();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "manifest HTTP status invalide: 404 Not Found");

  test::TempDir dir;
  const std::string dest = dir.file("a.jar");
  const Status st = app.DownloadFile(server.url("/a.jar"), dest, test::sha256Hex(content));
  ASSERT_THAT(st, test::IsOk());
  EXPECT_EQ(test::readFile(dest), content);
}

}  // namespace
}  // namespace tessaril
