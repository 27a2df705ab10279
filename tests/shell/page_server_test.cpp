#include "shell/page_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaril::shell {
namespace {

constexpr std::string_view kScripts =
    R"(<script src="/__tessaril/channel.js"></script><script src="/__tessaril/bridge.js"></script>)";

const EmbeddedFile kFiles[] = {
    {"index.html",
     "<!doctype html><html lang=\"fr\"><head><meta charset=\"UTF-8\"><title>T</title>"
     "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script></head>"
     "<body><div id=\"app\"></div></body></html>"},
    {"assets/index-1.js", "console.log(1)"},
    {"assets/index-1.css", "body{}"},
    {"assets/logo.svg", "<svg/>"},
    {"secret.txt", "inside the root"},
};

PageServer makeServer() {
  Result<PageServer> s = PageServer::create(kFiles, "/*channel*/", "/*bridge*/");
  EXPECT_TRUE(s.ok()) << s.error().text();
  return std::move(s).value();
}

TEST(PageServer, ServesTheDocumentAtBothAddressesWithTheBridgeFirstInItsHead) {
  PageServer server = makeServer();
  std::string expected =
      "<!doctype html><html lang=\"fr\"><head>" + std::string(kScripts) +
      "<meta charset=\"UTF-8\"><title>T</title>"
      "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script></head>"
      "<body><div id=\"app\"></div></body></html>";
  for (std::string_view path : {"/", "/index.html", "/?x=1", "/index.html#top"}) {
    Response r = server.serve("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8") << path;
    EXPECT_EQ(r.body, expected) << path;
  }
}

TEST(PageServer, InsertsTheScriptsAsTheFirstChildrenOfTheHead) {
  struct Case {
    std::string_view document;
    std::string_view before;  // what must precede the inserted scripts
  };
  const Case cases[] = {
      {"<html><head><title>x</title></head></html>", "<html><head>"},
      {"<!DOCTYPE html>\n<HTML>\n<HEAD data-x=\"a>b\">\n<title>x</title>",
       "<!DOCTYPE html>\n<HTML>\n<HEAD data-x=\"a>b\">"},
      {"<!-- <head> in a comment --><html><head><meta>",
       "<!-- <head> in a comment --><html><head>"},
      // No head tag: the scripts go where the implied head starts.
      {"<!doctype html><html><header>x</header>", "<!doctype html><html>"},
      {"<!doctype html><title>x</title>", "<!doctype html>"},
      {"<body>only a body</body>", ""},
      {"\xEF\xBB\xBF<html><head></head>", "\xEF\xBB\xBF<html><head>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out = insertAtHeadStart(c.document, kScripts);
    EXPECT_EQ(out, std::string(c.before) + std::string(kScripts) +
                       std::string(c.document.substr(c.before.size())))
        << c.document;
  }
}

TEST(PageServer, ServesFilesWithTheirTypesAndTheBridgeScripts) {
  PageServer server = makeServer();
  struct Case {
    std::string_view path, type, body;
  };
  const Case cases[] = {
      {"/assets/index-1.js", "text/javascript; charset=utf-8", "console.log(1)"},
      {"/assets/index-1.css", "text/css; charset=utf-8", "body{}"},
      {"/assets/logo.svg", "image/svg+xml", "<svg/>"},
      {"/assets/index%2D1.js?v=2", "text/javascript; charset=utf-8", "console.log(1)"},
      {"/__tessaril/channel.js", "text/javascript; charset=utf-8", "/*channel*/"},
      {"/__tessaril/bridge.js", "text/javascript; charset=utf-8", "/*bridge*/"},
  };
  for (const Case& c : cases) {
    Response r = server.serve("GET", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.contentType, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST(PageServer, RefusesMissingFilesBadPathsAndOtherMethodsWithAnEmptyBody) {
  PageServer server = makeServer();
  struct Case {
    std::string_view method, path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/assets/missing.js", 404},
      {"GET", "/assets/", 404},
      {"GET", "/assets", 404},
      {"GET", "/__tessaril/other.js", 404},
      {"GET", "/../secret.txt", 404},
      {"GET", "/assets/../secret.txt", 404},
      {"GET", "/assets/%2e%2e/secret.txt", 404},
      {"GET", "/assets/%2E%2E%2Fsecret.txt", 404},
      {"GET", "/assets\\..\\secret.txt", 404},
      {"GET", "/./secret.txt", 404},
      {"GET", "/secret.txt%00.js", 400},
      {"GET", "/secret%zz", 400},
      {"GET", "/secret%2", 400},
      {"GET", "secret.txt", 400},
      {"POST", "/", 405},
  };
  for (const Case& c : cases) {
    Response r = server.serve(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_TRUE(r.body.empty()) << c.path;
    EXPECT_TRUE(r.contentType.empty()) << c.path;
  }
  // The file itself is reachable by its own address.
  EXPECT_EQ(server.serve("GET", "/secret.txt").status, 200);
}

TEST(PageServer, NeedsAnIndexAndLeavesTheScriptFolderToTheBridge) {
  const EmbeddedFile noIndex[] = {{"assets/a.js", "x"}};
  Result<PageServer> a = PageServer::create(noIndex, "", "");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text(), "the page files hold no index.html");

  const EmbeddedFile clash[] = {{"index.html", "<head>"}, {"__tessaril/bridge.js", "x"}};
  EXPECT_FALSE(PageServer::create(clash, "", "").ok());
}

}  // namespace
}  // namespace tessaril::shell
