#include "check/runtime_check.hpp"

#include <utility>

#include "base/error.hpp"
#include "check/version.hpp"

namespace tessaril::check {

Result<int> Platform::compareVersions(std::string_view a, std::string_view b) {
  return check::compareVersions(a, b);
}

namespace {

std::string installerPath(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += kInstallerFileName;
  return path;
}

// Downloads, verifies and runs the installer in a folder of its own, and gives its exit code.
// File and folder are removed on every way out once the folder exists, so nothing stays behind.
Result<std::uint32_t> installRuntime(Platform& platform, std::string_view installerUrl) {
  auto folder = platform.makeInstallerFolder();
  if (!folder) return std::move(folder).error();
  const std::string path = installerPath(*folder);

  Result<std::uint32_t> exitCode = [&]() -> Result<std::uint32_t> {
    if (auto st = platform.download(installerUrl, path); !st) return std::move(st).error();
    if (auto st = platform.verifyInstaller(path); !st) return std::move(st).error();
    return platform.runAndWait(path);
  }();
  Status removedFile = platform.removeFile(path);
  Status removedFolder = platform.removeFolder(*folder);
  // After an earlier failure, that failure is what the user needs to hear about.
  if (!exitCode) return exitCode;
  if (!removedFile) return std::move(removedFile).error();
  if (!removedFolder) return std::move(removedFolder).error();
  return exitCode;
}

}  // namespace

Status checkRuntime(Platform& platform, std::string_view installerUrl) {
  auto installed = platform.installedRuntimeVersion();
  if (!installed) return std::move(installed).error();
  const bool found = installed->has_value();
  if (found) {
    auto order = platform.compareVersions(**installed, kMinimumRuntimeVersion);
    if (!order) return std::move(order).error();
    if (*order >= 0) return {};
  }

  const Box prompt{std::string(kPromptTitle),
                   std::string(found ? kRuntimeOutdatedText : kRuntimeMissingText),
                   Buttons::OkCancel, Icon::None};
  if (platform.showBox(prompt) != Answer::Ok) return Error(std::string(kDeclinedError));

  auto exitCode = installRuntime(platform, installerUrl);
  if (!exitCode) {
    platform.showBox({std::string(kErrorTitle), exitCode.error().text(), Buttons::Ok, Icon::Error});
    return std::move(exitCode).error();
  }
  if (*exitCode != 0) {
    platform.showBox(
        {std::string(kErrorTitle), std::string(kInstallFailedText), Buttons::Ok, Icon::Error});
  }
  return {};
}

}  // namespace tessaril::check
