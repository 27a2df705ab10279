// DownloadFile against a scripted server on 127.0.0.1: each outcome with the exact message and the
// state of the destination and of its temporary download file afterwards.
#include "app/download_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/files.hpp"
#include "support/gzip.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;
using Exchange = test::RawConnection;
using test::ScriptServer;

// What is at a path before or after the call.
enum class State { Absent, Old, New, Empty, Folder };

const char* name(State s) {
  switch (s) {
    case State::Absent: return "absent";
    case State::Old: return "old content";
    case State::New: return "downloaded content";
    case State::Empty: return "empty file";
    case State::Folder: return "folder";
  }
  return "?";
}

class DownloadFileTest : public ::testing::Test {
 protected:
  // Several blocks, and not a whole number of them.
  const std::string content = test::patternBytes(200 * 1024 + 123, 7);
  const std::string oldContent = "an older release of the mod\n";
  const std::string oldTemp = test::patternBytes(1 << 20, 9);  // longer than `content`
  test::TempDir dir;
  ScriptServer server{[this](Exchange& ex) { serve(ex); }};

  void serve(Exchange& ex) {
    const std::string& t = ex.target();
    if (t == "/a.jar") {
      ex.respond(200, "OK", content);
    } else if (t == "/empty") {
      ex.respond(200, "OK", "");
    } else if (t == "/gz") {
      ex.respond(200, "OK", test::gzip(content), "Content-Encoding: gzip\r\n");
    } else if (t == "/pieces") {
      // Uneven pieces, so blocks of every size reach the file and the digest.
      ex.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
               "\r\nConnection: close\r\n\r\n");
      std::size_t pos = 0, piece = 1;
      while (pos < content.size()) {
        const std::size_t n = std::min(piece, content.size() - pos);
        if (!ex.write(std::string_view(content).substr(pos, n))) return;
        pos += n;
        piece = piece * 7 % 50021 + 1;
        if (piece % 3 == 0) ex.wait(1ms);
      }
    } else if (t == "/auth") {
      if (ex.head().find("\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\n") != std::string::npos) {
        ex.respond(200, "OK", content);
      } else {
        ex.respond(401, "Unauthorized", "");
      }
    } else if (t == "/cut") {
      ex.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
               "\r\nConnection: close\r\n\r\n" + content.substr(0, content.size() / 2));
    } else if (t == "/stall") {
      ex.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
               "\r\nConnection: close\r\n\r\n" + content.substr(0, content.size() / 2));
      ex.wait(20s);
    } else if (t == "/silent") {
      ex.wait(20s);
    } else {
      ex.respond(404, "Not Found", "404 page not found\n");
    }
  }

  State stateOf(const std::string& path, const std::string& downloaded) const {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found) return State::Absent;
    if (type == std::filesystem::file_type::directory) return State::Folder;
    const std::string bytes = test::readFile(path).value();
    if (bytes.empty()) return State::Empty;
    if (bytes == downloaded) return State::New;
    if (bytes == oldContent || bytes == oldTemp) return State::Old;
    ADD_FAILURE() << path << " holds unexpected bytes (" << bytes.size() << ")";
    return State::Absent;
  }
};

// One row: a name, a URL (a path on the server or a whole URL), then what differs from the usual:
// destination "a.jar" holding old content, no temporary file, the served content's digest,
// success, destination and temporary file as they were.
struct Case {
  Case(const char* n, std::string u) : name(n), url(std::move(u)) {}
  const char* name;
  std::string url;
  std::string destination = "a.jar";
  std::optional<std::string> digest;
  State destBefore = State::Old;
  State tempBefore = State::Absent;
  // Expected error: exact, or its start and an inner piece around "…". {tmp}, {dest} and {url}
  // stand for the temporary file, the destination and the URL. Empty for success.
  std::string error;
  State destAfter = State::Old;
  State tempAfter = State::Absent;
  std::chrono::milliseconds timeout = 5s;

  Case& at(std::string d) { return destination = std::move(d), *this; }
  Case& expecting(std::string d) { return digest = std::move(d), *this; }
  Case& before(State dest, State temp) { return destBefore = dest, tempBefore = temp, *this; }
  Case& fails(std::string e) { return error = std::move(e), *this; }
  Case& after(State dest, State temp) { return destAfter = dest, tempAfter = temp, *this; }
  Case& within(std::chrono::milliseconds t) { return timeout = t, *this; }
};

