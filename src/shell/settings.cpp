#include "shell/settings.hpp"

namespace tessaril::shell {

Settings withDefaults(Settings s) {
  if (s.width <= 0) s.width = kDefaultWidth;
  if (s.height <= 0) s.height = kDefaultHeight;
  return s;
}

}  // namespace tessaril::shell
