// The process environment, read as UTF-8 whatever the platform: the one place that knows how
// each system stores it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::sys {

// The variable's value; nullopt when it is not set. On Windows the wide value is read and
// converted, since the narrow environment is in the ANSI code page, which cannot hold every user
// name; a value that is not valid UTF-16 has its broken units replaced by U+FFFD.
std::optional<std::string> getEnv(std::string_view name);

// The folder that holds ".minecraft" when APPDATA names none: on Linux the home folder ($HOME,
// where the Minecraft launcher keeps it there); on Windows nothing, as APPDATA is the only rule.
std::optional<std::string> minecraftParentWithoutAppData();

}  // namespace tessaril::sys