std::string expand(std::string s, const std::string& tmp, const std::string& dest,
                   const std::string& url) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{tmp}", tmp}, {"{dest}", dest}, {"{url}", url}}) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

TEST_F(DownloadFileTest, EachOutcomeWithItsMessageAndWhatItLeavesOnDisk) {
  const std::string digest = test::sha256Hex(content);
  const test::ClosedPort closed;
  const std::string refusedUrl = closed.url("/a.jar");
  const std::string net = "erreur réseau pendant le téléchargement: Get \"{url}\": …";
  const std::string write = "erreur pendant l'écriture du fichier: ";
  using enum State;
  const std::vector<Case> cases = {
      // Successes.
      Case("fresh", "/a.jar").before(Absent, Absent).after(New, Absent),
      Case("replaces older file", "/a.jar").after(New, Absent),
      Case("digest in capitals", "/a.jar").expecting(test::upper(digest)).after(New, Absent),
      Case("old temp truncated", "/a.jar").before(Old, Old).after(New, Absent),
      Case("empty body", "/empty").expecting(test::sha256Hex("")).after(Empty, Absent),
      Case("gzip decoded", "/gz").after(New, Absent),
      Case("uneven pieces", "/pieces").after(New, Absent),
      Case("basic auth from URL", "auth").after(New, Absent),
      // Before the temporary file: nothing on disk changes.
      Case("404", "/nothing").fails("téléchargement HTTP status invalide: 404 Not Found"),
      Case("404 old temp kept", "/nothing")
          .before(Old, Old)
          .fails("téléchargement HTTP status invalide: 404 Not Found")
          .after(Old, Old),
      Case("connection refused", refusedUrl).before(Old, Old).fails(net).after(Old, Old),
      Case("no headers in time", "/silent").fails(net).within(300ms),
      Case("ftp scheme", "ftp://127.0.0.1/a.jar")
          .fails("erreur réseau pendant le téléchargement: …unsupported protocol scheme"),
      Case("no scheme", "127.0.0.1/a.jar")
          .fails("erreur réseau pendant le téléchargement: …unsupported protocol scheme"),
      Case("missing parent folder", "/a.jar")
          .at("nowhere/a.jar")
          .before(Absent, Absent)
          .fails("impossible de créer le fichier temporaire: open {tmp}: …")
          .after(Absent, Absent),
      Case("folder at temp path", "/a.jar")
          .before(Old, Folder)
          .fails("impossible de créer le fichier temporaire: open {tmp}: is a directory")
          .after(Old, Folder),
      // After it: the temporary file is removed again.
      Case("body cut short", "/cut").before(Old, Old).fails(write + "unexpected EOF"),
      // Long enough for the headers to arrive on a loaded machine: the body is what stalls.
      Case("body stalls past the time-out", "/stall").fails(write + "…").within(2s),
      Case("wrong digest", "/a.jar")
          .expecting(std::string(64, '0'))
          .before(Old, Old)
          .fails("SHA256 invalide pour a.jar"),
      Case("empty digest", "/a.jar").expecting("").fails("SHA256 invalide pour a.jar"),
      Case("digest with a blank", "/a.jar")
          .expecting(digest + " ")
          .fails("SHA256 invalide pour a.jar"),
      Case("file name alone in the message", "/a.jar")
          .at("sub/deep/b.jar")
          .expecting("x")
          .fails("SHA256 invalide pour b.jar"),
      Case("folder at destination", "/a.jar")
          .before(Folder, Absent)
          .fails("impossible de remplacer le fichier final: rename {tmp} {dest}: …")
          .after(Folder, Absent),
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const std::string dest = root.file(c.destination);
    const std::string tmp = dest + ".download";
    const std::string parent = dest.substr(0, dest.rfind('/'));
    if (c.destination.find("sub/") == 0) std::filesystem::create_directories(parent);
    if (c.destBefore == State::Old) test::writeFile(dest, oldContent);
    if (c.destBefore == State::Folder) std::filesystem::create_directory(dest);
    if (c.tempBefore == State::Old) test::writeFile(tmp, oldTemp);
    if (c.tempBefore == State::Folder) std::filesystem::create_directory(tmp);

    std::string url = c.url;
    if (url == "auth") {
      url = "http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/auth";
    } else if (url.starts_with("/")) {
      url = server.url(url);
    }
    AppConfig config = test::testConfig("unused", c.timeout);
    const Status st = downloadFile(config, url, dest, c.digest.value_or(digest));

    if (c.error.empty()) {
      if (!st.ok()) ADD_FAILURE() << st.error().text();
    } else if (!st.ok()) {
      std::string want = expand(c.error, tmp, dest, url);
      const std::string& got = st.error().text();
      if (const auto ellipsis = want.find("…"); ellipsis != std::string::npos) {
        const std::string tail = want.substr(ellipsis + std::string("…").size());
        want.resize(ellipsis);
        EXPECT_EQ(got.substr(0, want.size()), want) << got;
        if (!tail.empty()) {
          EXPECT_NE(got.find(tail), std::string::npos) << got;
        }
        EXPECT_GT(got.size(), want.size());
        EXPECT_NE(got, write + "unexpected EOF");
      } else {
        EXPECT_EQ(got, want);
      }
    } else {
      ADD_FAILURE() << "succeeded, expected " << c.error;
    }
    const std::string downloaded = c.url == "/empty" ? "" : content;
    EXPECT_EQ(stateOf(dest, downloaded), c.destAfter)
        << "destination is " << name(stateOf(dest, downloaded));
    EXPECT_EQ(stateOf(tmp, downloaded), c.tempAfter)
        << "temporary file is " << name(stateOf(tmp, downloaded));
  }
  server.stop();
}

