// The program as one call: what every build of it (the product, the end-to-end test build, the
// Windows test builds) does between its entry point and the end of the process. Each build's
// main() makes its configuration and hands it over; nothing here picks one.
#pragma once

#include <string>

#include "app/app.hpp"
#include "check/runtime_check.hpp"

namespace tessaril {

struct ProgramConfig {
  AppConfig app;
  // Where the Windows program downloads the web view runtime's installer when it must install it.
  std::string installerUrl{check::kInstallerUrl};
};

// Checks the HTTP backend, makes the one App with config.app and runs the window until it closes.
// Returns 1 when the backend is refused before the window opens; otherwise ends the process
// itself with status 0, without waiting for operations still running on their threads.
int runProgram(const ProgramConfig& config);

}  // namespace tessaril
