// The release settings a program carries: the release host, the two time-outs, the public key
// that signs its manifests and the maximum age of their signatures. They live in one fixed, marked
// data area of the program's image: the build settings fill it when the program is built, and
// `tessaril-publish brand` fills it in a copy of a built program, so a branded copy and a build for
// the same host behave the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/app.hpp"
#include "app/default_timeouts.hpp"
#include "base/result.hpp"

namespace tessaril::settings {

// The area's layout number changes whenever its fields do, so that a tool never writes an area it
// does not know. Layout 2 added maxAgeDays where layout 1 had reserved zeros; both are read.
inline constexpr std::uint32_t kLayout = 2;
inline constexpr std::uint32_t kOldestLayout = 1;

// Where the settings of a program came from.
enum class Origin : std::uint32_t { None = 0, Build = 1, Branded = 2 };

struct ReleaseSettings {
  std::string releaseHost;  // host[:port]; empty: the program has none and fetches nothing
  std::uint32_t manifestTimeoutSeconds = kDefaultManifestTimeoutSeconds;
  std::uint32_t fileTimeoutSeconds = kDefaultFileTimeoutSeconds;
  std::string publicKey;         // minisign public key, base64; empty: manifests are not signed
  std::uint32_t maxAgeDays = 0;  // with a key: oldest signature taken, in days; 0: no limit
  Origin origin = Origin::None;
  // The layout of the area these were read from, which a copy is branded in again: a program of
  // an earlier layout reads no other. Layout 1 has no maximum age.
  std::uint32_t layout = kLayout;
};

// The area as it lies in the image (little-endian, as both targets are).
inline constexpr std::size_t kHostField = 272;  // a DNS name, ":" and a port, NUL-terminated
inline constexpr std::size_t kKeyField = 64;    // 56 characters of base64, NUL-terminated
struct Area {
  std::uint8_t marker[16];
  std::uint32_t layout;
  std::uint32_t origin;
  std::uint32_t manifestTimeoutSeconds;
  std::uint32_t fileTimeoutSeconds;
  char releaseHost[kHostField];
  char publicKey[kKeyField];
  std::uint32_t maxAgeDays;
  std::uint8_t reserved[140];
};
inline constexpr std::size_t kAreaSize = 512;
static_assert(sizeof(Area) == kAreaSize);
static_assert(offsetof(Area, releaseHost) == 32 && offsetof(Area, publicKey) == 304 &&
              offsetof(Area, maxAgeDays) == 368);

// The 16 bytes that open the area. Computed rather than written out, so that the only copy of
// them in a program's image is the area's own.
std::array<std::uint8_t, 16> areaMarker();

using AreaBytes = std::span<const std::uint8_t, kAreaSize>;
// Errors: the marker, the layout or a text field that is not terminated.
Result<ReleaseSettings> decodeArea(AreaBytes bytes);
// The area holding these settings in their layout (texts must fit their fields, and a maximum age
// needs layout 2; the caller checks).
std::array<std::uint8_t, kAreaSize> encodeArea(const ReleaseSettings& settings);

// The program's configuration from its settings: an empty host, or one the release host rule
// refuses (app/release_host.hpp), gives an empty manifest URL.
AppConfig appConfig(const ReleaseSettings& settings);

}  // namespace tessaril::settings