// Something planted at the temporary file's name (by another user of a shared folder, or by a
// program that got there first) must never be written through: the download gets a new file of
// its own, and whatever the planted name led to keeps its bytes, or stays absent.
TEST_F(DownloadFileTest, WhatStandsAtTheTemporaryNameIsReplacedNeverWrittenThrough) {
  namespace stdfs = std::filesystem;
  const std::string secret = "another file's bytes";
  struct Plant {
    const char* name;
    // Makes `tmp` lead to `target`; false where this system cannot make it.
    bool (*make)(const std::string& target, const std::string& tmp);
    bool targetExists;
  };
  const auto hardLink = [](const std::string& target, const std::string& tmp) {
    std::error_code ec;
    stdfs::create_hard_link(target, tmp, ec);
    return !ec;
  };
  const auto symbolicLink = [](const std::string& target, const std::string& tmp) {
    std::error_code ec;
    stdfs::create_symlink(target, tmp, ec);
    return !ec && stdfs::is_symlink(stdfs::symlink_status(tmp, ec));
  };
  const Plant plants[] = {
      {"hard link", hardLink, true},
      {"symbolic link", symbolicLink, true},
      {"dangling symbolic link", symbolicLink, false},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    test::TempDir mods, elsewhere;
    const std::string dest = mods.file("a.jar");
    const std::string target = elsewhere.file("victim.jar");
    if (plant.targetExists) test::writeFile(target, secret);
    if (!plant.make(target, dest + ".download")) {
      // Wine makes no symbolic links: those rows run on Linux, and on a Windows that lets the
      // user make them.
      std::cout << "[ skipped  ] " << plant.name << ": cannot be made here\n";
      continue;
    }
    const Status st = downloadFile(test::testConfig("unused"), server.url("/a.jar"), dest,
                                   test::sha256Hex(content));
    EXPECT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(test::readFile(dest), content);
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dest + ".download")));
    if (plant.targetExists) {
      EXPECT_EQ(test::readFile(target), secret);
    } else {
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target)));
    }
  }
}

// What the request carries: the password never shows in a message, and App's bound operation is
// the same download.
TEST_F(DownloadFileTest, AppOperationDownloadsAndMasksPasswordsInMessages) {
  App app(test::testConfig("unused"));
  const std::string dest = dir.file("a.jar");
  ASSERT_TRUE(app.DownloadFile(server.url("/a.jar"), dest, test::sha256Hex(content)).ok());
  EXPECT_EQ(test::readFile(dest), content);

  auto verified = app.VerifyFile(dest, test::sha256Hex(content));
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(*verified);

  const test::ClosedPort closed;
  const std::string refused = closed.url("/a.jar", "http", "user:s3cret@");
  const Status st = app.DownloadFile(refused, dest, "00");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().find("s3cret"), std::string::npos) << st.error().text();
  EXPECT_EQ(test::readFile(dest), content);
}

}  // namespace
}  // namespace tessaril
