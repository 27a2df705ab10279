// The check, before any window exists, that the web view runtime is installed in the minimum
// version or a later one, with the offer to download and install it when it is not. It reaches
// the system only through Platform, so that every way through it can be run with stand-ins.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::check {

inline constexpr std::string_view kMinimumRuntimeVersion = "94.0.992.31";

inline constexpr std::string_view kPromptTitle = "Missing Requirements";
inline constexpr std::string_view kRuntimeMissingText =
    "The WebView2 runtime is required. Press Ok to download and install. Note: The installer will "
    "download silently so please wait.";
inline constexpr std::string_view kRuntimeOutdatedText =
    "The WebView2 runtime needs updating. Press Ok to download and install. Note: The installer "
    "will download silently so please wait.";
inline constexpr std::string_view kDeclinedError = "WebView2 runtime not installed";
inline constexpr std::string_view kErrorTitle = "Error";
inline constexpr std::string_view kInstallFailedText =
    "The runtime failed to install correctly. Please try again.";

// Microsoft's permanent link to the Evergreen Bootstrapper, a small program that fetches and
// installs the runtime itself.
inline constexpr std::string_view kInstallerUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr std::string_view kInstallerFileName = "MicrosoftEdgeWebview2Setup.exe";
// The bootstrapper is a couple of megabytes; this only keeps a stalled link from hanging the start.
inline constexpr std::chrono::seconds kInstallerDownloadTimeout{300};

enum class Buttons { Ok, OkCancel };
enum class Icon { None, Error };
enum class Answer { Ok, Cancel };

// A modal message box with no owner window.
struct Box {
  std::string title;
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  friend bool operator==(const Box&, const Box&) = default;
};

// What the check needs of the system. Error texts are the platform's own and reach the user as
// they are.
class Platform {
 public:
  virtual ~Platform() = default;

  // The version text of the installed runtime, or no value when none is installed.
  virtual Result<std::optional<std::string>> installedRuntimeVersion() = 0;
  // Negative, 0 or positive as `a` is older than, equal to or later than `b`. The default is
  // compareVersions of check/version.hpp.
  virtual Result<int> compareVersions(std::string_view a, std::string_view b);
  // Shows the box and waits until it is answered; closing it counts as Cancel.
  virtual Answer showBox(const Box& box) = 0;
  // A new folder of the program's own under the user's temporary folder, for the installer: a
  // name nobody can guess, made by this call, open to the current user only.
  virtual Result<std::string> makeInstallerFolder() = 0;
  // Downloads the URL over HTTPS into the file, which this call creates and which must not exist
  // yet. From its creation on, the file is held so that no other program can change, replace or
  // remove it, until runAndWait has started it or removeFile removes it.
  virtual Status download(std::string_view url, std::string_view path) = 0;
  // Fails unless the file is Microsoft's runtime installer: a valid code signature of Microsoft's
  // own, under one of Microsoft's roots, on the program whose version record names it as the
  // installer (Microsoft signs many programs; only this one may be run).
  virtual Status verifyInstaller(std::string_view path) = 0;
  // Starts the program with no arguments and its own folder as the current folder, and waits for
  // it to end; gives its exit code.
  virtual Result<std::uint32_t> runAndWait(std::string_view path) = 0;
  // Removes the file; a file that is not there is no error.
  virtual Status removeFile(std::string_view path) = 0;
  // Removes the (empty) folder; a folder that is not there is no error.
  virtual Status removeFolder(std::string_view path) = 0;
};

// Passes when the runtime is recent enough or the user had it installed (even when the installer
// reported a failure: start-up then goes on with whatever is installed). Fails with the version
// query's error, with kDeclinedError when the user declines, or with the error of the installer's
// folder, its download, its check, its start or its removal (file or folder), which the user has
// then been shown in an error box. The installer and its folder never stay behind, whatever fails.
// The installer is fetched from installerUrl (the program's is kInstallerUrl; a test build's, a
// loopback server of its test).
Status checkRuntime(Platform& platform, std::string_view installerUrl = kInstallerUrl);

}  // namespace tessaril::check
