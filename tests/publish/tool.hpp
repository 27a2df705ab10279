// Running the built tessaril-publish from a test: its exit status and its output; the program's
// take on a signed manifest it wrote; and what the tests compare its work with (a file's digest, a
// folder's files).
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "app/app.hpp"
#include "crypto/minisign.hpp"
#include "crypto/sha256.hpp"
#include "support/files.hpp"
#include "support/raw_server.hpp"
#include "support/test_ca.hpp"

namespace tessaril::publish {

struct ToolRun {
  int status;
  std::string out;  // stdout and stderr together
};

// Runs `<program> <args>` through the shell; `input` and a line break are given on its standard
// input (lines of it for a program that asks twice).
inline ToolRun runProgram(const std::string& program, const std::string& args,
                          const std::string& input = "") {
  std::string cmd = program + " " + args + " 2>&1";
  if (!input.empty()) cmd = "printf '%s\\n' '" + input + "' | " + cmd;
  FILE* p = ::popen(cmd.c_str(), "r");
  ToolRun r{-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline ToolRun runTool(const std::string& args, const std::string& input = "") {
  return runProgram(TESSARIL_PUBLISH_EXE, args, input);
}

// The program with this public key (a .pub file) and maximum age, fetching the manifest at
// `manifestPath` and its signature beside it from a loopback server.
inline Result<Manifest> loadSigned(const std::string& manifestPath,
                                   const std::string& publicKeyFile, std::uint32_t maxAgeDays = 0) {
  test::PathServer server;
  server.put("/releases/manifest.json", test::readFile(manifestPath).value());
  server.put("/releases/manifest.json.minisig", test::readFile(manifestPath + ".minisig").value());
  AppConfig c;
  c.manifestUrl = server.url("/releases/manifest.json");
  c.manifestTimeout = std::chrono::seconds(10);
  c.manifestPublicKey = crypto::minisign::publicKeyBase64(
      *crypto::minisign::parsePublicKey(test::readFile(publicKeyFile).value()));
  c.maxAgeDays = maxAgeDays;
  return App(c).LoadManifest();
}

// The program as a player has it, trusting the tests' authority, with the release manifest at
// `manifestUrl`.
inline AppConfig playerConfig(const std::string& manifestUrl) {
  AppConfig c;
  c.manifestUrl = manifestUrl;
  c.extraRootPem = test::TestCa::shared().rootPem();
  c.manifestTimeout = c.downloadTimeout = std::chrono::seconds(10);
  return c;
}

// A path quoted for the shell.
inline std::string q(const std::filesystem::path& p) {
  return std::string("'").append(p.string()).append("'");
}

// The SHA-256 of some bytes, as the tool writes it.
inline std::string sha(const std::string& content) {
  crypto::Sha256 h;
  h.update(std::as_bytes(std::span(content.data(), content.size())));
  return crypto::digestText(h.finish());
}

// Every regular file below `root` as relative path -> content.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[std::filesystem::relative(e.path(), root).generic_string()] =
          test::readFile(e.path()).value_or("");
    }
  }
  return files;
}

}  // namespace tessaril::publish
