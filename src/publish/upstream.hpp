// Publishing from a Modrinth or packwiz pack: its client-side mods keep the URLs the pack gives
// them (many licences allow links and forbid rehosting), each fetched once to take its SHA-256;
// the files the pack carries itself go under the release's base URL, copied out for upload.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/manifest.hpp"
#include "base/result.hpp"
#include "net/http.hpp"
#include "publish/publish.hpp"

namespace tessaril::publish {

struct Pack;

struct UpstreamOptions {
  std::string baseUrl;       // where the pack's own files will be served; "" for none
  std::string overridesOut;  // where they are copied for upload; "" for none
  std::string cacheDir;      // what was fetched, kept for the next release; "" for none
  net::ClientOptions client = defaultClient();
  unsigned parallel = 8;

  // The tool's: a mod file's time-out as the program's, the system's trusted roots alone, and no
  // redirect from https to http.
  static net::ClientOptions defaultClient();
};

struct Upstream {
  std::vector<ManifestFile> files;   // sorted by path
  std::vector<std::string> outside;  // the pack's files outside mods/, for the warning
  std::vector<Refusal> refusals;     // when not empty, nothing may be written
  std::size_t fetched = 0;
  std::size_t cached = 0;
  std::size_t carried = 0;

  std::shared_ptr<const Pack> pack;
};

// Reads the pack, vets its paths and those of the folder's files `local` against each other
// (compared as Windows does), and fetches and checks every file. Nothing is written but the
// cache's verified entries. Progress counts files.
Result<Upstream> gatherUpstream(const std::string& packPath, const UpstreamOptions& options,
                                const std::vector<SourceFile>& local,
                                const std::function<void(std::size_t, std::size_t)>& progress);

// Copies the files the pack carries into options.overridesOut, by their paths in the mods folder.
Status writeCarried(const Upstream& upstream, const UpstreamOptions& options);

// The one warning about the pack's files the release leaves out ("" when there are none).
std::string outsideWarning(const Upstream& upstream);

}  // namespace tessaril::publish
