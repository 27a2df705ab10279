// The program's own settings: its release settings area (default_config.cpp) as the build or
// branding left it, and the build's extra trusted root. Linked only into the programs that carry
// the area (tessaril_release_config).
#pragma once

#include "app/app.hpp"

namespace tessaril {

AppConfig defaultAppConfig();

}  // namespace tessaril
