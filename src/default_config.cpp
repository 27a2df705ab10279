// The program's fixed settings: the release settings area of its image, which the build fills
// and branding may rewrite, and the build's extra trusted root. A library of its own
// (tessaril_release_config), linked by the programs that carry the area; test builds of the
// program make their settings in their own main() instead.
#include "default_config.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/app.hpp"
#include "app/release_host.hpp"
#include "app/release_settings.hpp"
#include "build_config.hpp"

namespace {

// TESSARIL_RELEASE_HOST under the rule that `tessaril-publish brand` and the program apply. The
// refusal names its reason in the compiler's message, as the instantiation of this template
// (such as "ReleaseHostRefused<tessaril::settings::HostProblem::NumericName>").
template <tessaril::settings::HostProblem problem>
struct ReleaseHostRefused {
  static_assert(problem == tessaril::settings::HostProblem::None,
                "TESSARIL_RELEASE_HOST is not host[:port] as tessaril-publish brand --host "
                "takes it; the reason is named just above");
  static constexpr bool checked = true;
};
constexpr std::string_view kBuildHost = TESSARIL_BUILD_RELEASE_HOST;
constexpr auto kBuildHostProblem = kBuildHost.empty()
                                       ? tessaril::settings::HostProblem::None
                                       : tessaril::settings::releaseHostProblem(kBuildHost);
static_assert(ReleaseHostRefused<kBuildHostProblem>::checked);

}  // namespace

static_assert(sizeof(TESSARIL_BUILD_PUBLIC_KEY) <= tessaril::settings::kKeyField,
              "TESSARIL_PUBLIC_KEY is too long");

// The area itself. Volatile, so the compiler reads it from the image at run time instead of
// folding the build's values into the code (branding changes the image, not the code); external
// and marked used, so it is neither dropped nor merged with anything.
extern "C" {
extern const volatile tessaril::settings::Area tessaril_release_settings;
[[gnu::used]] const volatile tessaril::settings::Area tessaril_release_settings = {
    .marker = {0x7f, 'T', 'S', 'R', 'L', '-', 'A', 'R', 'E', 'A', '-', '2', '0', 0xce, 0x64, 0xfd},
    .layout = tessaril::settings::kLayout,
    .origin = tessaril::build::kConfigured ? 1u : 0u,
    .manifestTimeoutSeconds = tessaril::build::kManifestTimeout,
    .fileTimeoutSeconds = tessaril::build::kFileTimeout,
    .releaseHost = TESSARIL_BUILD_RELEASE_HOST,
    .publicKey = TESSARIL_BUILD_PUBLIC_KEY,
    .maxAgeDays = tessaril::build::kMaxAgeDays,
    .reserved = {},
};
}

namespace tessaril {

AppConfig defaultAppConfig() {
  // Byte by byte through the volatile object: the copy is what the image holds now.
  settings::Area area;
  const volatile auto* from =
      reinterpret_cast<const volatile std::uint8_t*>(&tessaril_release_settings);
  auto* to = reinterpret_cast<std::uint8_t*>(&area);
  for (std::size_t i = 0; i < sizeof area; ++i) to[i] = from[i];
  Result<settings::ReleaseSettings> decoded =
      settings::decodeArea(settings::AreaBytes(to, settings::kAreaSize));
  // An area that does not read is one no build or tool wrote: the program then has no host.
  AppConfig c = settings::appConfig(decoded ? *decoded : settings::ReleaseSettings{});
  c.extraRootPem = build::kExtraRootPem;
  return c;
}

}  // namespace tessaril
