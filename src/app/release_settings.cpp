#include "app/release_settings.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/release_host.hpp"

namespace tessaril::settings {
namespace {

// The marker, each byte XORed with 0x5A; volatile, so the compiler cannot work the marker out
// at build time and leave a second copy of it in the image.
const volatile std::uint8_t kScrambledMarker[16] = {0x25, 0x0e, 0x09, 0x08, 0x16, 0x77, 0x1b, 0x08,
                                                    0x1f, 0x1b, 0x77, 0x68, 0x6a, 0x94, 0x3e, 0xa7};

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A NUL-terminated text field.
Result<std::string> textField(const std::uint8_t* p, std::size_t size, const char* name) {
  const void* end = std::memchr(p, 0, size);
  if (end == nullptr) return errorf("champ %s sans fin", name);
  return std::string(reinterpret_cast<const char*>(p), static_cast<const std::uint8_t*>(end) - p);
}

}  // namespace

std::array<std::uint8_t, 16> areaMarker() {
  std::array<std::uint8_t, 16> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kScrambledMarker[i] ^ 0x5A;
  return out;
}

Result<ReleaseSettings> decodeArea(AreaBytes bytes) {
  const std::uint8_t* p = bytes.data();
  const auto marker = areaMarker();
  if (std::memcmp(p, marker.data(), marker.size()) != 0) return Error("marque de zone absente");
  const std::uint32_t layout = load32(p + offsetof(Area, layout));
  if (layout < kOldestLayout || layout > kLayout)
    return errorf("zone de réglages de format %d inconnu", layout);
  ReleaseSettings s;
  s.layout = layout;
  const std::uint32_t origin = load32(p + offsetof(Area, origin));
  if (origin > static_cast<std::uint32_t>(Origin::Branded))
    return errorf("origine de réglages %d inconnue", origin);
  s.origin = static_cast<Origin>(origin);
  s.manifestTimeoutSeconds = load32(p + offsetof(Area, manifestTimeoutSeconds));
  s.fileTimeoutSeconds = load32(p + offsetof(Area, fileTimeoutSeconds));
  auto host = textField(p + offsetof(Area, releaseHost), kHostField, "hôte");
  if (!host) return host.error();
  s.releaseHost = std::move(*host);
  auto key = textField(p + offsetof(Area, publicKey), kKeyField, "clé publique");
  if (!key) return key.error();
  s.publicKey = std::move(*key);
  if (layout >= 2) s.maxAgeDays = load32(p + offsetof(Area, maxAgeDays));
  return s;
}

std::array<std::uint8_t, kAreaSize> encodeArea(const ReleaseSettings& s) {
  std::array<std::uint8_t, kAreaSize> out{};
  std::uint8_t* p = out.data();
  const auto marker = areaMarker();
  std::memcpy(p, marker.data(), marker.size());
  store32(p + offsetof(Area, layout), s.layout);
  store32(p + offsetof(Area, origin), static_cast<std::uint32_t>(s.origin));
  store32(p + offsetof(Area, manifestTimeoutSeconds), s.manifestTimeoutSeconds);
  store32(p + offsetof(Area, fileTimeoutSeconds), s.fileTimeoutSeconds);
  std::memcpy(p + offsetof(Area, releaseHost), s.releaseHost.data(),
              std::min(s.releaseHost.size(), kHostField - 1));
  std::memcpy(p + offsetof(Area, publicKey), s.publicKey.data(),
              std::min(s.publicKey.size(), kKeyField - 1));
  if (s.layout >= 2) store32(p + offsetof(Area, maxAgeDays), s.maxAgeDays);
  return out;
}

AppConfig appConfig(const ReleaseSettings& s) {
  AppConfig c;
  // A host the rule refuses (an area edited by hand) is no host: the URL would not be the one
  // its text seems to name.
  if (!s.releaseHost.empty() && releaseHostProblem(s.releaseHost) == HostProblem::None)
    c.manifestUrl = "https://" + s.releaseHost + "/releases/manifest.json";
  // A zero would mean no limit at all; such an area was not written by the build or the tool.
  if (s.manifestTimeoutSeconds > 0)
    c.manifestTimeout = std::chrono::seconds(s.manifestTimeoutSeconds);
  if (s.fileTimeoutSeconds > 0) c.downloadTimeout = std::chrono::seconds(s.fileTimeoutSeconds);
  c.manifestPublicKey = s.publicKey;
  c.maxAgeDays = s.maxAgeDays;
  return c;
}

}  // namespace tessaril::settings
