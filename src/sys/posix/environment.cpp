#include "sys/environment.hpp"

#include <cstdlib>
#include <string>

namespace tessaril::sys {

std::optional<std::string> getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> minecraftParentWithoutAppData() {
  std::optional<std::string> home = getEnv("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

}  // namespace tessaril::sys
