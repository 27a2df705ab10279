#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_bindings.hpp"
#include "crypto/openssl_init.hpp"
#include "net/backend.hpp"
#include "shell/shell.hpp"
#include "sys/library_search.hpp"

namespace tessaril::embedded {
shell::FileTable pageFiles();  // generated from the built page
}  // namespace tessaril::embedded

namespace tessaril {

int runProgram(const ProgramConfig& config) {
  // Before anything can load a library: system libraries from the system folder only.
  sys::restrictLibrarySearch();
  // OpenSSL without its configuration file, whichever of its functions comes first.
  crypto::initOpenSsl();
  // A libcurl that cannot do what the HTTP client needs is refused before the window opens.
  if (Status backend = net::checkBackend(); !backend) {
    std::string line = "Error: " + backend.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  App* app = NewApp(config.app);  // kept for the life of the process

  shell::Settings settings;
  settings.title = "Tessaril";
  settings.width = 600;
  settings.height = 420;
  settings.pageFiles = embedded::pageFiles();
  settings.startupHook = app->startupHook();
  settings.boundObjects.push_back(bindApp(*app));
  settings.installerUrl = config.installerUrl;

  Status status = shell::run(std::move(settings));
  if (!status) {
    std::string line = "Error: " + status.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Operations may still be running on their threads: the process ends without waiting for them
  // and without running destructors under their feet (_Exit: mingw's C runtime has no quick_exit).
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tessaril
