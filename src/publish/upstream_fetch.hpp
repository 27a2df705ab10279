// Fetching a pack's files from the hosts the pack names, several at a time, each through the
// project's HTTP client: the bytes are checked against the pack's own hash before anything else,
// and their SHA-256 computed on the way. A cache folder keeps what was fetched under the pack's
// hash, with the URL that served it, so the next release fetches only what changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "publish/upstream_pack.hpp"

namespace tessaril::publish {

struct FetchOptions {
  net::ClientOptions client;
  std::string cacheDir;  // "" for none
  unsigned parallel = 8;
};

struct FetchOutcome {
  bool ok = false;
  std::string url;  // the one listed: the first of the pack's that served the right bytes
  std::string sha256;
  bool fromCache = false;
  std::string reason;  // why the file is refused, every URL tried named
};

// One outcome per file, in the order given. Progress counts files.
std::vector<FetchOutcome> fetchFiles(const std::vector<const PackFile*>& files,
                                     const FetchOptions& options,
                                     const std::function<void(std::size_t, std::size_t)>& progress);

}  // namespace tessaril::publish
