// Entry point of the program as shipped: its settings are those of its release settings area, as
// the build or branding left them.
#include "default_config.hpp"
#include "program.hpp"

int main() {
  tessaril::ProgramConfig config;
  config.app = tessaril::defaultAppConfig();
  return tessaril::runProgram(config);
}
