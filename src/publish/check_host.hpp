// `tessaril-publish check-host`: the live release host judged as a player's program would judge
// it, after an upload. The manifest goes through the program's own fetch, signature check and
// rules (fetchManifest); then every listed file is fetched with the program's client and hashed
// on the way, and nothing is written anywhere.
#pragma once

#include <cstdint>
#include <ostream>

#include "app/app.hpp"

namespace tessaril::publish {

// Judges the release at config.manifestUrl at `now` (Unix seconds), one line per finding on
// `out`. Returns 0 when a player's run would succeed, 1 when it would fail.
int checkHost(const AppConfig& config, std::int64_t now, std::ostream& out);

}  // namespace tessaril::publish
