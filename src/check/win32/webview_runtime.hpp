// The web view runtime check on Windows, run by the shell at start-up before any window exists:
// the check of check/runtime_check.hpp over the WebView2 loader (webview2_loader.hpp), message
// boxes, WinTrust and process creation. The program must link the system libraries user32, ole32,
// shell32, advapi32, bcrypt, version, wintrust and crypt32.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "check/runtime_check.hpp"

namespace tessaril::check {

// The installer is written through a handle that lets other programs read the file but neither
// write, rename nor remove it, and then held the same way, read-only, through its check until it
// has started: the bytes checked are the bytes run.
class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform() = default;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;
  ~WindowsPlatform() override;

  Result<std::optional<std::string>> installedRuntimeVersion() override;
  Result<int> compareVersions(std::string_view a, std::string_view b) override;
  Answer showBox(const Box& box) override;
  Result<std::string> makeInstallerFolder() override;
  Status download(std::string_view url, std::string_view path) override;
  Status verifyInstaller(std::string_view path) override;
  Result<std::uint32_t> runAndWait(std::string_view path) override;
  Status removeFile(std::string_view path) override;
  Status removeFolder(std::string_view path) override;

 private:
  void release();
  void* installer_ = nullptr;  // the installer's handle, from its creation until it has started
};

// checkRuntime over WindowsPlatform, with the installer from installerUrl.
Status checkWebViewRuntime(std::string_view installerUrl);

}  // namespace tessaril::check
