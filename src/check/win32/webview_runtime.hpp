// The web view runtime check on Windows, run by the shell at start-up before any window exists:
// the check of check/runtime_check.hpp over the WebView2 loader, message boxes, WinTrust and
// process creation. The program must link the WebView2 loader and the system libraries user32,
// ole32, shell32, wintrust and crypt32.
#pragma once

#include <string>

#include "base/result.hpp"
#include "check/runtime_check.hpp"

namespace tessaril::check {

// The address the installer is fetched from: kInstallerUrl. Defined in a file of its own
// (installer_url.cpp) so that a test build of the program can link another definition.
std::string installerUrl();

// The installer is held open, with read sharing only, from its signature check until it has
// started: nobody can change, replace or rename the file that was checked before it runs.
class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform() = default;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;
  ~WindowsPlatform() override;

  Result<std::optional<std::string>> installedRuntimeVersion() override;
  Result<int> compareVersions(std::string_view a, std::string_view b) override;
  Answer showBox(const Box& box) override;
  Status download(std::string_view url, std::string_view path) override;
  Status verifyMicrosoftSignature(std::string_view path) override;
  Result<std::uint32_t> runAndWait(std::string_view path) override;
  Result<std::string> tempFolder() override;
  Status removeFile(std::string_view path) override;

 private:
  void release();
  void* installer_ = nullptr;  // the checked file's handle, until the installer has started
};

// checkRuntime over WindowsPlatform.
Status checkWebViewRuntime();

}  // namespace tessaril::check
