// One install run in a process of its own, with an ordinary user's rights: tests run as root,
// which every permission check lets through, and a test process with threads of its own cannot
// fork to drop them safely.
//
//   tessaril_install_child MANIFEST_URL TIMEOUT_MS
//
// The mods folder comes from APPDATA. Started as root, it first becomes user and group 65534.
// Prints the data of each progress event on a line of its own, then "= " and the run's answer;
// exits with 0, or 2 on a usage error or when it cannot drop root's rights.
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "shell/context.hpp"

namespace {

class PrintingContext final : public tessaril::shell::Context {
 public:
  void emitEvent(std::string_view, std::string_view dataJson) override {
    std::printf("%.*s\n", static_cast<int>(dataJson.size()), dataJson.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MANIFEST_URL TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    return 2;
  }
  tessaril::AppConfig config;
  config.manifestUrl = argv[1];
  config.manifestTimeout = config.downloadTimeout = std::chrono::milliseconds(std::stoll(argv[2]));
  tessaril::App app(config);
  app.startupHook()(std::make_shared<PrintingContext>());
  const std::string answer = app.UpdateMods();
  std::printf("= %s\n", answer.c_str());
  return 0;
}
