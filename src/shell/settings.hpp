// What a program hands to the shell: window title and size, the page files, the startup hook and
// the objects whose operations the page may call. Whatever is left empty takes a default.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "check/runtime_check.hpp"
#include "shell/binding.hpp"
#include "shell/context.hpp"
#include "shell/embedded_files.hpp"

namespace tessaril::shell {

struct Settings {
  std::string title;
  int width = 0;   // outer width at 96 DPI
  int height = 0;  // outer height at 96 DPI, title bar and border included
  FileTable pageFiles;
  // Runs once on a thread of its own after the window and web view exist and the page has
  // started loading.
  std::function<void(std::shared_ptr<Context>)> startupHook;
  std::vector<BoundObject> boundObjects;
  // Runs before any window exists; a failure ends the run with its error. Empty: the backend's
  // check of the web engine.
  std::function<Status()> runtimeCheck;
  // Where the backend's check downloads the web view runtime's installer, when it offers to
  // install it (Windows).
  std::string installerUrl{check::kInstallerUrl};
};

inline constexpr int kDefaultWidth = 1024;
inline constexpr int kDefaultHeight = 768;

// Fills what is left empty: size 1024 x 768 (width and height each on its own), no title.
Settings withDefaults(Settings settings);

}  // namespace tessaril::shell
