// The whole-request time-outs of a program whose build and branding set none, in seconds: the one
// home of these numbers. CMake reads them from here for its build settings' defaults
// (cmake/default_timeouts.cmake); AppConfig, the release settings and the publishing tool's usage
// take them from here.
#pragma once

#include <cstdint>

namespace tessaril {

inline constexpr std::uint32_t kDefaultManifestTimeoutSeconds = 30;
inline constexpr std::uint32_t kDefaultFileTimeoutSeconds = 120;

}  // namespace tessaril
